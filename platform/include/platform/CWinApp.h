// SPDX-License-Identifier: GPL-3.0-or-later
// CWinApp: the one application object; RunApplication runs its InitInstance.
#pragma once

#include "platform/CWnd.h"

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // The application's own loop after an InitInstance that returned TRUE. Miravel's windows are all
    // modal and bring their own loops, so this only ends the application.
    virtual int Run();
    // The standard Help command; there is no help file, so it does nothing.
    void OnHelp();

    // The application icon from the resources, or null when there is none.
    HICON LoadIcon(UINT nIDResource) const;

    CWnd* m_pMainWnd = nullptr;
    LPCWSTR m_pszAppName;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// A message box owned by the main window, caption the application's title.
int AfxMessageBox(LPCWSTR lpszText, UINT nType = MB_OK);
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK);

namespace platform {
// The program's entry: picks the backend (headless when MIRAVEL_HEADLESS=1, else GTK, which needs a
// display), runs the application object's InitInstance and, when it returns FALSE, ExitInstance.
// Returns the process exit code; 1 when no application object exists or GTK cannot start.
int RunApplication(int argc, char** argv);
}  // namespace platform
