// SPDX-License-Identifier: GPL-3.0-or-later
// CMediaFormatter: writes an MBR and a FAT16 or FAT32 volume over a 512-byte sector device and places files on FAT16.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ClusterRun.h"
#include "engine/EngineFailure.h"
#include "engine/Runtime.h"

struct SdLayout;

// One row of a cluster-size table: the largest volume (sectors) it covers, then the sectors per
// cluster for it (0 = refused). Five bytes with no gap, DiskSize little-endian, as the rows are kept.
struct ClusterSizeRow {
    std::uint8_t DiskSize[4];
    std::uint8_t SecPerClusVal;
};
static_assert(sizeof(ClusterSizeRow) == 5, "cluster-size rows are five bytes without padding");

// Which boot program BuildFat16Volume puts into the boot sector.
inline constexpr std::int32_t BOOT_TYPE_DOS = 0;      // MS-DOS style system disk loader
inline constexpr std::int32_t BOOT_TYPE_FREEDOS = 1;  // FreeDOS kernel loader

// Sectors per track of the geometry a whole-device format gives the card: its partition starts on
// the second track, at sector 63.
inline constexpr std::uint16_t CARD_SECTORS_PER_TRACK = 63;

class CMediaFormatter {
public:
    CMediaFormatter() {}  // leaves m_BootSector undefined, as the record is only valid once built or loaded
    virtual ~CMediaFormatter();

    // The sector device, supplied by the derived class. Counts are sectors of 512 bytes; a result
    // below the count asked for is a failure of the calling operation.
    virtual std::int32_t GetSectorCount() = 0;
    virtual std::int32_t ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer) = 0;
    virtual std::int32_t WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer) = 0;
    // The device's sectors without the signed 32-bit limit of GetSectorCount, for the SD layout,
    // which formats cards up to 2^32 - 1 sectors; 0 when unknown. By default GetSectorCount's
    // answer (a device that can say more overrides it).
    virtual std::uint64_t GetDeviceSectors();
    // The sector operations with 64-bit addresses, for the SD layout of cards of 2^32 sectors and
    // more. By default the 32-bit ones, which is all a device below 2^32 sectors needs; a transfer
    // that reaches past sector 2^32 - 1 then moves nothing. A device that can address more overrides
    // both.
    virtual std::int32_t ReadSectors64(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer);
    virtual std::int32_t WriteSectors64(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer);

    // Why the first operation that returned 0 since the last TakeFailure gave up; None when none did.
    EngineFailure LastFailure() const { return m_failure; }
    // LastFailure, and the formatter starts afresh for the next operation.
    EngineFailure TakeFailure();

    // Geometry of the FAT16 volume whose boot sector m_BootSector holds (volume-relative sectors).
    std::uint32_t RootDirSectors() const;
    std::uint32_t FirstDataSector() const;
    std::uint32_t ClusterToSector(std::uint32_t cluster, std::uint32_t firstDataSector) const;
    std::uint32_t BytesPerCluster() const;

    static void ComputeFatSize(std::uint32_t DskSize, std::uint16_t RootEntCnt, std::uint16_t BytsPerSec,
                               std::uint16_t RsvdSecCnt, std::uint8_t SecPerClus, std::uint8_t NumFATs,
                               std::uint8_t FATType, std::uint16_t* pFATSz16, std::uint32_t* pFATSz32);

    static const ClusterSizeRow Fat16ClusterTable[9];
    static const ClusterSizeRow Fat32ClusterTable[6];
    // Sectors per cluster for a volume of the given size, 0 when the table refuses it.
    static std::uint8_t LookupSecPerClus(const ClusterSizeRow* table, std::size_t rows, std::uint32_t sectors);

    // Master boot record (device sector 0).
    std::int32_t ClearPartitionEntries(std::int8_t first, std::int8_t count);
    std::int32_t WritePartitionEntry(std::int8_t index, std::uint8_t active, std::uint32_t totalSectors,
                                     std::uint16_t sectorsPerTrack, std::uint16_t heads, std::uint8_t type,
                                     std::uint32_t size);
    std::int32_t WriteMbrBootCode();
    // Zeroes what lies outside the volume but where other systems look for a layout: the sectors
    // between the MBR and the first partition (of a gap wider than 4 MiB, the parts ClearGap names),
    // and the last 33 sectors of the device (a GUID table's backup). Meant for a freshly prepared
    // disk, before files are placed: the last sectors may be free clusters of its volume. 1 on success.
    std::int32_t ClearStaleLayout();

    // FAT16 volume over the whole device (at most 4194304 sectors of it).
    std::int32_t PrepareFat16Disk(const char* label, std::int32_t bootType);
    // Data clusters of the volume PrepareFat16Disk makes on a device of deviceSectors, and the bytes
    // of one cluster; 0 (and 0 bytes) when it would refuse the device. Files placed on the fresh
    // volume get whole clusters from these.
    static std::uint32_t Fat16DiskClusters(std::uint32_t deviceSectors, std::uint32_t* clusterBytes);
    std::int32_t BuildFat16Volume(const char* label, std::uint16_t sectorsPerTrack, std::uint16_t heads,
                                  std::int8_t partitionIndex, std::int32_t bootType);

    // FAT32 volume over the whole device.
    std::int32_t PrepareFat32Disk(const char* label);
    std::int32_t BuildFat32Volume(const char* label, std::uint16_t sectorsPerTrack, std::uint16_t heads,
                                  std::int8_t partitionIndex);

    // The SD Association's layout over the whole device (engine/SdLayout.h): fileSystem is one of
    // SD_FS_AUTO (the file system the card's capacity gets), SD_FS_FAT12, SD_FS_FAT16, SD_FS_FAT32 or
    // SD_FS_EXFAT. A FAT volume takes the label's bytes (at most 11, as the OEM code page has them)
    // and gets a label entry when the label holds more than blanks; exFAT takes exFatLabel, UTF-16, at
    // most 11 units up to its first zero. Either may be null for no label. 1 on success, 0 when the
    // file system cannot hold the device (nothing is written then) or a transfer fails.
    std::int32_t PrepareSdDisk(std::int32_t fileSystem, const char* label, const char16_t* exFatLabel);

    // Files and the volume label in the root directory.
    std::int32_t LocateVolume(std::int8_t partitionIndex, std::uint32_t* startOut);
    ClusterRun* AllocateClusterRuns(const std::uint8_t* fat, std::uint16_t fatSectors, std::int32_t fileSize);
    static void LinkClusterRuns(std::uint8_t* fat, const ClusterRun* runs);
    static std::int32_t AddDirectoryEntry(std::uint8_t* directory, std::uint16_t entryCount, const char* name,
                                          std::uint8_t attribute, std::uint16_t firstCluster,
                                          std::uint32_t fileSize);
    std::int32_t CopyFileToRoot(std::int8_t partitionIndex, const char* path, std::uint8_t attribute);
    std::int32_t WriteVolumeLabel(const char* label);

protected:
    // For the operations: notes why (unless an earlier cause is noted) and returns the failed result 0,
    // so that every failure point is one line, "return Failed(EngineFailure::CardTooSmall);".
    std::int32_t Failed(EngineFailure why);
    // ReadSectors64 and WriteSectors64 that note a transfer of fewer sectors than count: true when
    // all moved.
    bool ReadAll(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer);
    bool WriteAll(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer);
    // rt::Allocate that notes memory refused.
    rt::Buffer AllocateBuffer(std::size_t bytes);
    // The device's sector count in *sectors, or false with the cause noted (none, or past 2^31 - 1).
    bool DeviceSectors(std::uint32_t* sectors);

    // The FAT16 boot sector in its on-media layout (offsets in engine/FatFields.h); written to the
    // card as it is, so it starts on a page (rt::kTransferAlignment).
    alignas(4096) std::array<std::uint8_t, 512> m_BootSector;

private:
    std::int32_t ReadSectorZero(std::uint8_t* sector);
    // ClearStaleLayout on a card whose sector 0 is a GUID table's protective MBR: zeroes the sectors
    // between the primary entries and the first partition.
    std::int32_t ClearGuidTableGap(std::uint64_t deviceSectors);
    // Zeroes what an earlier layout left in sectors first to end - 1, which lie outside the new
    // layout's partition: the whole of them where they end within the first 4 MiB, else what the
    // probes of other systems can reach (PartitionTable.cpp says which). 1 on success.
    std::int32_t ClearGap(std::uint64_t first, std::uint64_t end);
    // Reads where the volumes of the partition table the card holds begin (its MBR entries, or the
    // entries of its primary GUID table) into m_earlierStarts, for ClearGap; before the new layout's
    // first write. 1 on success, also when sector 0 holds no table.
    std::int32_t NoteEarlierVolumes();
    std::vector<std::uint64_t> m_earlierStarts;
    // The one partition of a whole-device format: entries cleared, entry 0 of type over n sectors
    // from the first track on, and the MBR boot code. 1 for success, 0 for failure.
    std::int32_t WriteWholeDevicePartition(std::uint32_t n, std::uint16_t heads, std::uint8_t type);
    // Start and size (sectors) of partition entry partitionIndex as sector 0 holds it now.
    std::int32_t ReadPartitionExtent(std::int8_t partitionIndex, std::uint32_t* start, std::uint32_t* sectors);
    // The boot-sector fields FAT16 and FAT32 share, from the jump to BPB_TotSec32: two FATs, media
    // 0xF8, the jump going to bootCode (the offset where the boot program starts).
    static void FillCommonBootSector(std::uint8_t* bs, std::size_t bootCode, std::uint8_t secPerClus,
                                     std::uint16_t reservedSectors, std::uint16_t rootEntries, std::uint16_t fatSz16,
                                     std::uint16_t sectorsPerTrack, std::uint16_t heads, std::uint32_t start,
                                     std::uint32_t n);
    // Reads sector 0 and the volume's boot sector into bootSector; returns 16 or 32 for a usable
    // FAT16 or (when allowed) FAT32 volume, 0 otherwise. One read of each, never repeated.
    std::int32_t FindVolume(std::int8_t partitionIndex, bool allowFat32, std::uint8_t* bootSector, std::uint32_t* start);
    std::int32_t PutLabelIntoRoot(std::int8_t partitionIndex, const char* label);
    // AddDirectoryEntry that notes why it refused (no free entry, a name that names nothing).
    std::int32_t AddToDirectory(std::uint8_t* directory, std::uint16_t entryCount, const char* name,
                                std::uint8_t attribute, std::uint16_t firstCluster, std::uint32_t fileSize);

    EngineFailure m_failure = EngineFailure::None;

    // The SD layout's parts: the MBR with its one entry, the FAT12/16/32 volume, the exFAT volume.
    std::int32_t WriteSdPartition(const SdLayout& layout);
    // The protective MBR and both GUID partition tables of a card of 2^32 sectors or more, with the
    // one basic-data partition of layout; the card has deviceSectors.
    std::int32_t WriteGuidPartitionTable(const SdLayout& layout, std::uint64_t deviceSectors);
    std::int32_t BuildSdFatVolume(const SdLayout& layout, const char* label);
    std::int32_t BuildExFatVolume(const SdLayout& layout, const char16_t* label);
    // Writes count sectors from lba: the first headBytes bytes from head, zeros after them.
    std::int32_t WriteHeadThenZeros(std::uint64_t lba, std::uint32_t count, const std::uint8_t* head,
                                    std::size_t headBytes);
};
