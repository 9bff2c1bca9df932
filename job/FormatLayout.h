// SPDX-License-Identifier: GPL-3.0-or-later
// FormatLayout: which layout a data card is given, the design's (classic) or the SD Association's.
#pragma once

#include <cstdint>

#include "engine/SdLayout.h"
#include "platform/CString.h"

// The classic layout puts one partition at sector 63 with FAT16 up to 512 MiB and FAT32 above; the
// SD layout follows the SD Association's table (engine/SdLayout.h), with the table's file system or
// the one chosen. Start disks always get the classic layout: FreeDOS starts only from FAT16.
struct FormatLayout {
    bool bSd = false;
    std::int32_t nFileSystem = SD_FS_AUTO;  // with bSd: SD_FS_AUTO or one of SD_FS_FAT12 to SD_FS_EXFAT
};

// The file system a data card of sectors gets: 16 or 32 in the classic layout, SD_FS_FAT12 to
// SD_FS_EXFAT in the SD layout; 0 when the layout refuses the card.
std::int32_t DataCardFileSystem(const FormatLayout& layout, std::uint64_t sectors);

// "FAT12", "FAT16", "FAT32" or "exFAT".
CString FileSystemName(std::int32_t fileSystem);
