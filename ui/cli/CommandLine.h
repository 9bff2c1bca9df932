// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line arguments of miravel-format: parsing and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/FormatLayout.h"

struct FormatOptions {
    std::string strTarget;       // image file to format, or the drive ("E:") when nDrive is set
    int nDrive = -1;             // drive index 0-25 of a card of the service, -1 for an image file
    std::vector<int> drives;     // every drive given, in order, when several cards are formatted in one go
    std::vector<std::string> images;  // every image (or device) path given, in order, when there are several
    bool bList = false;          // --list: show the cards of the service
    bool bVerbose = false;       // --verbose (with --list): also what each card and its reader say of themselves
    bool bYes = false;           // --yes: no confirmation before a card or an existing image is formatted
    bool bSizeGiven = false;     // --sectors or --size: create or resize the image first
    std::uint64_t nBytes = 0;    // size of the image when bSizeGiven (a multiple of 512)
    bool bLabelGiven = false;    // --label
    std::string strLabel;        // label bytes as given
    bool bStartDisk = false;     // --start-disk
    std::string strFreeDosDir;   // folder holding KERNEL.SYS, SYS.COM and COMMAND.COM
    bool bHelp = false;          // --help: print the usage and stop
    bool bVersion = false;       // --version: print the program's version and stop
    bool bCheck = false;         // --check: probe the card's real capacity (destructive)
    bool bUsable = false;        // --usable: after a check that finds a fake, format the part that works
    FormatLayout layout;         // --layout classic|sd, --fs exfat|fat32|fat16|fat12 (which implies sd)
    bool bNoFormat = false;      // --no-format: after a check that finds a good card, leave it empty
    bool bErase = false;         // --erase: every block handed back to the card before the format
    bool bOverwrite = false;     // --overwrite: zeros over every sector before the format
    bool bTest = false;          // --test: the surface and speed test before the format
};

// A target of one letter and a colon names a drive of the card-reader service; anything else is an
// image file (write ./E: for a file of that name).
// Fills options from the arguments after the program name. Returns 1, or 0 with a message in error.
int ParseArguments(const std::vector<std::string>& args, FormatOptions* options, std::string* error);

// "12345", "64M", "2G", ... as a byte count (K, M, G, T are powers of 1024). Returns 1, or 0 with a
// message in error.
int ParseByteSize(const std::string& text, std::uint64_t* bytes, std::string* error);

std::string UsageText(const std::string& program);
