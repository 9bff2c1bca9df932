// SPDX-License-Identifier: GPL-3.0-or-later
// The SD layout's geometry: where the partition, the FATs and cluster 2 lie for each card size and file system.
#include "engine/SdLayout.h"

#include "engine/ExFatFields.h"
#include "engine/FatFields.h"

namespace {

// FAT's cluster-count limits: the count alone tells a reader which FAT it is (Microsoft's FAT
// document puts the edges at 4085 and 65525 clusters). Readers disagree by a few clusters at the
// upper edges (blkid takes 4084 clusters for FAT16 and 65524 for no FAT at all), so a volume stays 2^12
// - 16 and 2^16 - 16 clusters below them, and FAT32 starts at 2^16.
constexpr std::uint64_t kFat12MaxClusters = 4080;
constexpr std::uint64_t kFat16MinClusters = 4085;
constexpr std::uint64_t kFat16MaxClusters = 65520;
constexpr std::uint64_t kFat32MinClusters = 65536;
constexpr std::uint64_t kFat32MaxClusters = 0x0FFFFFF5 - 2;

// The largest cards FAT12 and FAT16 are made for: the last rows of the table that name them.
constexpr std::uint64_t kFat12CardLimit = 131072;    // 64 MiB
constexpr std::uint64_t kFat16CardLimit = 4194304;   // 2 GiB
// 32 KiB clusters: the largest FAT32 cluster every device reads.
constexpr std::uint32_t kFat32MaxSectorsPerCluster = 64;
constexpr std::uint32_t kFatRootEntries = 512;
constexpr std::uint32_t kFatRootSectors = kFatRootEntries * DIR_EntrySize / SECTOR_SIZE;
constexpr std::uint32_t kFat32MinReserved = 32;      // FSInfo, the backup boot area and the boot code's sector 12
// Partition entries tell CHS-addressed FAT32 (0x0B) from LBA-addressed (0x0C) by whether the
// partition ends within 1024 cylinders of 255 heads and 63 sectors.
constexpr std::uint64_t kChsLimit = 1024ull * 255 * 63;  // 16450560
// exFAT needs a volume of at least 1 MiB.
constexpr std::uint64_t kExFatMinVolume = 2048;
constexpr std::uint64_t kMiBSectors = 2048;

// The CHS geometry of the SD Association's file-system rules (BIOS translation by capacity).
void ChsGeometry(std::uint64_t deviceSectors, std::uint16_t* heads, std::uint16_t* sectorsPerTrack)
{
    static constexpr struct {
        std::uint64_t qwMaxSectors;
        std::uint16_t wHeads;
        std::uint16_t wSectorsPerTrack;
    } kRows[] = {
        {4096, 2, 16},       {32768, 2, 32},      {65536, 4, 32},     {262144, 8, 32},     {524288, 16, 32},
        {1032192, 16, 63},   {2064384, 32, 63},   {4128768, 64, 63},  {8257536, 128, 63},
    };
    for (const auto& r : kRows) {
        if (deviceSectors <= r.qwMaxSectors) {
            *heads = r.wHeads;
            *sectorsPerTrack = r.wSectorsPerTrack;
            return;
        }
    }
    *heads = 255;
    *sectorsPerTrack = 63;
}

// The fewest sectors per FAT (of bits per entry, two copies) that cover every cluster of a volume
// whose FATs and data share room sectors.
std::uint64_t FatSectorsFor(std::uint64_t room, std::uint32_t secPerClus, std::uint32_t bits)
{
    const auto covers = [&](std::uint64_t f) {
        if (2 * f >= room)
            return true;
        return ((room - 2 * f) / secPerClus + 2) * bits <= f * SECTOR_SIZE * 8;
    };
    std::uint64_t f = ((room / secPerClus + 2) * bits + SECTOR_SIZE * 8 - 1) / (SECTOR_SIZE * 8);
    while (f > 1 && covers(f - 1))
        --f;
    return f;
}

std::uint32_t RoundUp(std::uint64_t value, std::uint32_t unit)
{
    return static_cast<std::uint32_t>((value + unit - 1) / unit * unit);
}

// FAT12 and FAT16: one reserved sector and a 512-entry root directory behind two FATs; the partition
// starts where that puts cluster 2 on a boundary unit of the card.
bool PlanSmallFat(std::uint64_t total, std::uint32_t bits, SdLayout& l)
{
    const std::uint64_t minClusters = bits == 12 ? 1 : kFat16MinClusters;
    const std::uint64_t maxClusters = bits == 12 ? kFat12MaxClusters : kFat16MaxClusters;
    for (;; l.dwSectorsPerCluster /= 2) {
        const std::uint32_t spc = l.dwSectorsPerCluster;
        if (spc == 0 || total < 2)
            return false;
        // Sized for the largest partition any start leaves (from sector 1), so the FAT covers
        // whichever start the alignment picks.
        const std::uint64_t fat = FatSectorsFor(total - 1 - 1 - kFatRootSectors, spc, bits);
        const std::uint64_t systemArea = 1 + 2 * fat + kFatRootSectors;
        std::uint64_t start = (l.dwBoundaryUnit - systemArea % l.dwBoundaryUnit) % l.dwBoundaryUnit;
        if (start == 0)
            start = l.dwBoundaryUnit;
        if (start + systemArea >= total)
            return false;
        std::uint64_t clusters = (total - start - systemArea) / spc;
        if (clusters < minClusters) {
            if (spc > 1)
                continue;  // a smaller cluster gives the count the type needs
            return false;
        }
        std::uint64_t size = total - start;
        // A card at the top of its row holds a few clusters more than the type allows: the volume
        // ends after the last one, and the card's last sectors stay outside it.
        if (clusters > maxClusters) {
            clusters = maxClusters;
            size = systemArea + clusters * spc;
        }
        l.dwPartitionStart = static_cast<std::uint32_t>(start);
        l.qwPartitionSectors = size;
        l.dwReservedSectors = 1;
        l.dwFatSectors = static_cast<std::uint32_t>(fat);
        l.dwRootEntries = kFatRootEntries;
        l.dwDataOffset = static_cast<std::uint32_t>(systemArea);
        l.dwClusterCount = static_cast<std::uint32_t>(clusters);
        if (bits == 12)
            l.bPartitionType = PART_FAT12;
        else
            l.bPartitionType = size < 65536 ? PART_FAT16_SMALL : PART_FAT16;
        return true;
    }
}

// FAT32: the partition starts on the first boundary unit and the reserved area grows until cluster 2
// sits on one too.
bool PlanFat32(std::uint64_t total, SdLayout& l)
{
    if (l.dwSectorsPerCluster > kFat32MaxSectorsPerCluster)
        l.dwSectorsPerCluster = kFat32MaxSectorsPerCluster;
    const std::uint32_t bu = l.dwBoundaryUnit;
    // BPB_TotSec32 and the MBR entry count 32 bits; a bigger card is exFAT's.
    if (total <= bu + kFat32MinReserved || total > 0xFFFFFFFFu)
        return false;
    const std::uint64_t size = total - bu;
    for (;; l.dwSectorsPerCluster /= 2) {
        const std::uint32_t spc = l.dwSectorsPerCluster;
        if (spc == 0)
            return false;
        std::uint64_t fat = FatSectorsFor(size - kFat32MinReserved, spc, 32);
        std::uint64_t reserved = kFat32MinReserved + (bu - (kFat32MinReserved + 2 * fat) % bu) % bu;
        // BPB_RsvdSecCnt has 16 bits: with a boundary unit beyond them the FATs are padded instead.
        if (reserved > 0xFFFF) {
            fat += (reserved - kFat32MinReserved) / 2;
            reserved = kFat32MinReserved;
        }
        const std::uint64_t dataOffset = reserved + 2 * fat;
        if (dataOffset >= size)
            return false;
        std::uint64_t clusters = (size - dataOffset) / spc;
        if (clusters < kFat32MinClusters) {
            if (spc > 1)
                continue;
            return false;
        }
        if (clusters > kFat32MaxClusters)
            return false;
        l.dwPartitionStart = bu;
        l.qwPartitionSectors = size;
        l.dwReservedSectors = static_cast<std::uint32_t>(reserved);
        l.dwFatSectors = static_cast<std::uint32_t>(fat);
        l.dwDataOffset = static_cast<std::uint32_t>(dataOffset);
        l.dwClusterCount = static_cast<std::uint32_t>(clusters);
        l.bPartitionType = bu + size <= kChsLimit ? PART_FAT32 : PART_FAT32_LBA;
        return true;
    }
}

// exFAT: the partition on the first boundary unit, its FAT half a unit in and the cluster heap on the
// next unit the FAT leaves free (one unit in, for every card the table gives exFAT).
bool PlanExFat(std::uint64_t total, SdLayout& l)
{
    const std::uint32_t bu = l.dwBoundaryUnit;
    const std::uint32_t spc = l.dwSectorsPerCluster;
    // From 2^32 sectors on the partition sits in a GUID table, whose backup takes the card's last
    // sectors; the partition ends before them, on a MiB as partitioning tools expect (which costs
    // at most one cluster).
    const bool guid = total > 0xFFFFFFFFu;
    const std::uint64_t end = guid ? (total - GPT_TABLE_SECTORS) / kMiBSectors * kMiBSectors : total;
    if (end <= bu || end - bu < kExFatMinVolume)
        return false;
    const std::uint64_t size = end - bu;
    // The FAT follows both boot regions; a unit too small for them moves it on by whole units.
    std::uint64_t fatOffset = bu / 2;
    while (fatOffset < 2 * EXFAT_BootRegionSectors)
        fatOffset += bu;
    const auto fatSectorsFor = [](std::uint64_t clusters) {
        return ((clusters + 2) * 4 + SECTOR_SIZE - 1) / SECTOR_SIZE;
    };
    if (fatOffset >= size)
        return false;
    const std::uint64_t heap = RoundUp(fatOffset + fatSectorsFor((size - fatOffset) / spc), bu);
    if (heap >= size)
        return false;
    const std::uint64_t clusters = (size - heap) / spc;
    // The heap must hold the bitmap, the up-case table and the root directory, and room for a file.
    const std::uint64_t clusterBytes = static_cast<std::uint64_t>(spc) * SECTOR_SIZE;
    const auto clustersOf = [&](std::uint64_t bytes) { return (bytes + clusterBytes - 1) / clusterBytes; };
    const std::uint64_t needed = clustersOf((clusters + 7) / 8) + clustersOf(5836) + 2;
    if (clusters < needed || clusters > 0xFFFFFFF5u)
        return false;
    l.dwPartitionStart = bu;
    l.qwPartitionSectors = size;
    l.dwReservedSectors = static_cast<std::uint32_t>(fatOffset);
    l.dwFatSectors = static_cast<std::uint32_t>(fatSectorsFor(clusters));
    l.dwDataOffset = static_cast<std::uint32_t>(heap);
    l.dwClusterCount = static_cast<std::uint32_t>(clusters);
    l.bPartitionType = guid ? PART_GPT_PROTECTIVE : PART_EXFAT;
    l.bGuidTable = guid;
    return true;
}

}  // namespace

const SdCapacityRow& SdCapacityRowFor(std::uint64_t deviceSectors)
{
    for (const SdCapacityRow& row : kSdCapacityTable) {
        if (deviceSectors <= row.dwMaxSectors)
            return row;
    }
    return kSdCapacityTable[sizeof kSdCapacityTable / sizeof kSdCapacityTable[0] - 1];
}

std::int32_t PlanSdLayout(std::uint64_t deviceSectors, std::int32_t fileSystem, SdLayout* out)
{
    if (out == nullptr)
        return 0;
    *out = SdLayout();
    const std::uint64_t total = deviceSectors;
    if (total > SD_LAYOUT_MAX_SECTORS)
        return 0;
    const SdCapacityRow& row = SdCapacityRowFor(total);
    SdLayout l;
    l.nFileSystem = fileSystem == SD_FS_AUTO ? row.nFileSystem : fileSystem;
    l.dwBoundaryUnit = row.dwBoundaryUnit;
    l.dwSectorsPerCluster = row.dwSectorsPerCluster;
    ChsGeometry(total, &l.wHeads, &l.wSectorsPerTrack);
    bool planned = false;
    switch (l.nFileSystem) {
    case SD_FS_FAT12:
        planned = total <= kFat12CardLimit && PlanSmallFat(total, 12, l);
        break;
    case SD_FS_FAT16:
        planned = total <= kFat16CardLimit && PlanSmallFat(total, 16, l);
        break;
    case SD_FS_FAT32:
        planned = PlanFat32(total, l);
        break;
    case SD_FS_EXFAT:
        planned = PlanExFat(total, l);
        break;
    default:
        break;
    }
    if (!planned)
        return 0;
    *out = l;
    return 1;
}

bool SdCardPastFileSystem(std::uint64_t deviceSectors, std::int32_t fileSystem)
{
    return (fileSystem == SD_FS_FAT12 && deviceSectors > kFat12CardLimit) ||
           (fileSystem == SD_FS_FAT16 && deviceSectors > kFat16CardLimit) ||
           (fileSystem == SD_FS_FAT32 && deviceSectors > 0xFFFFFFFFu) || deviceSectors > SD_LAYOUT_MAX_SECTORS;
}

const char* SdCardClass(std::uint64_t deviceSectors)
{
    if (deviceSectors <= 4194304u)
        return "SDSC";
    if (deviceSectors <= 67108864u)
        return "SDHC";
    if (deviceSectors <= 0x100000000ull)
        return "SDXC";
    return "SDUC";
}
