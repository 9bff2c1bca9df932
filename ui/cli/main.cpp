// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format: lists the memory cards and formats a card or an image file from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "ui/cli/CommandLine.h"
#include "platform/Interrupts.h"
#include "platform/Process.h"
#include "platform/SystemCalls.h"
#include "res/Resources.h"
#include "ui/cli/Commands.h"

int main(int argc, char** argv)
{
    res::InstallResources();  // the texts, in the UI language, before the first message
    const std::string program = "miravel-format";
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    FormatOptions options;
    std::string error;
    if (ParseArguments(args, &options, &error) != 1) {
        PrintError(std::cerr, error);
        std::cerr << UsageText(program);
        return EXIT_BAD_ARGUMENTS;
    }
    if (options.bHelp) {
        std::cout << UsageText(program);
        return EXIT_FORMAT_OK;
    }
    // A bar that redraws itself only where someone watches it; one line per step anywhere else.
    const int status = RunFormat(options, std::cout, std::cerr, std::cin, platform::Sys().isTerminal(1));
    // An interrupt held back during a format ends the program now, as that signal ends it, so that
    // a shell or a script sees it was interrupted. (Should the signal not end it, the status says it.)
    std::cout.flush();
    if (const int signal = platform::PendingInterrupt()) {
        platform::ReleaseInterrupts(true);
        return 128 + signal;
    }
    platform::ReleaseInterrupts(false);
    return status;
}
