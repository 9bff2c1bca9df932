// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format's formats: the card list, and formats of cards and image files through the format job.
#pragma once

#include <iosfwd>

#include "ui/cli/CliSteps.h"
#include "ui/cli/CommandLine.h"

// The service's cards, one line each (with --verbose, what each card and its reader say of
// themselves below it). Returns one of the exit statuses of ui/cli/CliSteps.h.
int ListCards(std::ostream& out, std::ostream& err, bool verbose);

// Formats what the options name after the dialog's warning (answered from in unless --yes): a card
// of the service, several of them, a card behind one of the system's own drive letters, one image
// file or several. Every format runs through the worker thread and the format job the dialog uses;
// progress is a redrawn bar when progressBar is set, else one line per step. Returns one of the exit
// statuses of ui/cli/CliSteps.h.
int FormatTargets(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar);
