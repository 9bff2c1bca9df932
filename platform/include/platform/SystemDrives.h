// SPDX-License-Identifier: GPL-3.0-or-later
// A card behind one of the system's own drive letters, for a front end that finds no card-reader
// service to ask. Windows keeps drive letters of its own; on Linux only the service gives them out,
// and nothing is found here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FileApi.h"
#include "platform/WinTypes.h"

namespace platform {

struct SystemDriveCard {
    std::string devicePath;        // the disk whose volume the letter names (\\.\PhysicalDriveN)
    std::uint64_t sectors = 0;     // its size in 512-byte sectors, as READ CAPACITY reports it
    std::uint32_t blockLength = 0; // its logical block length
    bool writeProtected = false;   // the medium's write-protect bit (MODE SENSE)
    Refusal refusal;               // set when the disk is no card to write (a fixed disk, the system's)
};

// True with the card when the letter names the volume of a disk that answers block commands; the
// media rule's verdict on the disk is in card.refusal, for the front end to say before its warning.
bool FindSystemDriveCard(WCHAR letter, SystemDriveCard& card);

}  // namespace platform
