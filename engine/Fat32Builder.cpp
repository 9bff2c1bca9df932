// SPDX-License-Identifier: GPL-3.0-or-later
// CMediaFormatter: preparing a whole device as one FAT32 partition and building its volume.
#include <array>
#include <cstring>

#include "engine/FatFields.h"
#include "engine/LittleEndian.h"
#include "engine/MediaFormatter.h"
#include "engine/Runtime.h"
#include "engine/VolumeText.h"
#include "engine/assets/BootCode.h"

static_assert(Fat32BootCode.size() == BS32_BootCodeSize, "FAT32 boot code fills offsets 90 to 509");
static_assert(Fat32BootContinuation.size() == SECTOR_SIZE, "the continuation is one whole sector");

namespace {

constexpr std::uint16_t kReservedSectors = 32;
// Places inside the reserved area: FSInfo at 1, the backup boot area at 6 to 8 (the customary
// places every FAT32 reader looks for), and the boot code's second sector at 12.
constexpr std::uint32_t kFsInfoSector = 1;
constexpr std::uint32_t kBackupBootSector = 6;
constexpr std::uint32_t kContinuationSector = 12;

}  // namespace

std::int32_t CMediaFormatter::PrepareFat32Disk(const char* label)
{
    std::uint32_t n = 0;
    if (!DeviceSectors(&n))
        return 0;
    const std::uint16_t heads = n < 16065 ? 64 : 255;
    if (WriteWholeDevicePartition(n, heads, PART_FAT32_LBA) != 1)
        return 0;
    return BuildFat32Volume(label, CARD_SECTORS_PER_TRACK, heads, 0) == 1 ? 1 : 0;
}

std::int32_t CMediaFormatter::BuildFat32Volume(const char* label, std::uint16_t sectorsPerTrack, std::uint16_t heads,
                                               std::int8_t partitionIndex)
{
    if (partitionIndex < 0 || partitionIndex > 3)
        return Failed(EngineFailure::BadRequest);
    rt::srand(rt::VolumeSeed());

    std::uint32_t start = 0;
    std::uint32_t n = 0;
    if (ReadPartitionExtent(partitionIndex, &start, &n) != 1)
        return 0;

    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> bs{};
    const std::uint8_t secPerClus = LookupSecPerClus(Fat32ClusterTable, 6, n);
    if (secPerClus == 0)
        return Failed(EngineFailure::CardTooSmall);
    // The volume must neither cover sector 0 nor wrap past sector 2^32 - 1, and its size must fit the
    // signed sector counts of the device interface.
    if (start == 0 || static_cast<std::uint64_t>(start) + n > 0x100000000ull)
        return Failed(EngineFailure::NoVolume);
    if (n >= 0x80000000u)
        return Failed(EngineFailure::CardTooLarge);
    std::uint16_t fatSz16 = 0;
    std::uint32_t fatSz = 0;
    ComputeFatSize(n, 0, SECTOR_SIZE, kReservedSectors, secPerClus, 2, 32, &fatSz16, &fatSz);

    std::uint8_t* p = bs.data();
    FillCommonBootSector(p, BS32_BootCode, secPerClus, kReservedSectors, 0, fatSz16, sectorsPerTrack, heads, start, n);
    StoreLe32(p, BPB_FATSz32, fatSz);
    StoreLe16(p, BPB_ExtFlags, 0);  // both FATs mirrored
    StoreLe16(p, BPB_FSVer, 0);
    StoreLe32(p, BPB_RootClus, 2);
    StoreLe16(p, BPB_FSInfo, kFsInfoSector);
    StoreLe16(p, BPB_BkBootSec, kBackupBootSector);
    p[BS32_DrvNum] = 0x80;
    p[BS32_BootSig] = 0x29;
    StoreLe32(p, BS32_VolID, static_cast<std::uint32_t>(rt::rand()));
    CopyLabelField(p + BS32_VolLab, label);
    std::memcpy(p + BS32_FilSysType, "FAT32   ", 8);
    std::memcpy(p + BS32_BootCode, Fat32BootCode.data(), BS32_BootCodeSize);
    p[BS_Signature] = 0x55;
    p[BS_Signature + 1] = 0xAA;

    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> fsInfo{};
    StoreLe32(fsInfo.data(), FSI_LeadSig, 0x41615252);
    StoreLe32(fsInfo.data(), FSI_StrucSig, 0x61417272);
    StoreLe32(fsInfo.data(), FSI_Free_Count, 0xFFFFFFFF);
    StoreLe32(fsInfo.data(), FSI_Nxt_Free, 2);
    StoreLe32(fsInfo.data(), FSI_TrailSig, 0xAA550000);

    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> third{};
    third[BS_Signature] = 0x55;
    third[BS_Signature + 1] = 0xAA;

    // The continuation sector's bytes are a constant; the card gets them from a page of their own.
    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> continuation{};
    std::memcpy(continuation.data(), Fat32BootContinuation.data(), SECTOR_SIZE);

    const struct {
        std::uint32_t dwSector;
        const std::uint8_t* pData;
    } bootArea[] = {
        {0, bs.data()},
        {kFsInfoSector, fsInfo.data()},
        {2, third.data()},
        {kBackupBootSector, bs.data()},
        {kBackupBootSector + kFsInfoSector, fsInfo.data()},
        {kBackupBootSector + 2, third.data()},
        {kContinuationSector, continuation.data()},
    };
    for (const auto& s : bootArea) {
        if (!WriteAll(start + s.dwSector, 1, s.pData))
            return 0;
    }

    {
        // One buffer of one FAT serves both copies, each written as one request.
        const std::size_t fatBytes = static_cast<std::size_t>(fatSz) * SECTOR_SIZE;
        rt::Buffer fat = AllocateBuffer(fatBytes);
        if (!fat)
            return 0;
        std::memset(fat.get(), 0, fatBytes);
        StoreLe32(fat.get(), 0, 0x0FFFFFF8);  // media byte in the low 8 bits
        StoreLe32(fat.get(), 4, 0x0FFFFFFF);
        StoreLe32(fat.get(), 8, 0x0FFFFFFF);  // the root directory: one cluster, end of chain
        const std::int32_t count = static_cast<std::int32_t>(fatSz);
        if (!WriteAll(start + kReservedSectors, count, fat.get()) ||
            !WriteAll(start + kReservedSectors + fatSz, count, fat.get()))
            return 0;
    }
    rt::Buffer root = AllocateBuffer(static_cast<std::size_t>(secPerClus) * SECTOR_SIZE);
    if (!root)
        return 0;
    std::memset(root.get(), 0, static_cast<std::size_t>(secPerClus) * SECTOR_SIZE);
    return WriteAll(start + kReservedSectors + 2 * fatSz, secPerClus, root.get()) ? 1 : 0;
}
