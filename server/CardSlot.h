// SPDX-License-Identifier: GPL-3.0-or-later
// CardSlot: one place a card can be in (a reader slot or a virtual card) as the service last saw it.
#pragma once

#include <cstdint>
#include <string>

namespace pellor {

// Indexes of the client's card type names (CF, SM, SD, MS, xD, Nand, Multi, Multi, MMC, MSPRO).
enum CardType : std::uint8_t {
    kTypeCF = 0,
    kTypeSM = 1,
    kTypeSD = 2,
    kTypeMS = 3,
    kTypeXD = 4,
    kTypeNand = 5,
    kTypeMulti = 6,
    kTypeMMC = 8,
    kTypeMSPRO = 9,
};

struct CardSlot {
    // Names the slot the same way for as long as it exists and across restarts: the hardware path of
    // a reader without the SCSI host number (which changes when a reader is plugged in again) plus
    // the LUN, the mmc host's path, or "virtual:E" for a virtual card.
    std::string key;
    char fixedLetter = 0;       // a virtual card's own letter; 0 for reader slots
    std::uint8_t lun = 0;
    std::uint8_t cardType = kTypeMulti;
    bool present = false;
    std::uint64_t sectors = 0;  // 512-byte sectors
    bool writeProtected = false;  // the kernel keeps the card read-only (its lock switch is set)
    std::string devicePath;     // /dev/sdX, /dev/mmcblkN, or the image file
};

// The card type for a name as the client shows it ("SD", "xD", "MSPRO"; any case); false when unknown.
bool ParseCardType(const std::string& name, std::uint8_t* type);
const char* CardTypeText(std::uint8_t type);
// The card type a reader's LUN reports through its model name ("USB SD Reader", "CF Card",
// "SM/xD-Picture", "MS/MS-Pro"); Multi when it names none.
std::uint8_t CardTypeFromModel(const std::string& model);

}  // namespace pellor
