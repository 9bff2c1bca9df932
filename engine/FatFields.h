// SPDX-License-Identifier: GPL-3.0-or-later
// Byte offsets of the on-media records the engine writes: MBR, partition entry, FAT boot sectors, FSInfo, directory entry.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t SECTOR_SIZE = 512;  // the engine's only sector size; never asked of a device

// Master boot record (device sector 0).
inline constexpr std::size_t MBR_BootCode = 0;      // boot program (446 bytes)
inline constexpr std::size_t MBR_BootCodeSize = 446;
inline constexpr std::size_t MBR_DiskId = 440;      // disk identifier (DWORD), then a WORD of zero
inline constexpr std::size_t MBR_Table = 446;       // four partition entries of 16 bytes
inline constexpr std::size_t MBR_EntrySize = 16;
inline constexpr std::size_t MBR_Signature = 510;   // 0x55, 0xAA

// Partition entry, relative to its first byte.
inline constexpr std::size_t PTE_Status = 0;        // 0x80 active (BYTE)
inline constexpr std::size_t PTE_StartHead = 1;     // (BYTE)
inline constexpr std::size_t PTE_StartSector = 2;   // sector bits 0-5, cylinder bits 8-9 in 6-7 (BYTE)
inline constexpr std::size_t PTE_StartCyl = 3;      // cylinder bits 0-7 (BYTE)
inline constexpr std::size_t PTE_Type = 4;          // partition type (BYTE)
inline constexpr std::size_t PTE_EndHead = 5;       // (BYTE)
inline constexpr std::size_t PTE_EndSector = 6;     // as PTE_StartSector (BYTE)
inline constexpr std::size_t PTE_EndCyl = 7;        // (BYTE)
inline constexpr std::size_t PTE_StartLba = 8;      // first device sector (DWORD)
inline constexpr std::size_t PTE_SizeLba = 12;      // sectors (DWORD)

// Partition types (PTE_Type) of FAT volumes.
inline constexpr std::uint8_t PART_FAT12 = 0x01;        // FAT12, CHS addressed
inline constexpr std::uint8_t PART_FAT16_SMALL = 0x04;  // FAT16 of fewer than 65536 sectors, CHS addressed
inline constexpr std::uint8_t PART_FAT16 = 0x06;        // FAT16, CHS addressed
inline constexpr std::uint8_t PART_FAT32 = 0x0B;        // FAT32, CHS addressed
inline constexpr std::uint8_t PART_FAT32_LBA = 0x0C;    // FAT32, LBA addressed
inline constexpr std::uint8_t PART_FAT16_LBA = 0x0E;    // FAT16, LBA addressed
inline constexpr std::uint8_t PART_HIDDEN = 0x10;       // added to a type by boot managers to hide it
// Partition types of entries that hold no volume of their own.
inline constexpr std::uint8_t PART_EMPTY = 0x00;              // an unused entry
inline constexpr std::uint8_t PART_EXTENDED = 0x05;           // a chain of extended boot records, CHS addressed
inline constexpr std::uint8_t PART_EXTENDED_LBA = 0x0F;       // the same, LBA addressed
inline constexpr std::uint8_t PART_EXTENDED_LINUX = 0x85;     // the same, as Linux tools write it
inline constexpr std::uint8_t PART_GPT_PROTECTIVE = 0xEE;     // the whole disk, for a GUID partition table
// PTE_Status: 0x80 active, 0x00 not; the other bits are never set.
inline constexpr std::uint8_t PTE_StatusActive = 0x80;

// Boot sector, common part (FAT16 and FAT32).
inline constexpr std::size_t BS_jmpBoot = 0;        // jump to the boot code (3 bytes)
inline constexpr std::size_t BS_OEMName = 3;        // OEM name text (8 bytes)
inline constexpr std::size_t BPB_BytsPerSec = 11;   // bytes per sector (WORD)
inline constexpr std::size_t BPB_SecPerClus = 13;   // sectors per cluster (BYTE)
inline constexpr std::size_t BPB_RsvdSecCnt = 14;   // reserved sectors, boot sector included (WORD)
inline constexpr std::size_t BPB_NumFATs = 16;      // FAT copies (BYTE)
inline constexpr std::size_t BPB_RootEntCnt = 17;   // fixed root directory entries (WORD)
inline constexpr std::size_t BPB_TotSec16 = 19;     // volume sectors below 65536, else 0 (WORD)
inline constexpr std::size_t BPB_Media = 21;        // media descriptor (BYTE)
inline constexpr std::size_t BPB_FATSz16 = 22;      // sectors of one FAT16 FAT, 0 on FAT32 (WORD)
inline constexpr std::size_t BPB_SecPerTrk = 24;    // sectors per track (WORD)
inline constexpr std::size_t BPB_NumHeads = 26;     // heads (WORD)
inline constexpr std::size_t BPB_HiddSec = 28;      // sectors in front of the volume (DWORD)
inline constexpr std::size_t BPB_TotSec32 = 32;     // volume sectors from 65536 on, else 0 (DWORD)

// Boot sector, FAT16 tail.
inline constexpr std::size_t BS_DrvNum = 36;        // BIOS drive number (BYTE)
inline constexpr std::size_t BS_Reserved1 = 37;     // (BYTE)
inline constexpr std::size_t BS_BootSig = 38;       // 0x29 (BYTE)
inline constexpr std::size_t BS_VolID = 39;         // volume serial number (DWORD)
inline constexpr std::size_t BS_VolLab = 43;        // label, space filled (11 bytes)
inline constexpr std::size_t BS_FilSysType = 54;    // "FAT16   " (8 bytes)
inline constexpr std::size_t BS_BootCode = 62;      // boot program (448 bytes)
inline constexpr std::size_t BS_BootCodeSize = 448;
inline constexpr std::size_t BS_Signature = 510;    // 0x55, 0xAA
inline constexpr std::size_t BS_VolLabSize = 11;    // of BS_VolLab and BS32_VolLab

// Values of the boot sector's fields.
inline constexpr std::uint8_t BS_JmpShort = 0xEB;       // BS_jmpBoot[0]: jmp short, then a nop
inline constexpr std::uint8_t BS_JmpNear = 0xE9;        // BS_jmpBoot[0]: jmp near
inline constexpr std::uint8_t BOOT_Signature0 = 0x55;   // at MBR_Signature and BS_Signature
inline constexpr std::uint8_t BOOT_Signature1 = 0xAA;   // the byte after it
inline constexpr std::uint8_t MEDIA_Removable = 0xF0;   // BPB_Media of a removable medium
inline constexpr std::uint8_t MEDIA_Fixed = 0xF8;       // BPB_Media of a fixed one; 0xF9 to 0xFF are old floppies

// Boot sector, FAT32 tail.
inline constexpr std::size_t BPB_FATSz32 = 36;      // sectors of one FAT (DWORD)
inline constexpr std::size_t BPB_ExtFlags = 40;     // active FAT / mirroring (WORD)
inline constexpr std::size_t BPB_FSVer = 42;        // version 0.0 (WORD)
inline constexpr std::size_t BPB_RootClus = 44;     // first cluster of the root directory (DWORD)
inline constexpr std::size_t BPB_FSInfo = 48;       // sector of FSInfo (WORD)
inline constexpr std::size_t BPB_BkBootSec = 50;    // sector of the backup boot sector (WORD)
inline constexpr std::size_t BPB_Reserved = 52;     // (12 bytes)
inline constexpr std::size_t BS32_DrvNum = 64;      // BIOS drive number (BYTE)
inline constexpr std::size_t BS32_Reserved1 = 65;   // (BYTE)
inline constexpr std::size_t BS32_BootSig = 66;     // 0x29 (BYTE)
inline constexpr std::size_t BS32_VolID = 67;       // volume serial number (DWORD)
inline constexpr std::size_t BS32_VolLab = 71;      // label, space filled (11 bytes)
inline constexpr std::size_t BS32_FilSysType = 82;  // "FAT32   " (8 bytes)
inline constexpr std::size_t BS32_BootCode = 90;    // boot program (420 bytes)
inline constexpr std::size_t BS32_BootCodeSize = 420;

// FSInfo sector.
inline constexpr std::size_t FSI_LeadSig = 0;       // 0x41615252 "RRaA" (DWORD)
inline constexpr std::size_t FSI_StrucSig = 484;    // 0x61417272 "rrAa" (DWORD)
inline constexpr std::size_t FSI_Free_Count = 488;  // free clusters, 0xFFFFFFFF unknown (DWORD)
inline constexpr std::size_t FSI_Nxt_Free = 492;    // hint for the next free cluster (DWORD)
inline constexpr std::size_t FSI_TrailSig = 508;    // 0xAA550000 (DWORD)

// Directory entry (32 bytes).
inline constexpr std::size_t DIR_EntrySize = 32;
inline constexpr std::size_t DIR_Name = 0;          // 8.3 name (11 bytes)
inline constexpr std::size_t DIR_Attr = 11;         // attributes (BYTE)
inline constexpr std::size_t DIR_NTRes = 12;        // lower-case flags (BYTE)
inline constexpr std::size_t DIR_CrtTimeTenth = 13; // (BYTE)
inline constexpr std::size_t DIR_CrtTime = 14;      // (WORD)
inline constexpr std::size_t DIR_CrtDate = 16;      // (WORD)
inline constexpr std::size_t DIR_LstAccDate = 18;   // (WORD)
inline constexpr std::size_t DIR_FstClusHI = 20;    // (WORD)
inline constexpr std::size_t DIR_WrtTime = 22;      // (WORD)
inline constexpr std::size_t DIR_WrtDate = 24;      // (WORD)
inline constexpr std::size_t DIR_FstClusLO = 26;    // (WORD)
inline constexpr std::size_t DIR_FileSize = 28;     // (DWORD)

// First bytes of DIR_Name that are no name.
inline constexpr std::uint8_t DIR_NameEnd = 0x00;       // this entry and all after it are free
inline constexpr std::uint8_t DIR_NameFree = 0xE5;      // a deleted entry

// Directory entry attributes (DIR_Attr).
inline constexpr std::uint8_t ATTR_READ_ONLY = 0x01;
inline constexpr std::uint8_t ATTR_HIDDEN = 0x02;
inline constexpr std::uint8_t ATTR_SYSTEM = 0x04;
inline constexpr std::uint8_t ATTR_VOLUME_ID = 0x08;    // the volume label; no data, no cluster
inline constexpr std::uint8_t ATTR_DIRECTORY = 0x10;
inline constexpr std::uint8_t ATTR_ARCHIVE = 0x20;
// All of read-only, hidden, system and volume id: a piece of a long name, not an 8.3 entry.
inline constexpr std::uint8_t ATTR_LONG_NAME = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_VOLUME_ID;

// Lower-case flags (DIR_NTRes): the base name or the extension shows in lower case.
inline constexpr std::uint8_t NTRES_LOWER_BASE = 0x08;
inline constexpr std::uint8_t NTRES_LOWER_EXT = 0x10;
