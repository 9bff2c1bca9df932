// SPDX-License-Identifier: GPL-3.0-or-later
// CMediaFormatter: the exFAT volume of the SD layout (boot regions, FAT, allocation bitmap, up-case table, root).
#include <array>
#include <cstring>

#include "engine/ExFatFields.h"
#include "engine/FatFields.h"
#include "engine/LittleEndian.h"
#include "engine/MediaFormatter.h"
#include "engine/Runtime.h"
#include "engine/SdLayout.h"
#include "engine/assets/ExFatUpcase.h"

namespace {

// exFAT's rotate-and-add sum: each byte added to the sum rotated right by one bit.
std::uint32_t RotateAdd(std::uint32_t sum, std::uint8_t byte)
{
    return ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + byte;
}

// The boot checksum over sectors 0 to 10 of a boot region, leaving out VolumeFlags and PercentInUse,
// which change while the volume is in use.
std::uint32_t BootChecksum(const std::uint8_t* region)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < EXFAT_ChecksumSector * SECTOR_SIZE; ++i) {
        if (i == EXBS_VolumeFlags || i == EXBS_VolumeFlags + 1 || i == EXBS_PercentInUse)
            continue;
        sum = RotateAdd(sum, region[i]);
    }
    return sum;
}

std::uint32_t ClustersFor(std::uint64_t bytes, std::uint64_t clusterBytes)
{
    return static_cast<std::uint32_t>((bytes + clusterBytes - 1) / clusterBytes);
}

std::uint32_t Log2(std::uint32_t value)
{
    std::uint32_t shift = 0;
    while ((1u << (shift + 1)) <= value)
        ++shift;
    return shift;
}

}  // namespace

std::int32_t CMediaFormatter::BuildExFatVolume(const SdLayout& layout, const char16_t* label)
{
    const std::uint32_t start = layout.dwPartitionStart;
    const std::uint32_t spc = layout.dwSectorsPerCluster;
    const std::uint64_t clusterBytes = static_cast<std::uint64_t>(spc) * SECTOR_SIZE;
    const std::uint32_t clusters = layout.dwClusterCount;

    // The heap begins with the allocation bitmap, then the up-case table, then the root directory's
    // one cluster, each in clusters of its own.
    const std::uint64_t bitmapBytes = (static_cast<std::uint64_t>(clusters) + 7) / 8;
    const std::uint32_t bitmapClusters = ClustersFor(bitmapBytes, clusterBytes);
    const std::uint32_t upcaseClusters = ClustersFor(ExFatUpcaseTable.size(), clusterBytes);
    const std::uint32_t bitmapCluster = 2;
    const std::uint32_t upcaseCluster = bitmapCluster + bitmapClusters;
    const std::uint32_t rootCluster = upcaseCluster + upcaseClusters;
    const std::uint32_t used = bitmapClusters + upcaseClusters + 1;
    const auto clusterSector = [&](std::uint32_t cluster) {
        return std::uint64_t{start} + layout.dwDataOffset + std::uint64_t{cluster - 2} * spc;
    };

    // Both boot regions in one buffer: the main one at sector 0, its copy at 12.
    constexpr std::size_t kRegionBytes = EXFAT_BootRegionSectors * SECTOR_SIZE;
    rt::Buffer regions = AllocateBuffer(2 * kRegionBytes);
    if (!regions)
        return 0;
    std::uint8_t* bs = regions.get();
    std::memset(bs, 0, 2 * kRegionBytes);
    bs[EXBS_JumpBoot] = 0xEB;
    bs[EXBS_JumpBoot + 1] = 0x76;
    bs[EXBS_JumpBoot + 2] = 0x90;
    std::memcpy(bs + EXBS_FileSystemName, "EXFAT   ", 8);
    StoreLe64(bs, EXBS_PartitionOffset, start);
    StoreLe64(bs, EXBS_VolumeLength, layout.qwPartitionSectors);
    StoreLe32(bs, EXBS_FatOffset, layout.dwReservedSectors);
    StoreLe32(bs, EXBS_FatLength, layout.dwFatSectors);
    StoreLe32(bs, EXBS_ClusterHeapOffset, layout.dwDataOffset);
    StoreLe32(bs, EXBS_ClusterCount, clusters);
    StoreLe32(bs, EXBS_FirstClusterOfRootDirectory, rootCluster);
    StoreLe32(bs, EXBS_VolumeSerialNumber, rt::Calls().pfnRandomId());
    StoreLe16(bs, EXBS_FileSystemRevision, 0x0100);
    StoreLe16(bs, EXBS_VolumeFlags, 0);  // first FAT active, clean, no media failure
    bs[EXBS_BytesPerSectorShift] = 9;
    bs[EXBS_SectorsPerClusterShift] = static_cast<std::uint8_t>(Log2(spc));
    bs[EXBS_NumberOfFats] = 1;
    bs[EXBS_DriveSelect] = 0x80;
    // Of the heap's clusters those in use, rounded down, as a new volume reports it.
    bs[EXBS_PercentInUse] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(used) * 100 / clusters);
    // No boot program: a machine that starts from the card stops here (cli, hlt, jmp back to hlt).
    static constexpr std::uint8_t kHalt[] = {0xFA, 0xF4, 0xEB, 0xFD};
    std::memcpy(bs + EXBS_BootCode, kHalt, sizeof kHalt);
    bs[EXBS_BootSignature] = 0x55;
    bs[EXBS_BootSignature + 1] = 0xAA;
    for (std::uint32_t s = 1; s <= EXFAT_ExtendedBootSectors; ++s)
        StoreLe32(bs, s * SECTOR_SIZE + SECTOR_SIZE - 4, EXFAT_ExtendedBootSignature);
    const std::uint32_t checksum = BootChecksum(bs);
    for (std::size_t i = 0; i < SECTOR_SIZE; i += 4)
        StoreLe32(bs, EXFAT_ChecksumSector * SECTOR_SIZE + i, checksum);
    std::memcpy(bs + kRegionBytes, bs, kRegionBytes);
    const std::int32_t regionSectors = static_cast<std::int32_t>(2 * EXFAT_BootRegionSectors);
    if (!WriteAll(start, regionSectors, bs))
        return 0;

    // The FAT: the media entry, then one chain each for the bitmap, the up-case table and the root.
    {
        const std::size_t headBytes = (static_cast<std::size_t>(rootCluster) + 1) * 4;
        rt::Buffer fat = AllocateBuffer(headBytes);
        if (!fat)
            return 0;
        StoreLe32(fat.get(), 0, EXFAT_MediaEntry);
        StoreLe32(fat.get(), 4, EXFAT_EndOfChain);
        const std::uint32_t chainEnds[] = {upcaseCluster - 1, rootCluster - 1, rootCluster};
        std::uint32_t cluster = bitmapCluster;
        for (std::uint32_t end : chainEnds) {
            for (; cluster <= end; ++cluster)
                StoreLe32(fat.get(), std::size_t(cluster) * 4, cluster == end ? EXFAT_EndOfChain : cluster + 1);
        }
        if (WriteHeadThenZeros(start + layout.dwReservedSectors, layout.dwFatSectors, fat.get(), headBytes) != 1)
            return 0;
    }

    // The allocation bitmap, with the clusters of the three in use.
    {
        const std::size_t headBytes = (used + 7) / 8;
        rt::Buffer bitmap = AllocateBuffer(headBytes);
        if (!bitmap)
            return 0;
        std::memset(bitmap.get(), 0, headBytes);
        for (std::uint32_t i = 0; i < used; ++i)
            bitmap[i / 8] = static_cast<std::uint8_t>(bitmap[i / 8] | (1u << (i % 8)));
        if (WriteHeadThenZeros(clusterSector(bitmapCluster), bitmapClusters * spc, bitmap.get(), headBytes) != 1)
            return 0;
    }

    if (WriteHeadThenZeros(clusterSector(upcaseCluster), upcaseClusters * spc, ExFatUpcaseTable.data(),
                           ExFatUpcaseTable.size()) != 1)
        return 0;

    // The root directory: the label, the bitmap's and the up-case table's entries.
    std::array<std::uint8_t, 3 * EXDIR_EntrySize> entries{};
    std::uint8_t* e = entries.data();
    e[EXDIR_EntryType] = EXDIR_TypeVolumeLabel;
    std::uint8_t units = 0;
    for (; label != nullptr && units < EXDIR_VolumeLabelChars && label[units] != u'\0'; ++units)
        StoreLe16(e, EXDIR_VolumeLabel + 2u * units, static_cast<std::uint16_t>(label[units]));
    e[EXDIR_CharacterCount] = units;
    e += EXDIR_EntrySize;
    e[EXDIR_EntryType] = EXDIR_TypeAllocationBitmap;
    StoreLe32(e, EXDIR_FirstCluster, bitmapCluster);
    StoreLe64(e, EXDIR_DataLength, bitmapBytes);
    e += EXDIR_EntrySize;
    e[EXDIR_EntryType] = EXDIR_TypeUpcaseTable;
    StoreLe32(e, EXDIR_TableChecksum, EXFAT_UpcaseTableChecksum);
    StoreLe32(e, EXDIR_FirstCluster, upcaseCluster);
    StoreLe64(e, EXDIR_DataLength, ExFatUpcaseTable.size());
    return WriteHeadThenZeros(clusterSector(rootCluster), spc, entries.data(), entries.size());
}
