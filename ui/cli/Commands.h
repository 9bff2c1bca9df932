// SPDX-License-Identifier: GPL-3.0-or-later
// RunFormat: what the options of miravel-format ask, sent to the run that does it.
#pragma once

#include <iosfwd>

#include "ui/cli/CliSteps.h"
#include "ui/cli/CommandLine.h"

// Lists the service's cards, checks the capacity of cards or images, or formats them (after the
// dialog's warning, answered from in unless --yes), every format through the worker thread and the
// format job the dialog uses. Progress is a redrawn bar when progressBar is set, else one line per
// step. Returns one of the exit statuses of ui/cli/CliSteps.h.
int RunFormat(const FormatOptions& options, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar);
// The same with progress lines and answers from the standard input.
int RunFormat(const FormatOptions& options, std::ostream& out, std::ostream& err);
