// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format --check: the capacity check of a card or an image, and the format of the part that works.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "engine/CapacityProbe.h"
#include "ui/cli/CommandLine.h"

// Checks the card (DRIVE:) or existing image the options name, after the format's warning; prints
// the verdict, and for a card that keeps less than it reports offers (or with --usable does) a
// format of the part that works. Returns EXIT_FORMAT_OK for a good card, EXIT_CARD_FAKE for a fake
// (also when the working part was formatted), EXIT_FORMAT_FAILED when the check or that format failed.
int RunCapacityCheck(const FormatOptions& options, std::ostream& out, std::ostream& err, std::istream& in,
                     bool progressBar);

// The verdict's lines in the UI language: "Good, N bytes." or "Fake: reports X bytes, keeps Y bytes."
// and, for a fake, how it gives itself away.
std::string CapacityVerdictLines(const CapacityVerdict& verdict);

// "About 1 min 05 s left" in the UI language, for seconds still to go.
std::string TimeLeftText(double seconds);
