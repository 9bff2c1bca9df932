// SPDX-License-Identifier: GPL-3.0-or-later
// Naming what a card holds from its own sectors (an MBR of primary partitions, FAT and exFAT volumes):
// bytes in, a summary out, with no device and no system call, so that any bytes can be fed to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/CardContents.h"

namespace platform {

// The card's bytes as the reading sees them.
struct CardBytes {
    std::uint64_t deviceBytes = 0;
    // Fills out with the bytes at offset; short only where the card ends. False when nothing could be read.
    std::function<bool(std::uint64_t offset, std::size_t bytes, std::vector<std::uint8_t>& out)> read;

    // read, for an offset inside the card only.
    bool Read(std::uint64_t offset, std::size_t bytes, std::vector<std::uint8_t>& out) const;
};

// How much of a volume the reading looks at: its boot sector (and what follows it, up to the largest
// sector size) and the start of its root directory, where a label entry is the first or nearly so.
inline constexpr std::size_t kLayoutBootBytes = 4096;
inline constexpr std::size_t kLayoutRootDirBytes = 16 * 1024;

// True when the card was described from its own sectors: a FAT or exFAT volume on the whole card, or
// an MBR of sane primary partitions (each named when it holds a FAT or exFAT volume; a partition left
// without fsType holds something else, for a fuller probe to name). False for anything else (GPT,
// extended partitions, other file systems, a blank card): this reading cannot vouch for it.
bool ReadCardLayout(const CardBytes& card, CardContents& out);

// The file system starting at offset when it is FAT or exFAT; false otherwise. boot is the start of
// the volume (at least its first sector).
bool NameFatVolume(const CardBytes& card, std::uint64_t offset, const std::vector<std::uint8_t>& boot,
                   std::string& type, std::string& label);
bool NameExfatVolume(const CardBytes& card, std::uint64_t offset, const std::vector<std::uint8_t>& boot,
                     std::string& type, std::string& label);

// The sector ends in 0x55 0xAA, as an MBR and every boot sector do.
bool HasBootSignature(const std::vector<std::uint8_t>& sector);

}  // namespace platform
