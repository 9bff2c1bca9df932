// SPDX-License-Identifier: GPL-3.0-or-later
// CMediaFormatter core: FAT16 geometry over m_BootSector, the FAT-size formula and the cluster-size tables.
#include <cstring>

#include "engine/FatFields.h"
#include "engine/LittleEndian.h"
#include "engine/MediaFormatter.h"
#include "engine/VolumeText.h"

CMediaFormatter::~CMediaFormatter() = default;

EngineFailure CMediaFormatter::TakeFailure()
{
    const EngineFailure why = m_failure;
    m_failure = EngineFailure::None;
    return why;
}

std::int32_t CMediaFormatter::Failed(EngineFailure why)
{
    if (m_failure == EngineFailure::None)
        m_failure = why;
    return 0;
}

std::int32_t CMediaFormatter::ReadSectors64(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer)
{
    if (count > 0 && lba + static_cast<std::uint64_t>(count) > 0x100000000ull)
        return 0;
    return ReadSectors(static_cast<std::uint32_t>(lba), count, buffer);
}

std::int32_t CMediaFormatter::WriteSectors64(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer)
{
    if (count > 0 && lba + static_cast<std::uint64_t>(count) > 0x100000000ull)
        return 0;
    return WriteSectors(static_cast<std::uint32_t>(lba), count, buffer);
}

bool CMediaFormatter::ReadAll(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer)
{
    if (ReadSectors64(lba, count, buffer) == count)
        return true;
    Failed(EngineFailure::ReadFailed);
    return false;
}

bool CMediaFormatter::WriteAll(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer)
{
    if (WriteSectors64(lba, count, buffer) == count)
        return true;
    Failed(EngineFailure::WriteFailed);
    return false;
}

rt::Buffer CMediaFormatter::AllocateBuffer(std::size_t bytes)
{
    rt::Buffer buffer = rt::Allocate(bytes);
    if (!buffer)
        Failed(EngineFailure::OutOfMemory);
    return buffer;
}

bool CMediaFormatter::DeviceSectors(std::uint32_t* sectors)
{
    // The device interface counts in a signed 32-bit number: a device of 2^31 sectors or more
    // reads as negative (CFormatJob::GetSectorCount), one that cannot say its size as 0.
    const std::int32_t count = GetSectorCount();
    if (count < 1) {
        Failed(count < 0 ? EngineFailure::CardTooLarge : EngineFailure::NoDeviceSize);
        return false;
    }
    *sectors = static_cast<std::uint32_t>(count);
    return true;
}

std::uint32_t CMediaFormatter::RootDirSectors() const
{
    const std::uint32_t bytsPerSec = LoadLe16(m_BootSector.data(), BPB_BytsPerSec);
    // A record with no sector size has no root directory we could address; 0 keeps every caller
    // away from a division by zero (only a hostile or blank boot sector gets here).
    if (bytsPerSec == 0)
        return 0;
    const std::uint32_t rootEntCnt = LoadLe16(m_BootSector.data(), BPB_RootEntCnt);
    return (rootEntCnt * 32 + bytsPerSec - 1) / bytsPerSec;
}

std::uint32_t CMediaFormatter::FirstDataSector() const
{
    const std::uint32_t rsvd = LoadLe16(m_BootSector.data(), BPB_RsvdSecCnt);
    const std::uint32_t numFats = m_BootSector[BPB_NumFATs];
    const std::uint32_t fatSz = LoadLe16(m_BootSector.data(), BPB_FATSz16);
    return rsvd + numFats * fatSz + RootDirSectors();
}

std::uint32_t CMediaFormatter::ClusterToSector(std::uint32_t cluster, std::uint32_t firstDataSector) const
{
    return (cluster - 2) * m_BootSector[BPB_SecPerClus] + firstDataSector;
}

std::uint32_t CMediaFormatter::BytesPerCluster() const
{
    return static_cast<std::uint32_t>(m_BootSector[BPB_SecPerClus]) * LoadLe16(m_BootSector.data(), BPB_BytsPerSec);
}

void CMediaFormatter::ComputeFatSize(std::uint32_t DskSize, std::uint16_t RootEntCnt, std::uint16_t BytsPerSec,
                                     std::uint16_t RsvdSecCnt, std::uint8_t SecPerClus, std::uint8_t NumFATs,
                                     std::uint8_t FATType, std::uint16_t* pFATSz16, std::uint32_t* pFATSz32)
{
    // Microsoft's published FAT sizing formula. It over-estimates slightly, never under.
    std::uint32_t rootDirSectors = 0;
    if (BytsPerSec != 0)
        rootDirSectors = (static_cast<std::uint32_t>(RootEntCnt) * 32 + BytsPerSec - 1) / BytsPerSec;
    const std::uint32_t tmpVal1 = DskSize - (static_cast<std::uint32_t>(RsvdSecCnt) + rootDirSectors);
    std::uint32_t tmpVal2 = 256u * SecPerClus + NumFATs;
    if (FATType == 32)
        tmpVal2 /= 2;
    // Summed in 64 bits so that a volume near 2^32 sectors cannot wrap; for every size the builders
    // pass this is the same value as the 32-bit formula. A zero divisor (no cluster size and no FAT)
    // describes no FAT at all.
    std::uint32_t fatSz = 0;
    if (tmpVal2 != 0)
        fatSz = static_cast<std::uint32_t>((static_cast<std::uint64_t>(tmpVal1) + tmpVal2 - 1) / tmpVal2);

    if (FATType == 32) {
        if (pFATSz16 != nullptr)
            *pFATSz16 = 0;
        if (pFATSz32 != nullptr)
            *pFATSz32 = fatSz;
    } else if (pFATSz16 != nullptr) {
        *pFATSz16 = static_cast<std::uint16_t>(fatSz);
    }
}

namespace {

constexpr ClusterSizeRow Row(std::uint32_t diskSize, std::uint8_t secPerClus)
{
    return {{static_cast<std::uint8_t>(diskSize), static_cast<std::uint8_t>(diskSize >> 8),
             static_cast<std::uint8_t>(diskSize >> 16), static_cast<std::uint8_t>(diskSize >> 24)},
            secPerClus};
}

}  // namespace

// Microsoft's published FAT16 cluster table, except that its first row 8400 -> 0 is split: volumes of
// 4085 to 8400 sectors are built with one sector per cluster, only 4084 and fewer are refused.
const ClusterSizeRow CMediaFormatter::Fat16ClusterTable[9] = {
    Row(4084u, 0),    Row(8400u, 1),    Row(32680u, 2),
    Row(262144u, 4),  Row(524288u, 8),  Row(1048576u, 16),
    Row(2097152u, 32), Row(4194304u, 64), Row(0xFFFFFFFFu, 0),
};

// Microsoft's published FAT32 cluster table as it stands.
const ClusterSizeRow CMediaFormatter::Fat32ClusterTable[6] = {
    Row(66600u, 0),     Row(532480u, 1),    Row(16777216u, 8),
    Row(33554432u, 16), Row(67108864u, 32), Row(0xFFFFFFFFu, 64),
};

std::uint8_t CMediaFormatter::LookupSecPerClus(const ClusterSizeRow* table, std::size_t rows, std::uint32_t sectors)
{
    for (std::size_t i = 0; i < rows; ++i) {
        if (LoadLe32(table[i].DiskSize, 0) >= sectors)
            return table[i].SecPerClusVal;
    }
    return 0;
}

std::int32_t CMediaFormatter::ReadSectorZero(std::uint8_t* sector)
{
    return ReadAll(0, 1, sector) ? 1 : 0;
}

void CMediaFormatter::FillCommonBootSector(std::uint8_t* bs, std::size_t bootCode, std::uint8_t secPerClus,
                                           std::uint16_t reservedSectors, std::uint16_t rootEntries,
                                           std::uint16_t fatSz16, std::uint16_t sectorsPerTrack, std::uint16_t heads,
                                           std::uint32_t start, std::uint32_t n)
{
    bs[BS_jmpBoot] = 0xEB;  // jmp short, counted from the end of its two bytes
    bs[BS_jmpBoot + 1] = static_cast<std::uint8_t>(bootCode - 2);
    bs[BS_jmpBoot + 2] = 0x90;
    std::memcpy(bs + BS_OEMName, kOemName, 8);
    StoreLe16(bs, BPB_BytsPerSec, SECTOR_SIZE);
    bs[BPB_SecPerClus] = secPerClus;
    StoreLe16(bs, BPB_RsvdSecCnt, reservedSectors);
    bs[BPB_NumFATs] = 2;
    StoreLe16(bs, BPB_RootEntCnt, rootEntries);
    StoreLe16(bs, BPB_TotSec16, n < 65536 ? static_cast<std::uint16_t>(n) : 0);
    bs[BPB_Media] = 0xF8;
    StoreLe16(bs, BPB_FATSz16, fatSz16);
    StoreLe16(bs, BPB_SecPerTrk, sectorsPerTrack);
    StoreLe16(bs, BPB_NumHeads, heads);
    StoreLe32(bs, BPB_HiddSec, start);
    StoreLe32(bs, BPB_TotSec32, n < 65536 ? 0 : n);
}

std::uint64_t CMediaFormatter::GetDeviceSectors()
{
    const std::int32_t sectors = GetSectorCount();
    return sectors > 0 ? static_cast<std::uint64_t>(sectors) : 0;
}
