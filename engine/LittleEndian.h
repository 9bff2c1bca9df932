// SPDX-License-Identifier: GPL-3.0-or-later
// Little-endian loads and stores of on-media fields at byte offsets of a sector buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Every multi-byte value on the medium (BPB, FSInfo, FAT entries, directory entries, partition
// entries) and on the wire to the card service (card records, UTF-16 paths) is little-endian; these
// helpers are the only way the program touches one, so the host's byte order never leaks onto a card.
// Standard library only, so that the engine and every other part can include it.
inline std::uint16_t LoadLe16(const std::uint8_t* p, std::size_t offset)
{
    return static_cast<std::uint16_t>(p[offset] | (p[offset + 1] << 8));
}

inline std::uint32_t LoadLe32(const std::uint8_t* p, std::size_t offset)
{
    return static_cast<std::uint32_t>(p[offset]) | (static_cast<std::uint32_t>(p[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(p[offset + 2]) << 16) | (static_cast<std::uint32_t>(p[offset + 3]) << 24);
}

inline void StoreLe16(std::uint8_t* p, std::size_t offset, std::uint16_t value)
{
    p[offset] = static_cast<std::uint8_t>(value);
    p[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void StoreLe32(std::uint8_t* p, std::size_t offset, std::uint32_t value)
{
    p[offset] = static_cast<std::uint8_t>(value);
    p[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    p[offset + 2] = static_cast<std::uint8_t>(value >> 16);
    p[offset + 3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint64_t LoadLe64(const std::uint8_t* p, std::size_t offset)
{
    return static_cast<std::uint64_t>(LoadLe32(p, offset)) | (static_cast<std::uint64_t>(LoadLe32(p, offset + 4)) << 32);
}

inline void StoreLe64(std::uint8_t* p, std::size_t offset, std::uint64_t value)
{
    StoreLe32(p, offset, static_cast<std::uint32_t>(value));
    StoreLe32(p, offset + 4, static_cast<std::uint32_t>(value >> 32));
}
