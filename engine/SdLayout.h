// SPDX-License-Identifier: GPL-3.0-or-later
// The SD Association's card layout: file system, cluster, boundary unit and partition by the card's capacity.
#pragma once

#include <cstdint>

// The file systems a card can get in the SD layout (the values are those FAT counts itself in).
inline constexpr std::int32_t SD_FS_AUTO = 0;   // the one the capacity table names
inline constexpr std::int32_t SD_FS_FAT12 = 12;
inline constexpr std::int32_t SD_FS_FAT16 = 16;
inline constexpr std::int32_t SD_FS_FAT32 = 32;
inline constexpr std::int32_t SD_FS_EXFAT = 64;

// One row of the SD Association's file-system table: the largest card (sectors) it covers, its file
// system, sectors per cluster and boundary unit (the card's erase block, sectors).
struct SdCapacityRow {
    std::uint32_t dwMaxSectors;
    std::int32_t nFileSystem;
    std::uint32_t dwSectorsPerCluster;
    std::uint32_t dwBoundaryUnit;
};
inline constexpr SdCapacityRow kSdCapacityTable[] = {
    {16384u, SD_FS_FAT12, 16, 16},             // 8 MiB: 8 KiB clusters, 8 KiB BU
    {131072u, SD_FS_FAT12, 32, 32},            // 64 MiB
    {524288u, SD_FS_FAT16, 32, 64},            // 256 MiB
    {2097152u, SD_FS_FAT16, 32, 128},          // 1 GiB
    {4194304u, SD_FS_FAT16, 64, 128},          // 2 GiB (SDSC)
    {67108864u, SD_FS_FAT32, 64, 8192},        // 32 GiB (SDHC): 4 MiB BU
    {268435456u, SD_FS_EXFAT, 256, 32768},     // 128 GiB (SDXC)
    {1073741824u, SD_FS_EXFAT, 512, 65536},    // 512 GiB
    {0xFFFFFFFFu, SD_FS_EXFAT, 1024, 131072},  // 2 TiB - 512 bytes, the most 32-bit sector numbers reach
};
// Cards of 2^32 sectors (2 TiB) and more keep the last row's values, on a GUID partition table: an MBR
// entry counts sectors in 32 bits. exFAT's 32-bit cluster count at 512 KiB clusters reaches a little
// past 2^42 sectors (2 PiB); that is where the SD layout stops.
inline constexpr std::uint64_t SD_LAYOUT_MAX_SECTORS = 1ull << 42;
// Sectors a GUID partition table keeps at each end of the card besides sector 0's protective MBR:
// its header and 32 sectors of 128 entries of 128 bytes.
inline constexpr std::uint32_t GPT_TABLE_SECTORS = 33;

// Where everything of one SD-layout card lies. Sector numbers of the partition are device sectors;
// the others count from the partition's start.
struct SdLayout {
    std::int32_t nFileSystem = 0;            // SD_FS_FAT12 to SD_FS_EXFAT, never SD_FS_AUTO
    std::uint32_t dwBoundaryUnit = 0;
    std::uint32_t dwPartitionStart = 0;
    std::uint64_t qwPartitionSectors = 0;    // past 2^32 only on a GUID partition table
    std::uint8_t bPartitionType = 0;         // the MBR entry's type; 0xEE (protective) with a GUID table
    bool bGuidTable = false;                 // a card of 2^32 sectors or more: GPT instead of the MBR entry
    std::uint16_t wHeads = 0;                // the CHS geometry of the partition entry and the BPB
    std::uint16_t wSectorsPerTrack = 0;
    std::uint32_t dwSectorsPerCluster = 0;
    std::uint32_t dwReservedSectors = 0;     // FAT: BPB_RsvdSecCnt; exFAT: FatOffset
    std::uint32_t dwFatSectors = 0;          // one FAT
    std::uint32_t dwRootEntries = 0;         // FAT12 and FAT16: entries of the fixed root directory
    std::uint32_t dwDataOffset = 0;          // cluster 2: FAT's first data sector, exFAT's ClusterHeapOffset
    std::uint32_t dwClusterCount = 0;
};

// The row of kSdCapacityTable for a card of deviceSectors (the last one for every bigger card).
const SdCapacityRow& SdCapacityRowFor(std::uint64_t deviceSectors);

// The layout of a card of deviceSectors with fileSystem (SD_FS_AUTO: the table's). The cluster and
// the boundary unit come from the card's row; a file system other than the row's keeps them where it
// can and changes the cluster only where its own cluster-count limits demand it. 1 and the layout in
// out, or 0 when the file system cannot hold a card of this size (FAT12 above 64 MiB, FAT16 above
// 2 GiB, FAT32 below about 32 MiB, any card too small for one usable cluster).
std::int32_t PlanSdLayout(std::uint64_t deviceSectors, std::int32_t fileSystem, SdLayout* out);
// Whether a card of deviceSectors is past what fileSystem covers in the SD layout (FAT12 above
// 64 MiB, FAT16 above 2 GiB, FAT32 from 2^32 sectors on, any card past SD_LAYOUT_MAX_SECTORS); any
// other layout PlanSdLayout refuses is too large for the card.
bool SdCardPastFileSystem(std::uint64_t deviceSectors, std::int32_t fileSystem);

// The SD card class by capacity, as card makers print it: "SDSC" up to 2 GiB, "SDHC" up to 32 GiB,
// "SDXC" up to 2 TiB, "SDUC" above.
const char* SdCardClass(std::uint64_t deviceSectors);
