// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format: lists the memory cards and formats a card or an image file from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "ui/cli/CliText.h"
#include "ui/cli/CommandLine.h"
#include "platform/Interrupts.h"
#include "platform/Process.h"
#include "platform/SystemCalls.h"
#include "res/Resources.h"
#include "res/VersionInfo.h"
#include "res/resource.h"
#include "ui/cli/FormatRunner.h"

int main(int argc, char** argv)
{
    res::InstallResources();  // the texts, in the UI language, before the first message
    // A reader that goes away (`| head`) must not end a format between its writes: from here on a
    // write to its pipe only fails, and the program ends by SIGPIPE once the run is over.
    platform::HoldBrokenPipe();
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
    if (options.bVersion) {
        const unsigned short* v = res::ProgramVersion().productVersion;
        std::cout << program << " " << v[0] << "." << v[1] << "." << v[2] << "." << v[3] << std::endl;
        return EXIT_FORMAT_OK;
    }
    // A bar that redraws itself only where someone watches it; one line per step anywhere else.
    const int status = RunFormat(options, std::cout, std::cerr, std::cin, platform::Sys().isTerminal(1));
    std::cout.flush();
    // Output that could not be written (the pipe's reader gone, a full disk, a terminal hung up):
    // a format or a check went on to its end all the same, and stderr says so where it still can.
    // A list cut short by its reader (`--list | head -1`) needs no word.
    if (!options.bList && platform::BrokenPipeNoted()) {
        PrintError(std::cerr, CliText(IDS_CLI_PIPE_CLOSED, {std::to_string(status)}));
    } else if (!options.bList && std::cout.fail()) {
        PrintError(std::cerr, CliText(IDS_CLI_OUTPUT_LOST, {std::to_string(status)}));
    }
    std::cerr.flush();
    // An interrupt held back during a format ends the program now, as that signal ends it, so that
    // a shell or a script sees it was interrupted. (Should the signal not end it, the status says it.)
    if (const int signal = platform::PendingInterrupt()) {
        platform::ReleaseBrokenPipe(false);
        platform::ReleaseInterrupts(true);
        return 128 + signal;
    }
    platform::ReleaseInterrupts(false);
    platform::ReleaseBrokenPipe(true);
    return status;
}
