// SPDX-License-Identifier: GPL-3.0-or-later
// CMediaFormatter: the master boot record's partition entries and boot program.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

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

namespace {

// What other systems read from a card's start, whatever its partition table says: every partition
// table's primary structures (the MBR, a GUID table's header and entries, the old partitioning schemes
// the kernel knows), a volume that began at sector 0 or at 63 with its backup boot sectors, and the
// superblocks blkid and wipefs probe at fixed offsets from the device's start, the farthest of which is
// the last of LUKS2's secondary headers at 4 MiB. The first 4 MiB go whole.
constexpr std::uint64_t kProbedHeadSectors = 8192;
// Of a volume that began inside the gap the first MiB goes: it holds every boot sector and superblock
// a probe of that volume would find (FAT32's backup boot sector at 6, exFAT's backup boot region at 12
// to 23, ext's superblock at 1 KiB, ISO 9660's and UDF's descriptors at 32 KiB, btrfs at 64 KiB, UDF's
// anchor at 256 sectors).
constexpr std::uint64_t kVolumeStartSectors = 2048;
// Where the SD layout starts its partitions (the 4, 16 and 32 MiB boundary units of engine/SdLayout.h),
// and so where a card formatted to another row of its table, or by another SD tool, had its volume.
constexpr std::uint64_t kUnitStarts[] = {8192, 32768, 65536};
// Zeros go to the card from one buffer of this many sectors (1 MiB).
constexpr std::uint64_t kZeroChunk = 2048;

struct SectorRange {
    std::uint64_t first;
    std::uint64_t end;  // one past the last
};

}  // namespace

std::int32_t CMediaFormatter::NoteEarlierVolumes()
{
    m_earlierStarts.clear();
    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> sector;
    if (ReadSectorZero(sector.data()) != 1)
        return 0;
    if (sector[MBR_Signature] != BOOT_Signature0 || sector[MBR_Signature + 1] != 0xAA)
        return 1;
    bool guidTable = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t* entry = sector.data() + MBR_Table + MBR_EntrySize * i;
        // A status other than 0x00 or 0x80 says these bytes are a boot program's, not a table's.
        if (entry[PTE_Type] == 0 || (entry[PTE_Status] & ~PTE_StatusActive) != 0)
            continue;
        if (entry[PTE_Type] == PART_GPT_PROTECTIVE)
            guidTable = true;
        else
            m_earlierStarts.push_back(LoadLe32(entry, PTE_StartLba));
    }
    if (!guidTable)
        return 1;
    // The primary GUID table: its header in sector 1 and, where every partitioning tool puts them and
    // the header says so, its 128 entries of 128 bytes in sectors 2 to 33.
    constexpr std::size_t kTableBytes = std::size_t{1 + GPT_EntrySectors} * SECTOR_SIZE;
    rt::Buffer table = AllocateBuffer(kTableBytes);
    if (!table)
        return 0;
    if (!ReadAll(1, static_cast<std::int32_t>(1 + GPT_EntrySectors), table.get()))
        return 0;
    const std::uint8_t* header = table.get();
    if (std::memcmp(header + GPT_Signature, "EFI PART", 8) != 0 || LoadLe64(header, GPT_PartitionEntryLba) != 2 ||
        LoadLe32(header, GPT_SizeOfPartitionEntry) != GPT_EntryBytes)
        return 1;
    const std::uint32_t entries = std::min(LoadLe32(header, GPT_NumberOfPartitionEntries), GPT_EntryCount);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = table.get() + SECTOR_SIZE + std::size_t{i} * GPT_EntryBytes;
        const bool unused = std::all_of(entry + GPTE_TypeGuid, entry + GPTE_TypeGuid + 16,
                                        [](std::uint8_t b) { return b == 0; });
        if (!unused)
            m_earlierStarts.push_back(LoadLe64(entry, GPTE_StartingLba));
    }
    return 1;
}

std::int32_t CMediaFormatter::ClearGap(std::uint64_t first, std::uint64_t end)
{
    // A gap of megabytes (the SD layout's partitions start on units of up to 64 MiB) is zeroed where
    // something of an earlier layout can still be found: the probed head and the first MiB of every
    // place an earlier volume began. The rest of it lies outside every partition the new table names
    // and outside every offset a probe of the device reads, so nothing there is taken for a layout,
    // and it is left as it is.
    std::vector<SectorRange> ranges{{first, std::min(end, kProbedHeadSectors)}};
    const auto addVolume = [&](std::uint64_t start) { ranges.push_back({start, start + kVolumeStartSectors}); };
    for (const std::uint64_t start : kUnitStarts)
        addVolume(start);
    for (const std::uint64_t start : m_earlierStarts)
        addVolume(start);
    for (SectorRange& r : ranges) {
        r.first = std::max(r.first, first);
        r.end = std::min(r.end, end);
    }
    std::erase_if(ranges, [](const SectorRange& r) { return r.first >= r.end; });
    if (ranges.empty())
        return 1;
    std::sort(ranges.begin(), ranges.end(), [](const SectorRange& a, const SectorRange& b) { return a.first < b.first; });
    rt::Buffer zeros = AllocateBuffer(static_cast<std::size_t>(kZeroChunk) * SECTOR_SIZE);
    if (!zeros)
        return 0;
    std::memset(zeros.get(), 0, static_cast<std::size_t>(kZeroChunk) * SECTOR_SIZE);
    // Overlapping and adjacent ranges go as one run, each sector once.
    std::uint64_t at = 0;
    for (const SectorRange& r : ranges) {
        for (at = std::max(at, r.first); at < r.end;) {
            const std::uint64_t n = std::min(kZeroChunk, r.end - at);
            if (!WriteAll(at, static_cast<std::int32_t>(n), zeros.get()))
                return 0;
            at += n;
        }
    }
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
    const std::uint32_t tail = std::min(kBackupGptSectors, total - 1);
    // Sectors 1 to start - 1: an old superblock or a GUID table's primary header and entries.
    if (start > 1 && ClearGap(1, start) != 1)
        return 0;
    if (tail == 0)
        return 1;
    alignas(rt::kTransferAlignment) std::array<std::uint8_t, kBackupGptSectors * SECTOR_SIZE> zeros{};
    return WriteAll(total - tail, static_cast<std::int32_t>(tail), zeros.data()) ? 1 : 0;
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
    return ClearGap(GPT_FirstUsable, start);
}
