// SPDX-License-Identifier: GPL-3.0-or-later
// The file system each layout gives a data card, and its name.
#include "job/FormatLayout.h"

#include "engine/MediaLimits.h"

namespace {

// The classic layout's FAT32 starts above 512 MiB (1048576 sectors).
constexpr std::uint64_t kClassicFat16Limit = 1048576;

}  // namespace

std::int32_t DataCardFileSystem(const FormatLayout& layout, std::uint64_t sectors)
{
    if (!layout.bSd) {
        if (sectors < MIN_CARD_SECTORS || sectors > MAX_CARD_SECTORS) return 0;
        return sectors > kClassicFat16Limit ? SD_FS_FAT32 : SD_FS_FAT16;
    }
    SdLayout planned;
    return PlanSdLayout(sectors, layout.nFileSystem, &planned) == 1 ? planned.nFileSystem : 0;
}

CString FileSystemName(std::int32_t fileSystem)
{
    switch (fileSystem) {
    case SD_FS_FAT12: return CString(u"FAT12");
    case SD_FS_FAT16: return CString(u"FAT16");
    case SD_FS_FAT32: return CString(u"FAT32");
    case SD_FS_EXFAT: return CString(u"exFAT");
    default: return CString();
    }
}
