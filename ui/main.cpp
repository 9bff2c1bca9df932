// SPDX-License-Identifier: GPL-3.0-or-later
// The miravel program: the resources of the UI language, then the application object's InitInstance.
#include "platform/CWinApp.h"
#include "platform/UiBackend.h"
#include "res/Resources.h"
#include "ui/FormatApp.h"

int main(int argc, char** argv)
{
    // theApp lives in the ui library; naming it here makes the linker keep it.
    if (AfxGetApp() != &theApp) return 1;
    res::InstallResources();
    platform::UseWindowBackend();
    return platform::RunApplication(argc, argv);
}
