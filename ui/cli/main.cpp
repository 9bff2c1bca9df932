// miravel-format: formats an image file as a memory card from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "ui/cli/CommandLine.h"
#include "ui/cli/FormatRunner.h"

int main(int argc, char** argv)
{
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
    return RunFormat(options, std::cout, std::cerr);
}
