// SPDX-License-Identifier: GPL-3.0-or-later
// CDialog: a dialog built from a template, run modally until EndDialog.
#pragma once

#include "platform/CWnd.h"

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Builds the window from the template, runs OnInitDialog, shows it and runs the modal loop until
    // EndDialog; destroys the window (WM_DESTROY, OnDestroy) before it returns the EndDialog value,
    // or -1 when the window could not be created.
    virtual INT_PTR DoModal();
    // Builds and initialises the window without a modal loop (the caller pumps messages).
    BOOL Create(UINT nIDTemplate = 0, CWnd* pParentWnd = nullptr);
    void EndDialog(int nResult);

    virtual BOOL OnInitDialog();
    UINT GetTemplateId() const { return m_nIDTemplate; }
    // True from EndDialog until the window is gone.
    BOOL IsEnding() const { return m_bEnding; }
    BOOL OnCmdMsg(UINT nID, int nCode) override;
    BOOL DestroyWindow() override;

protected:
    // The Start/OK button (IDOK, Enter) and Cancel (IDCANCEL, Esc, closing the window).
    virtual void OnOK();
    virtual void OnCancel();
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

private:
    BOOL CreateFromTemplate(CWnd* pParentWnd, bool modal);
    BOOL m_bEnding = FALSE;
    int m_nModalResult = -1;

    DECLARE_MESSAGE_MAP()
};
