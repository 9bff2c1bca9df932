// SPDX-License-Identifier: GPL-3.0-or-later
// Big-endian loads and stores of SCSI command and parameter fields at byte offsets of a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// SCSI puts the most significant byte first (CDB LBA and transfer length, READ CAPACITY data, sense
// information); the initiator in device/ and the translator in platform/ both use these, so the two
// ends of every command agree by construction. Standard library only, as the rest of engine/.
inline std::uint16_t LoadBe16(const std::uint8_t* p, std::size_t offset)
{
    return static_cast<std::uint16_t>((p[offset] << 8) | p[offset + 1]);
}

inline std::uint32_t LoadBe32(const std::uint8_t* p, std::size_t offset)
{
    return (static_cast<std::uint32_t>(p[offset]) << 24) | (static_cast<std::uint32_t>(p[offset + 1]) << 16) |
           (static_cast<std::uint32_t>(p[offset + 2]) << 8) | static_cast<std::uint32_t>(p[offset + 3]);
}

inline void StoreBe16(std::uint8_t* p, std::size_t offset, std::uint16_t value)
{
    p[offset] = static_cast<std::uint8_t>(value >> 8);
    p[offset + 1] = static_cast<std::uint8_t>(value);
}

inline void StoreBe32(std::uint8_t* p, std::size_t offset, std::uint32_t value)
{
    p[offset] = static_cast<std::uint8_t>(value >> 24);
    p[offset + 1] = static_cast<std::uint8_t>(value >> 16);
    p[offset + 2] = static_cast<std::uint8_t>(value >> 8);
    p[offset + 3] = static_cast<std::uint8_t>(value);
}

// The 8-byte fields: the LBA of the 16-byte commands and of UNMAP block descriptors, the Block
// Limits page's MAXIMUM WRITE SAME LENGTH.
inline std::uint64_t LoadBe64(const std::uint8_t* p, std::size_t offset)
{
    return (static_cast<std::uint64_t>(LoadBe32(p, offset)) << 32) | LoadBe32(p, offset + 4);
}

inline void StoreBe64(std::uint8_t* p, std::size_t offset, std::uint64_t value)
{
    StoreBe32(p, offset, static_cast<std::uint32_t>(value >> 32));
    StoreBe32(p, offset + 4, static_cast<std::uint32_t>(value));
}
