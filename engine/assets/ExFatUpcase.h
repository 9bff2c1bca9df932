// SPDX-License-Identifier: GPL-3.0-or-later
// exFAT's recommended up-case table, written as it is to every new exFAT volume.
#pragma once

#include <array>
#include <cstdint>

// The compressed table (UTF-16LE units), and the checksum its up-case-table entry carries.
extern const std::array<std::uint8_t, 5836> ExFatUpcaseTable;
inline constexpr std::uint32_t EXFAT_UpcaseTableChecksum = 0xE619D30D;
