// SPDX-License-Identifier: GPL-3.0-or-later
// CWrittenSectors: what a format wrote, sector by sector, to be read back from the card and compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Each sector is kept as its address and a 64-bit digest of its bytes, so a format that writes a
// large FAT costs 16 bytes a sector here, not a copy of it. A sector written twice is compared with
// what was written last.
class CWrittenSectors {
public:
    void Clear();
    // count sectors of data written at lba (512 bytes each).
    void Note(std::uint64_t lba, std::int32_t count, const std::uint8_t* data);
    // Distinct sectors noted.
    std::size_t Count();

    // NoMemory: the buffer of the read-back was refused, and nothing was read.
    enum class Outcome { Same, Differs, ReadFailed, NoMemory };
    struct Result {
        Outcome outcome = Outcome::Same;
        std::uint64_t lba = 0;  // the first sector that differs, or the first one of the read that failed
    };
    // Reads every noted sector back, in ascending order and in runs of at most maxRun adjacent sectors,
    // through read(lba, count, buffer), which returns the sectors it read, and compares each with what
    // was written. Stops at the first difference or failed read.
    using ReadFunction = std::function<std::int32_t(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer)>;
    Result Compare(const ReadFunction& read, std::int32_t maxRun);

private:
    struct Entry {
        std::uint64_t lba;
        std::uint64_t digest;
    };
    // Sorts by address and keeps the last write of each sector.
    void Settle();

    std::vector<Entry> m_entries;
    bool m_bSettled = true;
};

// The digest a sector is compared by.
std::uint64_t SectorDigest(const std::uint8_t* sector);
