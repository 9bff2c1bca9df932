// SPDX-License-Identifier: GPL-3.0-or-later
// CMediaFormatter: the GUID partition table of an SD-layout card of 2^32 sectors or more.
#include <array>
#include <cstring>

#include "engine/FatFields.h"
#include "engine/GptFields.h"
#include "engine/LittleEndian.h"
#include "engine/MediaFormatter.h"
#include "engine/Runtime.h"
#include "engine/SdLayout.h"

namespace {

// "Microsoft basic data", EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, as it is stored: the first three
// groups little-endian, the last two as written. exFAT volumes are of this type.
constexpr std::uint8_t kBasicDataType[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                             0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

// The CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, all ones in and out), which the
// header keeps of itself and of the entry array.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < bytes; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A random GUID (version 4, RFC 4122 variant) in its stored form: the version is the high nibble of
// the third group's stored second byte, the variant the top bits of byte 8.
void RandomGuid(std::uint8_t* guid)
{
    for (std::size_t i = 0; i < 16; i += 4)
        StoreLe32(guid, i, rt::Calls().pfnRandomId());
    guid[7] = static_cast<std::uint8_t>((guid[7] & 0x0F) | 0x40);
    guid[8] = static_cast<std::uint8_t>((guid[8] & 0x3F) | 0x80);
}

}  // namespace

std::int32_t CMediaFormatter::WriteGuidPartitionTable(const SdLayout& layout, std::uint64_t deviceSectors)
{
    constexpr std::size_t kEntryArrayBytes = std::size_t{GPT_EntryCount} * GPT_EntryBytes;
    const std::uint64_t last = deviceSectors - 1;
    const std::uint64_t backupEntries = deviceSectors - GPT_TABLE_SECTORS;
    // The entries then the header: the backup's layout at the card's end, and the primary's in
    // sectors 2 to 33 and 1, from one buffer that holds a header sector and the array.
    rt::Buffer table = AllocateBuffer(SECTOR_SIZE + kEntryArrayBytes);
    if (!table)
        return 0;
    std::memset(table.get(), 0, SECTOR_SIZE + kEntryArrayBytes);
    std::uint8_t* header = table.get();
    std::uint8_t* entries = table.get() + SECTOR_SIZE;
    std::memcpy(entries + GPTE_TypeGuid, kBasicDataType, sizeof kBasicDataType);
    RandomGuid(entries + GPTE_UniqueGuid);
    StoreLe64(entries, GPTE_StartingLba, layout.dwPartitionStart);
    StoreLe64(entries, GPTE_EndingLba, layout.dwPartitionStart + layout.qwPartitionSectors - 1);

    std::memcpy(header + GPT_Signature, "EFI PART", 8);
    StoreLe32(header, GPT_Revision, 0x00010000);
    StoreLe32(header, GPT_HeaderSize, GPT_HeaderBytes);
    StoreLe64(header, GPT_FirstUsableLba, GPT_FirstUsable);
    StoreLe64(header, GPT_LastUsableLba, backupEntries - 1);
    RandomGuid(header + GPT_DiskGuid);
    StoreLe32(header, GPT_NumberOfPartitionEntries, GPT_EntryCount);
    StoreLe32(header, GPT_SizeOfPartitionEntry, GPT_EntryBytes);
    StoreLe32(header, GPT_PartitionEntryArrayCrc32, Crc32(entries, kEntryArrayBytes));
    const auto sealHeader = [&](std::uint64_t at, std::uint64_t other, std::uint64_t entriesAt) {
        StoreLe64(header, GPT_MyLba, at);
        StoreLe64(header, GPT_AlternateLba, other);
        StoreLe64(header, GPT_PartitionEntryLba, entriesAt);
        StoreLe32(header, GPT_HeaderCrc32, 0);
        StoreLe32(header, GPT_HeaderCrc32, Crc32(header, GPT_HeaderBytes));
    };
    constexpr auto kEntrySectors = static_cast<std::int32_t>(GPT_EntrySectors);
    sealHeader(last, 1, backupEntries);
    if (!WriteAll(backupEntries, kEntrySectors, entries) || !WriteAll(last, 1, header))
        return 0;
    sealHeader(1, last, 2);
    if (!WriteAll(1, 1 + kEntrySectors, header))
        return 0;

    // Sector 0: the protective MBR, one entry of type 0xEE over the whole card from sector 1 (as far
    // as 32 bits count), so that a system that knows only the MBR leaves the card alone.
    SdLayout protective = layout;
    protective.dwPartitionStart = 1;
    protective.qwPartitionSectors = last > 0xFFFFFFFFu ? 0xFFFFFFFFu : last;
    protective.bPartitionType = PART_GPT_PROTECTIVE;
    return WriteSdPartition(protective);
}
