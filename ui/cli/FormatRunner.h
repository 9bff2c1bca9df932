// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format's runs: the card list, and formats of a card or an image file through the format job.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/CString.h"
#include "service/CardRecord.h"
#include "service/CardService.h"
#include "ui/cli/CommandLine.h"

// Exit statuses of miravel-format.
inline constexpr int EXIT_FORMAT_OK = 0;
inline constexpr int EXIT_FORMAT_FAILED = 1;
inline constexpr int EXIT_BAD_ARGUMENTS = 2;
inline constexpr int EXIT_CARD_FAKE = 3;

void PrintError(std::ostream& err, const std::string& message);

// Does what the options ask: lists the service's cards, or formats a card of the service (after the
// dialog's warning, answered from in unless --yes) or an image file, in both cases through the worker
// thread and the format job the dialog uses. Progress is a redrawn bar when progressBar is set, else
// one line per step; the result is the dialog's text. Returns one of the exit statuses above.
int RunFormat(const FormatOptions& options, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar);
// Steps of a format that the capacity check takes as well (ui/cli/CapacityCheck.cpp).
int CliConnectService(CCardService& service, std::ostream& err);
void CliDisconnectService(CCardService& service);
// The dialog's warning for the card, answered from in unless --yes; true when the user agreed.
bool CliConfirm(const FormatOptions& o, const CardRecord& record, const CString& erased, std::ostream& out,
                std::istream& in);
// The FreeDOS folder and the label, checked before anything is touched; 0 after a message.
int CliCheckFormatOptions(const FormatOptions& o, std::ostream& out, std::ostream& err);
CString CliLabel(const FormatOptions& o);
CString CliProgramPath(const std::string& path);
// The drive index an image file is given inside the process.
int CliImageDrive();

// The same with progress lines and answers from the standard input.
int RunFormat(const FormatOptions& options, std::ostream& out, std::ostream& err);
