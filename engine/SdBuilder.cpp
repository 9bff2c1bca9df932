// SPDX-License-Identifier: GPL-3.0-or-later
// CMediaFormatter: a whole device in the SD layout, its partition entry and its FAT12, FAT16 or FAT32 volume.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/FatFields.h"
#include "engine/LittleEndian.h"
#include "engine/MediaFormatter.h"
#include "engine/Runtime.h"
#include "engine/SdLayout.h"
#include "engine/VolumeText.h"
#include "engine/assets/BootCode.h"

namespace {

// Zeros go to the card from one buffer of this many sectors (1 MiB).
constexpr std::uint32_t kZeroChunkSectors = 2048;

// The CHS form of a sector in a partition entry; past cylinder 1023 the largest address, as every
// LBA-era partition table writes it.
void StoreChs(std::uint8_t* field, std::uint64_t lba, std::uint16_t heads, std::uint16_t sectorsPerTrack)
{
    std::uint64_t cylinder = lba / (static_cast<std::uint64_t>(heads) * sectorsPerTrack);
    std::uint64_t head = (lba / sectorsPerTrack) % heads;
    std::uint64_t sector = lba % sectorsPerTrack + 1;
    if (cylinder > 1023) {
        cylinder = 1023;
        head = heads - 1u;
        sector = sectorsPerTrack;
    }
    field[0] = static_cast<std::uint8_t>(head);
    field[1] = static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    field[2] = static_cast<std::uint8_t>(cylinder);
}

bool HasText(const char* label)
{
    if (label == nullptr)
        return false;
    for (std::size_t i = 0; i < 11 && label[i] != '\0'; ++i) {
        if (label[i] != ' ')
            return true;
    }
    return false;
}

}  // namespace

std::int32_t CMediaFormatter::PrepareSdDisk(std::int32_t fileSystem, const char* label, const char16_t* exFatLabel)
{
    const std::uint64_t sectors = GetDeviceSectors();
    if (sectors == 0)
        return Failed(EngineFailure::NoDeviceSize);
    SdLayout layout;
    if (PlanSdLayout(sectors, fileSystem, &layout) != 1)
        return Failed(SdCardPastFileSystem(sectors, fileSystem) ? EngineFailure::CardTooLarge
                                                                : EngineFailure::CardTooSmall);
    // Before the old table is overwritten: ClearStaleLayout zeroes the starts of the volumes it named.
    if (NoteEarlierVolumes() != 1)
        return 0;
    if ((layout.bGuidTable ? WriteGuidPartitionTable(layout, sectors) : WriteSdPartition(layout)) != 1)
        return 0;
    if (layout.nFileSystem == SD_FS_EXFAT)
        return BuildExFatVolume(layout, exFatLabel);
    return BuildSdFatVolume(layout, label);
}

std::int32_t CMediaFormatter::WriteSdPartition(const SdLayout& layout)
{
    if (ClearPartitionEntries(0, 4) != 1)
        return 0;
    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> sector;
    if (!ReadAll(0, 1, sector.data()))
        return 0;
    std::uint8_t* entry = sector.data() + MBR_Table;
    // A data card: no partition to start from.
    entry[PTE_Status] = 0x00;
    StoreChs(entry + PTE_StartHead, layout.dwPartitionStart, layout.wHeads, layout.wSectorsPerTrack);
    entry[PTE_Type] = layout.bPartitionType;
    StoreChs(entry + PTE_EndHead, std::uint64_t(layout.dwPartitionStart) + layout.qwPartitionSectors - 1, layout.wHeads,
             layout.wSectorsPerTrack);
    StoreLe32(entry, PTE_StartLba, layout.dwPartitionStart);
    StoreLe32(entry, PTE_SizeLba, static_cast<std::uint32_t>(layout.qwPartitionSectors));
    if (!WriteAll(0, 1, sector.data()))
        return 0;
    return WriteMbrBootCode();
}

std::int32_t CMediaFormatter::WriteHeadThenZeros(std::uint64_t lba, std::uint32_t count, const std::uint8_t* head,
                                                 std::size_t headBytes)
{
    const std::uint32_t chunk = std::min(count, kZeroChunkSectors);
    if (chunk == 0)
        return 1;
    const std::size_t chunkBytes = static_cast<std::size_t>(chunk) * SECTOR_SIZE;
    rt::Buffer buffer = AllocateBuffer(chunkBytes);
    if (!buffer)
        return 0;
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t n = std::min(chunk, count - done);
        std::memset(buffer.get(), 0, chunkBytes);
        // The part of head that falls into this chunk.
        const std::size_t at = static_cast<std::size_t>(done) * SECTOR_SIZE;
        if (at < headBytes)
            std::memcpy(buffer.get(), head + at, std::min(headBytes - at, static_cast<std::size_t>(n) * SECTOR_SIZE));
        if (!WriteAll(lba + done, static_cast<std::int32_t>(n), buffer.get()))
            return 0;
        done += n;
    }
    return 1;
}

std::int32_t CMediaFormatter::BuildSdFatVolume(const SdLayout& layout, const char* label)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(layout.nFileSystem);
    const bool fat32 = bits == 32;
    const std::uint32_t start = layout.dwPartitionStart;
    // FAT volumes end below 2^32 sectors (PlanSdLayout).
    const std::uint32_t n = static_cast<std::uint32_t>(layout.qwPartitionSectors);
    const std::uint32_t rsvd = layout.dwReservedSectors;
    const std::uint32_t fatSz = layout.dwFatSectors;
    const std::uint8_t secPerClus = static_cast<std::uint8_t>(layout.dwSectorsPerCluster);
    const bool labelled = HasText(label);

    // The reserved area is written whole: whatever an earlier volume left in it (an old FAT32's
    // backup boot sector, an exFAT's backup boot region) is gone.
    rt::Buffer reserved = AllocateBuffer(static_cast<std::size_t>(rsvd) * SECTOR_SIZE);
    if (!reserved)
        return 0;
    std::memset(reserved.get(), 0, static_cast<std::size_t>(rsvd) * SECTOR_SIZE);
    std::uint8_t* bs = reserved.get();
    const std::uint16_t fatSz16 = fat32 ? 0 : static_cast<std::uint16_t>(fatSz);
    FillCommonBootSector(bs, fat32 ? BS32_BootCode : BS_BootCode, secPerClus, static_cast<std::uint16_t>(rsvd),
                         static_cast<std::uint16_t>(layout.dwRootEntries), fatSz16, layout.wSectorsPerTrack,
                         layout.wHeads, start, n);
    const std::uint32_t serial = rt::Calls().pfnRandomId();
    if (fat32) {
        StoreLe32(bs, BPB_FATSz32, fatSz);
        StoreLe32(bs, BPB_RootClus, 2);
        StoreLe16(bs, BPB_FSInfo, 1);
        StoreLe16(bs, BPB_BkBootSec, 6);
        bs[BS32_DrvNum] = 0x80;
        bs[BS32_BootSig] = 0x29;
        StoreLe32(bs, BS32_VolID, serial);
        CopyLabelField(bs + BS32_VolLab, labelled ? label : "NO NAME");
        std::memcpy(bs + BS32_FilSysType, "FAT32   ", 8);
        std::memcpy(bs + BS32_BootCode, Fat32BootCode.data(), BS32_BootCodeSize);
    } else {
        bs[BS_DrvNum] = 0x80;
        bs[BS_BootSig] = 0x29;
        StoreLe32(bs, BS_VolID, serial);
        CopyLabelField(bs + BS_VolLab, labelled ? label : "NO NAME");
        std::memcpy(bs + BS_FilSysType, bits == 12 ? "FAT12   " : "FAT16   ", 8);
        std::memcpy(bs + BS_BootCode, Fat16DosBootCode.data(), BS_BootCodeSize);
    }
    bs[BS_Signature] = 0x55;
    bs[BS_Signature + 1] = 0xAA;
    if (fat32) {
        // FSInfo at 1, the third boot sector at 2, their backups at 6 to 8, the boot code's
        // continuation at 12: where the design's FAT32 volume keeps them.
        std::uint8_t* fsInfo = bs + SECTOR_SIZE;
        StoreLe32(fsInfo, FSI_LeadSig, 0x41615252);
        StoreLe32(fsInfo, FSI_StrucSig, 0x61417272);
        // Every cluster but the root directory's is free, and the next free one follows it.
        StoreLe32(fsInfo, FSI_Free_Count, layout.dwClusterCount - 1);
        StoreLe32(fsInfo, FSI_Nxt_Free, 3);
        StoreLe32(fsInfo, FSI_TrailSig, 0xAA550000);
        bs[2 * SECTOR_SIZE + BS_Signature] = 0x55;
        bs[2 * SECTOR_SIZE + BS_Signature + 1] = 0xAA;
        std::memcpy(bs + 6 * SECTOR_SIZE, bs, 3 * SECTOR_SIZE);
        std::memcpy(bs + 12 * SECTOR_SIZE, Fat32BootContinuation.data(), SECTOR_SIZE);
    }
    if (!WriteAll(start, static_cast<std::int32_t>(rsvd), reserved.get()))
        return 0;

    // Entry 0 holds the media byte, entry 1 the end-of-chain mark; FAT32's entry 2 ends the root
    // directory's one cluster.
    static constexpr std::uint8_t kFat12Head[] = {0xF8, 0xFF, 0xFF};
    static constexpr std::uint8_t kFat16Head[] = {0xF8, 0xFF, 0xFF, 0xFF};
    static constexpr std::uint8_t kFat32Head[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                                                  0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    const std::uint8_t* head = fat32 ? kFat32Head : bits == 16 ? kFat16Head : kFat12Head;
    const std::size_t headBytes = fat32 ? sizeof kFat32Head : bits == 16 ? sizeof kFat16Head : sizeof kFat12Head;
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        if (WriteHeadThenZeros(start + rsvd + copy * fatSz, fatSz, head, headBytes) != 1)
            return 0;
    }

    // The fixed root directory, or FAT32's root cluster, with the label's entry.
    const std::uint32_t rootSectors = fat32 ? secPerClus : layout.dwRootEntries * DIR_EntrySize / SECTOR_SIZE;
    rt::Buffer root = AllocateBuffer(static_cast<std::size_t>(rootSectors) * SECTOR_SIZE);
    if (!root)
        return 0;
    std::memset(root.get(), 0, static_cast<std::size_t>(rootSectors) * SECTOR_SIZE);
    if (labelled && AddToDirectory(root.get(), 1, label, ATTR_VOLUME_ID, 0, 0) != 1)
        return 0;
    const std::int32_t count = static_cast<std::int32_t>(rootSectors);
    return WriteAll(start + rsvd + 2 * fatSz, count, root.get()) ? 1 : 0;
}
