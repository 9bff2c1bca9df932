// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format's runs: the card list, and formats of a card or an image file through the format job.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/CString.h"
#include "service/CardRecord.h"
#include "ui/cli/CommandLine.h"

// Exit statuses of miravel-format.
inline constexpr int EXIT_FORMAT_OK = 0;
inline constexpr int EXIT_FORMAT_FAILED = 1;
inline constexpr int EXIT_BAD_ARGUMENTS = 2;

// The device list's item text of a card, e.g. "[E:\] [2GB] SD ".
CString CardItemText(int index, const CardRecord* record);

void PrintError(std::ostream& err, const std::string& message);

// Does what the options ask: lists the service's cards, or formats a card of the service (after the
// dialog's warning, answered from in unless --yes) or an image file, in both cases through the worker
// thread and the format job the dialog uses. Progress is a redrawn bar when progressBar is set, else
// one line per step; the result is the dialog's text. Returns one of the exit statuses above.
int RunFormat(const FormatOptions& options, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar);
// The same with progress lines and answers from the standard input.
int RunFormat(const FormatOptions& options, std::ostream& out, std::ostream& err);
