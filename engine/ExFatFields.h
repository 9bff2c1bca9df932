// SPDX-License-Identifier: GPL-3.0-or-later
// Byte offsets of exFAT's on-media records: the main boot sector, the boot checksum and the root directory's entries.
#pragma once

#include <cstddef>
#include <cstdint>

// Partition type of an exFAT volume in an MBR entry (PTE_Type), shared with NTFS.
inline constexpr std::uint8_t PART_EXFAT = 0x07;

// Main (and backup) boot sector, sector 0 (and 12) of the volume.
inline constexpr std::size_t EXBS_JumpBoot = 0;                  // EB 76 90 (3 bytes)
inline constexpr std::size_t EXBS_FileSystemName = 3;            // "EXFAT   " (8 bytes)
inline constexpr std::size_t EXBS_FileSystemNameSize = 8;
inline constexpr std::size_t EXBS_MustBeZero = 11;               // where a FAT BPB would be (53 bytes)
inline constexpr std::size_t EXBS_MustBeZeroSize = 53;
inline constexpr std::size_t EXBS_PartitionOffset = 64;          // device sector of the volume's start (QWORD)
inline constexpr std::size_t EXBS_VolumeLength = 72;             // sectors of the volume (QWORD)
inline constexpr std::size_t EXBS_FatOffset = 80;                // first sector of the FAT, from the volume's start (DWORD)
inline constexpr std::size_t EXBS_FatLength = 84;                // sectors of one FAT (DWORD)
inline constexpr std::size_t EXBS_ClusterHeapOffset = 88;        // first sector of cluster 2, from the volume's start (DWORD)
inline constexpr std::size_t EXBS_ClusterCount = 92;             // clusters of the heap (DWORD)
inline constexpr std::size_t EXBS_FirstClusterOfRootDirectory = 96;  // (DWORD)
inline constexpr std::size_t EXBS_VolumeSerialNumber = 100;      // (DWORD)
inline constexpr std::size_t EXBS_FileSystemRevision = 104;      // minor, major: 0x0100 for 1.00 (WORD)
inline constexpr std::size_t EXBS_VolumeFlags = 106;             // ActiveFat, VolumeDirty, MediaFailure (WORD)
inline constexpr std::size_t EXBS_BytesPerSectorShift = 108;     // log2 of the sector size, 9 to 12 (BYTE)
inline constexpr std::size_t EXBS_SectorsPerClusterShift = 109;  // log2 of the sectors per cluster (BYTE)
inline constexpr std::size_t EXBS_NumberOfFats = 110;            // 1, or 2 for TexFAT (BYTE)
inline constexpr std::size_t EXBS_DriveSelect = 111;             // 0x80 (BYTE)
inline constexpr std::size_t EXBS_PercentInUse = 112;            // of the heap's clusters, 0xFF unknown (BYTE)
inline constexpr std::size_t EXBS_Reserved = 113;                // (7 bytes)
inline constexpr std::size_t EXBS_BootCode = 120;                // (390 bytes)
inline constexpr std::size_t EXBS_BootCodeSize = 390;
inline constexpr std::size_t EXBS_BootSignature = 510;           // 0x55, 0xAA

// The boot region: the boot sector, eight extended boot sectors, the OEM parameters, a reserved
// sector and the checksum sector; the backup region follows it at sector 12.
inline constexpr std::uint32_t EXFAT_BootRegionSectors = 12;
inline constexpr std::uint32_t EXFAT_ExtendedBootSectors = 8;
inline constexpr std::uint32_t EXFAT_ChecksumSector = 11;        // repeats the DWORD checksum of sectors 0-10
inline constexpr std::uint32_t EXFAT_BackupBootRegion = 12;
// Last four bytes of each extended boot sector.
inline constexpr std::uint32_t EXFAT_ExtendedBootSignature = 0xAA550000;

// FAT entries (DWORD each).
inline constexpr std::uint32_t EXFAT_MediaEntry = 0xFFFFFFF8;    // FAT[0]
inline constexpr std::uint32_t EXFAT_EndOfChain = 0xFFFFFFFF;    // FAT[1], and the last cluster of a chain

// Directory entries: 32 bytes, the first byte the entry type.
inline constexpr std::size_t EXDIR_EntrySize = 32;
inline constexpr std::size_t EXDIR_EntryType = 0;                // (BYTE)
inline constexpr std::uint8_t EXDIR_TypeEndOfDirectory = 0x00;
inline constexpr std::uint8_t EXDIR_TypeAllocationBitmap = 0x81;
inline constexpr std::uint8_t EXDIR_TypeUpcaseTable = 0x82;
inline constexpr std::uint8_t EXDIR_TypeVolumeLabel = 0x83;
inline constexpr std::uint8_t EXDIR_TypeFile = 0x85;
inline constexpr std::uint8_t EXDIR_TypeVolumeGuid = 0xA0;
inline constexpr std::uint8_t EXDIR_TypeStreamExtension = 0xC0;
inline constexpr std::uint8_t EXDIR_TypeFileName = 0xC1;

// Volume-label entry (0x83).
inline constexpr std::size_t EXDIR_CharacterCount = 1;           // UTF-16 units of the label, 0 to 11 (BYTE)
inline constexpr std::size_t EXDIR_VolumeLabel = 2;              // UTF-16LE (22 bytes)
inline constexpr std::size_t EXDIR_VolumeLabelChars = 11;

// Allocation-bitmap entry (0x81) and up-case-table entry (0x82).
inline constexpr std::size_t EXDIR_BitmapFlags = 1;              // bit 0: which FAT the bitmap belongs to (BYTE)
inline constexpr std::size_t EXDIR_TableChecksum = 4;            // of the up-case table (DWORD)
inline constexpr std::size_t EXDIR_FirstCluster = 20;            // (DWORD)
inline constexpr std::size_t EXDIR_DataLength = 24;              // bytes (QWORD)
