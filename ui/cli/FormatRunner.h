// One format of an image file as miravel-format runs it, with its progress and result lines.
#pragma once

#include <iosfwd>
#include <string>

#include "ui/cli/CommandLine.h"

// Exit statuses of miravel-format.
inline constexpr int EXIT_FORMAT_OK = 0;
inline constexpr int EXIT_FORMAT_FAILED = 1;
inline constexpr int EXIT_BAD_ARGUMENTS = 2;

// Output of a run, kept apart from the formatting so that another front end can show it its way.
void PrintProgress(std::ostream& out, int percent);
void PrintResult(std::ostream& out, bool succeeded, bool startDisk);
void PrintError(std::ostream& err, const std::string& message);

// Formats options.strTarget as the options say; returns one of the exit statuses above.
int RunFormat(const FormatOptions& options, std::ostream& out, std::ostream& err);
