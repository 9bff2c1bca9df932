// SPDX-License-Identifier: GPL-3.0-or-later
// What a format is about to erase, said below its warning: the card, its reader and device, and
// what the card holds now.
#pragma once

#include <cstdint>
#include <string>

#include "platform/CString.h"
#include "platform/CardContents.h"
#include "platform/WinTypes.h"

struct EraseTarget {
    WCHAR letter = 0;          // 0 when the card has no drive letter the user knows (an image file)
    CString typeName;          // "SD", "MMC", ...
    std::uint64_t bytes = 0;
    CString devicePath;        // a Linux path, as the service reports it
    std::string readerModel;   // empty when there is none
    platform::CardRegisters registers;  // what a built-in slot's card says about itself
};

// What the card says about itself, in the UI language: its maker, name and type, when and with which
// serial number it was made, its erase unit. Empty when the platform knows none of it (a USB reader).
CString CardRegistersText(const platform::CardRegisters& registers);

// The text in the UI language, one line per item. contents is null when the card could not be read.
CString EraseSummaryText(const EraseTarget& target, const platform::CardContents* contents);

// Reads the reader model and the card's contents through the platform, then says it.
CString DescribeErasure(WCHAR letter, const CString& typeName, std::uint64_t bytes, const CString& devicePath);
