// SPDX-License-Identifier: GPL-3.0-or-later
// The card sizes a format can handle, in 512-byte sectors: one set of numbers for the engine, the job,
// the window and the command line.
#pragma once

#include <cstdint>

// The smallest card the FAT16 preparation accepts: below it the first partition is one 60-head
// cylinder of 3717 sectors (or none at all), which the cluster-size table refuses.
inline constexpr std::uint32_t MIN_CARD_SECTORS = 7560;

// The sector-device contract counts sectors in signed 32 bits: 2^31 - 1 sectors, just under 1 TiB.
inline constexpr std::uint32_t MAX_CARD_SECTORS = 0x7FFFFFFF;

// 2^22 sectors = 2 GiB: the largest FAT16 volume with 32 KiB clusters, so the most a start disk's
// partition covers; the rest of a bigger card stays outside every partition.
inline constexpr std::uint32_t START_DISK_SECTOR_LIMIT = 4194304;
