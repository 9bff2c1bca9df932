// SPDX-License-Identifier: GPL-3.0-or-later
// Byte offsets of a GUID partition table's header and entries, as UEFI defines them (chapter 5).
#pragma once

#include <cstddef>
#include <cstdint>

// The header, in sector 1 and (the backup) in the device's last sector: 92 bytes, the rest zero.
inline constexpr std::size_t GPT_Signature = 0;                 // "EFI PART" (8 bytes)
inline constexpr std::size_t GPT_Revision = 8;                  // 0x00010000 for 1.0 (DWORD)
inline constexpr std::size_t GPT_HeaderSize = 12;               // 92 (DWORD)
inline constexpr std::size_t GPT_HeaderCrc32 = 16;              // over HeaderSize bytes, this field zero (DWORD)
inline constexpr std::size_t GPT_MyLba = 24;                    // the sector this header is in (QWORD)
inline constexpr std::size_t GPT_AlternateLba = 32;             // the other header's sector (QWORD)
inline constexpr std::size_t GPT_FirstUsableLba = 40;           // (QWORD)
inline constexpr std::size_t GPT_LastUsableLba = 48;            // (QWORD)
inline constexpr std::size_t GPT_DiskGuid = 56;                 // (16 bytes)
inline constexpr std::size_t GPT_PartitionEntryLba = 72;        // first sector of this header's entries (QWORD)
inline constexpr std::size_t GPT_NumberOfPartitionEntries = 80; // (DWORD)
inline constexpr std::size_t GPT_SizeOfPartitionEntry = 84;     // (DWORD)
inline constexpr std::size_t GPT_PartitionEntryArrayCrc32 = 88; // over all entries (DWORD)
inline constexpr std::uint32_t GPT_HeaderBytes = 92;

// One partition entry of the array.
inline constexpr std::size_t GPTE_TypeGuid = 0;                 // (16 bytes, the GUID's mixed-endian form)
inline constexpr std::size_t GPTE_UniqueGuid = 16;              // (16 bytes)
inline constexpr std::size_t GPTE_StartingLba = 32;             // (QWORD)
inline constexpr std::size_t GPTE_EndingLba = 40;               // inclusive (QWORD)
inline constexpr std::size_t GPTE_Attributes = 48;              // (QWORD)
inline constexpr std::size_t GPTE_PartitionName = 56;           // UTF-16LE (72 bytes)

// The array every partitioning tool writes: 128 entries of 128 bytes, 32 sectors.
inline constexpr std::uint32_t GPT_EntryCount = 128;
inline constexpr std::uint32_t GPT_EntryBytes = 128;
inline constexpr std::uint32_t GPT_EntrySectors = GPT_EntryCount * GPT_EntryBytes / 512;
// The primary header and entries take sectors 1 to 33: the first usable sector is 34.
inline constexpr std::uint32_t GPT_FirstUsable = 2 + GPT_EntrySectors;
