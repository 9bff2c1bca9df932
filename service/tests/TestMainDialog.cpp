// SPDX-License-Identifier: GPL-3.0-or-later
// The main dialog as the service client sees it, for tests that run the client without the dialog:
// a window that owns the message boxes, which the headless dialog layer records.
#include "platform/CWnd.h"
#include "service/MainDialog.h"

CFormatDlg* g_pMainDlg = nullptr;

CWnd* MainDialogWindow(CFormatDlg*)
{
    static CWnd window;
    return &window;
}
