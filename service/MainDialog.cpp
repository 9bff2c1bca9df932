// SPDX-License-Identifier: GPL-3.0-or-later
// The registered main dialog and its answers while none is registered.
#include "service/MainDialog.h"

IMainDialog* g_pMainDlg = nullptr;

CWnd* MainDialogWindow(IMainDialog* dialog) { return dialog ? dialog->MainWindow() : nullptr; }

CCardService* MainDialogCardService(IMainDialog* dialog) { return dialog ? dialog->CardService() : nullptr; }

const CString& MainDialogDevicePath(IMainDialog* dialog)
{
    static const CString none;
    return dialog ? dialog->DevicePath() : none;
}

void MainDialogSetFailureReason(IMainDialog* dialog, const CFailureReason& reason)
{
    if (dialog) dialog->SetFailureReason(reason);
}
