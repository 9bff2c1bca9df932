// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatApp: builds the one main dialog, publishes it through g_pMainDlg and runs it modally.
#include "ui/FormatApp.h"

#include "service/MainDialog.h"
#include "ui/FormatDlg.h"

BEGIN_MESSAGE_MAP(CFormatApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CFormatApp::CFormatApp() : CWinApp(nullptr) {}

CFormatApp theApp;

BOOL CFormatApp::InitInstance()
{
    AfxEnableControlContainer();
    Enable3dControls();

    CFormatDlg dlg;
    m_pMainWnd = &dlg;
    g_pMainDlg = &dlg;
    dlg.DoModal();
    // The dialog is about to go out of scope; a pointer to it must not outlive it. No thread uses
    // it any more: the dialog closes only once no job runs.
    g_pMainDlg = nullptr;
    m_pMainWnd = nullptr;

    // FALSE: the application ends with the dialog instead of entering a message loop of its own.
    return FALSE;
}
