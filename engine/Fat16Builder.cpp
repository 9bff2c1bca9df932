// SPDX-License-Identifier: GPL-3.0-or-later
// CMediaFormatter: preparing a whole device as one FAT16 partition and building its volume.
#include <array>
#include <cstring>

#include "engine/FatFields.h"
#include "engine/LittleEndian.h"
#include "engine/MediaFormatter.h"
#include "engine/MediaLimits.h"
#include "engine/Runtime.h"
#include "engine/VolumeText.h"
#include "engine/assets/BootCode.h"

static_assert(Fat16DosBootCode.size() == BS_BootCodeSize, "FAT16 boot code fills offsets 62 to 509");
static_assert(Fat16FreeDosBootCode.size() == BS_BootCodeSize, "FAT16 boot code fills offsets 62 to 509");

namespace {

// A start disk (or any FAT16 card) on a bigger card is cut down to the largest FAT16 volume.
constexpr std::uint32_t kFat16DeviceLimit = START_DISK_SECTOR_LIMIT;
constexpr std::uint16_t kRootEntries = 512;
constexpr std::uint32_t kRootSectors = kRootEntries * DIR_EntrySize / SECTOR_SIZE;  // 32

// Heads follow the card's size so that small cards keep whole cylinders: 60 heads (3780-sector
// cylinders) below 8400 sectors, 64 below 16065 (one 255-head cylinder), 255 from there on.
std::uint16_t HeadsForDevice(std::uint32_t n)
{
    if (n < 8400)
        return 60;
    if (n < 16065)
        return 64;
    return 255;
}

}  // namespace

std::uint32_t CMediaFormatter::Fat16DiskClusters(std::uint32_t deviceSectors, std::uint32_t* clusterBytes)
{
    *clusterBytes = 0;
    const std::uint32_t n = deviceSectors > kFat16DeviceLimit ? kFat16DeviceLimit : deviceSectors;
    // The partition WriteWholeDevicePartition describes: from head 1 of cylinder 0 (sector 63) to
    // the last whole cylinder of the device.
    const std::uint32_t cylinder = static_cast<std::uint32_t>(HeadsForDevice(n)) * CARD_SECTORS_PER_TRACK;
    const std::uint32_t cylinders = n / cylinder;
    if (cylinders == 0)
        return 0;
    const std::uint32_t partition = cylinders * cylinder - CARD_SECTORS_PER_TRACK;
    const std::uint8_t secPerClus = LookupSecPerClus(Fat16ClusterTable, 9, partition);
    if (secPerClus == 0)
        return 0;
    std::uint16_t fatSz = 0;
    ComputeFatSize(partition, kRootEntries, SECTOR_SIZE, 1, secPerClus, 2, 16, &fatSz, nullptr);
    const std::uint32_t firstData = 1u + 2u * fatSz + kRootSectors;
    if (partition <= firstData)
        return 0;
    *clusterBytes = static_cast<std::uint32_t>(secPerClus) * SECTOR_SIZE;
    return (partition - firstData) / secPerClus;
}

std::int32_t CMediaFormatter::PrepareFat16Disk(const char* label, std::int32_t bootType)
{
    if (bootType != BOOT_TYPE_DOS && bootType != BOOT_TYPE_FREEDOS)
        return Failed(EngineFailure::BadRequest);
    std::uint32_t n = 0;
    if (!DeviceSectors(&n))
        return 0;
    if (n > kFat16DeviceLimit)
        n = kFat16DeviceLimit;
    const std::uint16_t heads = HeadsForDevice(n);
    if (WriteWholeDevicePartition(n, heads, PART_FAT16_LBA) != 1)
        return 0;
    return BuildFat16Volume(label, CARD_SECTORS_PER_TRACK, heads, 0, bootType) == 1 ? 1 : 0;
}

std::int32_t CMediaFormatter::BuildFat16Volume(const char* label, std::uint16_t sectorsPerTrack, std::uint16_t heads,
                                               std::int8_t partitionIndex, std::int32_t bootType)
{
    if (partitionIndex < 0 || partitionIndex > 3 || (bootType != BOOT_TYPE_DOS && bootType != BOOT_TYPE_FREEDOS))
        return Failed(EngineFailure::BadRequest);
    rt::srand(rt::VolumeSeed());

    std::uint32_t start = 0;
    std::uint32_t n = 0;
    if (ReadPartitionExtent(partitionIndex, &start, &n) != 1)
        return 0;

    m_BootSector.fill(0);
    // The table refuses the smallest volumes (its first row) and those past the largest FAT16 layout
    // (its last).
    const std::uint8_t secPerClus = LookupSecPerClus(Fat16ClusterTable, 9, n);
    if (secPerClus == 0)
        return Failed(n > kFat16DeviceLimit ? EngineFailure::CardTooLarge : EngineFailure::CardTooSmall);
    // A volume at sector 0 would overwrite the partition table, and one that runs past sector
    // 2^32 - 1 would wrap round onto it; neither can come from WritePartitionEntry.
    if (start == 0 || static_cast<std::uint64_t>(start) + n > 0x100000000ull)
        return Failed(EngineFailure::NoVolume);
    std::uint16_t fatSz = 0;
    ComputeFatSize(n, kRootEntries, SECTOR_SIZE, 1, secPerClus, 2, 16, &fatSz, nullptr);

    std::uint8_t* bs = m_BootSector.data();
    FillCommonBootSector(bs, BS_BootCode, secPerClus, 1, kRootEntries, fatSz, sectorsPerTrack, heads, start, n);
    bs[BS_DrvNum] = 0x80;
    bs[BS_Reserved1] = 0;
    bs[BS_BootSig] = 0x29;
    StoreLe32(bs, BS_VolID, static_cast<std::uint32_t>(rt::rand()));
    CopyLabelField(bs + BS_VolLab, label);
    std::memcpy(bs + BS_FilSysType, "FAT16   ", 8);
    const auto& bootCode = bootType == BOOT_TYPE_FREEDOS ? Fat16FreeDosBootCode : Fat16DosBootCode;
    std::memcpy(bs + BS_BootCode, bootCode.data(), BS_BootCodeSize);
    bs[BS_Signature] = 0x55;
    bs[BS_Signature + 1] = 0xAA;

    if (!WriteAll(start, 1, bs))
        return 0;

    // One buffer serves both FAT copies, each written as one request.
    const std::uint32_t rsvd = 1;
    {
        rt::Buffer fat = AllocateBuffer(static_cast<std::size_t>(fatSz) * SECTOR_SIZE);
        if (!fat)
            return 0;
        std::memset(fat.get(), 0, static_cast<std::size_t>(fatSz) * SECTOR_SIZE);
        // Entry 0 carries the media byte, entry 1 the end-of-chain mark.
        StoreLe16(fat.get(), 0, 0xFFF8);
        StoreLe16(fat.get(), 2, 0xFFFF);
        if (!WriteAll(start + rsvd, fatSz, fat.get()) || !WriteAll(start + rsvd + fatSz, fatSz, fat.get()))
            return 0;
    }
    rt::Buffer root = AllocateBuffer(kRootSectors * SECTOR_SIZE);
    if (!root)
        return 0;
    std::memset(root.get(), 0, kRootSectors * SECTOR_SIZE);
    return WriteAll(start + rsvd + 2u * fatSz, kRootSectors, root.get()) ? 1 : 0;
}
