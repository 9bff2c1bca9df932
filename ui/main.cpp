// SPDX-License-Identifier: GPL-3.0-or-later
// The miravel program: the resources of the UI language, then the application object's InitInstance.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/CString.h"
#include "platform/CWinApp.h"
#include "platform/UiBackend.h"
#include "res/Resources.h"
#include "res/VersionInfo.h"
#include "res/resource.h"
#include "ui/FormatApp.h"

namespace {

// --help and --version are answered on the terminal, before any window or display is needed; every
// other argument is the drive letter the dialog reads from the command line itself.
bool AnswerInformationOption(int argc, char** argv, int* status)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return false;
        if (arg == "-h" || arg == "--help") {
            CString usage;
            usage.LoadString(IDS_WINDOW_USAGE);
            std::fputs(usage.ToUtf8().c_str(), stdout);
            *status = 0;
            return true;
        }
        if (arg == "--version") {
            const unsigned short* v = res::ProgramVersion().productVersion;
            std::printf("miravel %u.%u.%u.%u\n", v[0], v[1], v[2], v[3]);
            *status = 0;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // theApp lives in the ui library; naming it here makes the linker keep it.
    if (AfxGetApp() != &theApp) return 1;
    res::InstallResources();
    if (int status = 0; AnswerInformationOption(argc, argv, &status)) return std::fflush(stdout) == 0 ? status : 1;
    platform::UseWindowBackend();
    return platform::RunApplication(argc, argv);
}
