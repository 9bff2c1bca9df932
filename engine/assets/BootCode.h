// SPDX-License-Identifier: GPL-3.0-or-later
// The boot programs written to a card: the MBR program and the FAT16 and FAT32 volume boot code.
#pragma once

#include <array>
#include <cstdint>

// Master boot record program, sector 0 offsets 0 to 445 (the program itself is shorter; the rest is 0).
extern const std::array<std::uint8_t, 446> MbrBootCode;

// FAT16 boot-sector code, offsets 62 to 509, entered at offset 62 behind the jump EB 3C 90.
extern const std::array<std::uint8_t, 448> Fat16DosBootCode;
extern const std::array<std::uint8_t, 448> Fat16FreeDosBootCode;

// FAT32 boot-sector code, offsets 90 to 509 behind the jump EB 58 90, and the sector it loads
// from relative sector 12 to 0000:8000.
extern const std::array<std::uint8_t, 420> Fat32BootCode;
extern const std::array<std::uint8_t, 512> Fat32BootContinuation;
