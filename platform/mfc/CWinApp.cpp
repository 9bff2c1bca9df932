// SPDX-License-Identifier: GPL-3.0-or-later
// CWinApp: the one application object and the program's entry into it.
#include "platform/CWinApp.h"

#include <cstdio>

#include "platform/CDialog.h"
#include "platform/DialogTemplate.h"
#include "platform/UiBackend.h"

namespace {
CWinApp* g_pApp = nullptr;  // the application object registers itself, as the class library's does
}  // namespace

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_pszAppName(lpszAppName) { g_pApp = this; }

CWinApp::~CWinApp()
{
    if (g_pApp == this) g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }
int CWinApp::Run() { return ExitInstance(); }
void CWinApp::OnHelp() {}

HICON CWinApp::LoadIcon(UINT nIDResource) const
{
    const platform::IconResource* icon = platform::FindIcon(nIDResource);
    return reinterpret_cast<HICON>(const_cast<platform::IconResource*>(icon));
}

CWinApp* AfxGetApp() { return g_pApp; }
CWnd* AfxGetMainWnd() { return g_pApp ? g_pApp->m_pMainWnd : nullptr; }

int AfxMessageBox(LPCWSTR lpszText, UINT nType)
{
    CWnd* main = AfxGetMainWnd();
    if (main && main->m_hWnd) return main->MessageBox(lpszText, nullptr, nType);
    CWnd none;
    return none.MessageBox(lpszText, nullptr, nType);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType)
{
    CString text;
    text.LoadString(nIDPrompt);
    return AfxMessageBox(text, nType);
}

namespace platform {

int RunApplication(int argc, char** argv)
{
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fprintf(stderr, "miravel: no application object\n");
        return 1;
    }
    if (!InitUiBackend(&argc, &argv)) {
        std::fprintf(stderr, "miravel: cannot open the display (set DISPLAY, or MIRAVEL_HEADLESS=1)\n");
        return 1;
    }
    // An application that ends with its dialog returns FALSE here and has no loop of its own.
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}

}  // namespace platform
