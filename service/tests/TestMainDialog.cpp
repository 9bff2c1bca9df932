// SPDX-License-Identifier: GPL-3.0-or-later
// The main dialog as the service client sees it, for tests that run the client without the dialog.
#include "TestMainDialog.h"

#include "platform/CWnd.h"

namespace {
class CTestMainDialog final : public IMainDialog {
public:
    CWnd* MainWindow() override { return &m_wnd; }
    CCardService* CardService() override { return nullptr; }
    const CString& DevicePath() const override { return m_strNone; }
    void SetFailureReason(const CFailureReason&) override {}

private:
    CWnd m_wnd;
    CString m_strNone;
};
}  // namespace

IMainDialog& TestMainDialog()
{
    static CTestMainDialog dialog;
    return dialog;
}
