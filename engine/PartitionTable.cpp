// SPDX-License-Identifier: GPL-3.0-or-later
// CMediaFormatter: the master boot record's partition entries and boot program.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/FatFields.h"
#include "engine/GptFields.h"
#include "engine/LittleEndian.h"
#include "engine/MediaFormatter.h"
#include "engine/Runtime.h"
#include "engine/assets/BootCode.h"

static_assert(MbrBootCode.size() == MBR_BootCodeSize, "the MBR boot program's image covers bytes 0 to 445");

std::int32_t CMediaFormatter::ClearPartitionEntries(std::int8_t first, std::int8_t count)
{
    // The table has four entries; a range outside it would clear the signature or memory past the
    // sector, so it is refused before the device is touched.
    if (first < 0 || count < 0 || first + count > 4)
        return Failed(EngineFailure::BadRequest);
    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> sector;
    if (ReadSectorZero(sector.data()) != 1)
        return 0;
    std::memset(sector.data() + MBR_Table + MBR_EntrySize * first, 0, MBR_EntrySize * count);
    return WriteAll(0, 1, sector.data()) ? 1 : 0;
}

std::int32_t CMediaFormatter::WritePartitionEntry(std::int8_t index, std::uint8_t active, std::uint32_t totalSectors,
                                                  std::uint16_t sectorsPerTrack, std::uint16_t heads,
                                                  std::uint8_t type, std::uint32_t size)
{
    // Geometry that the CHS fields cannot hold (or that has no cylinder at all) and entries outside
    // the table are refused before anything is read or written.
    if (index < 0 || index > 3 || sectorsPerTrack == 0 || sectorsPerTrack > 63 || heads == 0 || heads > 256)
        return Failed(EngineFailure::BadRequest);
    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> sector;
    if (ReadSectorZero(sector.data()) != 1)
        return 0;
    std::uint8_t* entry = sector.data() + MBR_Table + MBR_EntrySize * index;
    const std::uint64_t cylinderSize = static_cast<std::uint64_t>(heads) * sectorsPerTrack;

    // Entry 0 starts on head 1 of cylinder 0, leaving the first track to the MBR. A later entry
    // starts on the cylinder after the previous entry's end. That end is read from its CHS fields;
    // those hold only 10 bits of cylinder, so for an entry that reaches beyond cylinder 1023 its
    // LBA end (start + size, rounded up to a cylinder) is taken when it lies further out.
    std::uint64_t startCylinder = 0;
    std::uint64_t startHead = 1;
    if (index > 0) {
        const std::uint8_t* previous = entry - MBR_EntrySize;
        const std::uint64_t chsEnd =
            (static_cast<std::uint64_t>(previous[PTE_EndSector] & 0xC0) << 2) | previous[PTE_EndCyl];
        const std::uint64_t lbaEnd =
            static_cast<std::uint64_t>(LoadLe32(previous, PTE_StartLba)) + LoadLe32(previous, PTE_SizeLba);
        startCylinder = std::max(chsEnd + 1, (lbaEnd + cylinderSize - 1) / cylinderSize);
        startHead = 0;
    }
    const std::uint64_t start = (startCylinder * heads + startHead) * sectorsPerTrack;

    // The partition ends with the last whole cylinder that ends at or before endLimit. Where no such
    // cylinder exists (a device smaller than the first cylinder, or no room after the previous
    // entry) there is no partition to describe, and an entry reaching past the device is never written.
    const std::uint64_t endLimit = std::min<std::uint64_t>(start + size, totalSectors);
    const std::uint64_t cylindersToLimit = endLimit / cylinderSize;
    if (cylindersToLimit == 0 || cylindersToLimit - 1 < startCylinder)
        return Failed(EngineFailure::CardTooSmall);
    const std::uint64_t endCylinder = cylindersToLimit - 1;
    const std::uint64_t partitionSectors = (endCylinder + 1) * cylinderSize - start;
    if (start > 0xFFFFFFFFu || partitionSectors > 0xFFFFFFFFu)
        return Failed(EngineFailure::CardTooLarge);

    entry[PTE_Status] = active != 0 ? 0x80 : 0x00;
    entry[PTE_StartHead] = static_cast<std::uint8_t>(startHead);
    entry[PTE_StartSector] = static_cast<std::uint8_t>(1 | ((startCylinder >> 2) & 0xC0));
    entry[PTE_StartCyl] = static_cast<std::uint8_t>(startCylinder);
    entry[PTE_Type] = type;
    entry[PTE_EndHead] = static_cast<std::uint8_t>(heads - 1);
    entry[PTE_EndSector] = static_cast<std::uint8_t>(sectorsPerTrack | ((endCylinder >> 2) & 0xC0));
    entry[PTE_EndCyl] = static_cast<std::uint8_t>(endCylinder);
    StoreLe32(entry, PTE_StartLba, static_cast<std::uint32_t>(start));
    StoreLe32(entry, PTE_SizeLba, static_cast<std::uint32_t>(partitionSectors));
    return WriteAll(0, 1, sector.data()) ? 1 : 0;
}

std::int32_t CMediaFormatter::WriteMbrBootCode()
{
    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> sector;
    if (ReadSectorZero(sector.data()) != 1)
        return 0;
    std::memcpy(sector.data() + MBR_BootCode, MbrBootCode.data(), MBR_BootCodeSize);
    // A disk identifier of its own: systems tell disks apart by it (partition ids derive from it),
    // so two cards made here must not share one. Bytes 444 and 445 stay zero from the image.
    StoreLe32(sector.data(), MBR_DiskId, rt::Calls().pfnRandomId());
    sector[MBR_Signature] = 0x55;
    sector[MBR_Signature + 1] = 0xAA;
    return WriteAll(0, 1, sector.data()) ? 1 : 0;
}

std::int32_t CMediaFormatter::WriteWholeDevicePartition(std::uint32_t n, std::uint16_t heads, std::uint8_t type)
{
    if (ClearPartitionEntries(0, 4) != 1)
        return 0;
    if (WritePartitionEntry(0, 1, n, CARD_SECTORS_PER_TRACK, heads, type, n) != 1)
        return 0;
    return WriteMbrBootCode();
}

std::int32_t CMediaFormatter::ReadPartitionExtent(std::int8_t partitionIndex, std::uint32_t* start,
                                                  std::uint32_t* sectors)
{
    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> mbr;
    if (ReadSectorZero(mbr.data()) != 1)
        return 0;
    const std::uint8_t* entry = mbr.data() + MBR_Table + MBR_EntrySize * partitionIndex;
    *start = LoadLe32(entry, PTE_StartLba);
    *sectors = LoadLe32(entry, PTE_SizeLba);
    return 1;
}

std::int32_t CMediaFormatter::ClearStaleLayout()
{
    // A GUID partition table keeps its backup in the last 33 sectors: a header in the last one and
    // 32 sectors of 128 entries before it.
    constexpr std::uint32_t kBackupGptSectors = 33;
    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> sector;
    if (ReadSectorZero(sector.data()) != 1)
        return 0;
    // The device's own count: an SD-layout card may have more sectors than GetSectorCount's signed
    // 32 bits hold. Sector numbers end at 2^32 - 1.
    const std::uint64_t count = GetDeviceSectors();
    if (count == 0)
        return Failed(EngineFailure::NoDeviceSize);
    if (count < 2)
        return Failed(EngineFailure::CardTooSmall);
    if (sector[MBR_Table + PTE_Type] == PART_GPT_PROTECTIVE)
        return ClearGuidTableGap(count);
    const std::uint32_t total = count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
    const std::uint32_t start = std::min(LoadLe32(sector.data(), MBR_Table + PTE_StartLba), total);
    const std::uint32_t gap = start > 1 ? start - 1 : 0;
    const std::uint32_t tail = std::min(kBackupGptSectors, total - 1);
    const std::uint32_t largest = std::max(gap, tail);
    if (largest == 0)
        return 1;
    rt::Buffer zeros = AllocateBuffer(static_cast<std::size_t>(largest) * SECTOR_SIZE);
    if (!zeros)
        return 0;
    std::memset(zeros.get(), 0, static_cast<std::size_t>(largest) * SECTOR_SIZE);
    // Sectors 1 to start - 1: an old superblock or a GUID table's primary header and entries.
    if (gap != 0 && !WriteAll(1, static_cast<std::int32_t>(gap), zeros.get()))
        return 0;
    return WriteAll(total - tail, static_cast<std::int32_t>(tail), zeros.get()) ? 1 : 0;
}

std::int32_t CMediaFormatter::ClearGuidTableGap(std::uint64_t deviceSectors)
{
    // The fresh table's own backup fills the card's last 33 sectors; what lies between its primary
    // entries and its first partition (an old FAT32's boot area, an old table's partition) goes.
    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> sector;
    if (!ReadAll(2, 1, sector.data()))
        return 0;
    const std::uint64_t start = std::min(LoadLe64(sector.data(), GPTE_StartingLba), deviceSectors);
    if (start <= GPT_FirstUsable)
        return 1;
    // In pieces of 1 MiB: the gap is up to a boundary unit, 64 MiB.
    constexpr std::uint64_t kChunk = 2048;
    const std::uint64_t chunk = std::min(start - GPT_FirstUsable, kChunk);
    rt::Buffer zeros = AllocateBuffer(static_cast<std::size_t>(chunk) * SECTOR_SIZE);
    if (!zeros)
        return 0;
    std::memset(zeros.get(), 0, static_cast<std::size_t>(chunk) * SECTOR_SIZE);
    for (std::uint64_t at = GPT_FirstUsable; at < start;) {
        const std::uint64_t n = std::min(chunk, start - at);
        if (!WriteAll(at, static_cast<std::int32_t>(n), zeros.get()))
            return 0;
        at += n;
    }
    return 1;
}
