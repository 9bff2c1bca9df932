// SPDX-License-Identifier: GPL-3.0-or-later
// CWrittenSectors: digests of the written sectors, and the read-back that compares them.
#include "job/WrittenSectors.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/Runtime.h"

namespace {

constexpr std::size_t kSectorBytes = 512;

std::uint64_t HashSector(const std::uint8_t* sector)
{
    // Four lanes over every fourth word, each word taken in by one multiply-rotate-multiply round, the
    // lanes merged and the result avalanched, with the round and the constants of the published
    // xxHash64 design. A few operations per word and no lane waiting on another: the
    // read-back digests every sector it wrote twice, and under emulation every operation counts.
    constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
    constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
    constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
    constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
    const auto round = [](std::uint64_t lane, std::uint64_t word) {
        return std::rotl(lane + word * kPrime2, 31) * kPrime1;
    };
    std::uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    for (std::size_t i = 0; i < kSectorBytes; i += 32) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, sector + i + 8 * lane, sizeof word);
            lanes[lane] = round(lanes[lane], word);
        }
    }
    std::uint64_t h = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) + std::rotl(lanes[3], 18);
    for (const std::uint64_t lane : lanes) h = (h ^ round(0, lane)) * kPrime1 + kPrime4;
    h += kSectorBytes;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    return h ^ (h >> 32);
}

bool IsZeroSector(const std::uint8_t* sector)
{
    // A word at a time, leaving at the first block that holds anything.
    for (std::size_t i = 0; i < kSectorBytes; i += 64) {
        std::uint64_t any = 0;
        for (std::size_t k = 0; k < 64; k += 8) {
            std::uint64_t word;
            std::memcpy(&word, sector + i + k, sizeof word);
            any |= word;
        }
        if (any != 0) return false;
    }
    return true;
}

}  // namespace

std::uint64_t SectorDigest(const std::uint8_t* sector)
{
    // Most of what a format writes, and so reads back, is zeros (the FATs past their first sector,
    // the wiped areas): a scan tells such a sector for a fraction of the rounds, and its digest is the
    // one the rounds give a sector of zeros, computed once.
    static const std::uint64_t kZeroDigest = [] {
        const std::uint8_t zeros[kSectorBytes] = {};
        return HashSector(zeros);
    }();
    return IsZeroSector(sector) ? kZeroDigest : HashSector(sector);
}

void CWrittenSectors::Clear()
{
    m_entries.clear();
    m_bSettled = true;
}

void CWrittenSectors::Note(std::uint64_t lba, std::int32_t count, const std::uint8_t* data)
{
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint64_t at = lba + static_cast<std::uint64_t>(i);
        if (m_bSettled && !m_entries.empty() && m_entries.back().lba >= at) m_bSettled = false;
        m_entries.push_back({at, SectorDigest(data + static_cast<std::size_t>(i) * kSectorBytes)});
    }
}

void CWrittenSectors::Settle()
{
    if (m_bSettled) return;
    // Stable: of the entries of one sector, the last one noted stays last.
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.lba < b.lba; });
    std::vector<Entry> last;
    last.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (i + 1 == m_entries.size() || m_entries[i + 1].lba != m_entries[i].lba) last.push_back(m_entries[i]);
    m_entries.swap(last);
    m_bSettled = true;
}

std::size_t CWrittenSectors::Count()
{
    Settle();
    return m_entries.size();
}

CWrittenSectors::Result CWrittenSectors::Compare(const ReadFunction& read, std::int32_t maxRun)
{
    Settle();
    if (maxRun < 1) maxRun = 1;
    // Page-aligned like every other transfer buffer, so the read-back is not bounced by the kernel.
    const rt::Buffer buffer = rt::Allocate(static_cast<std::size_t>(maxRun) * kSectorBytes);
    if (!buffer) return {Outcome::NoMemory, 0};
    std::size_t i = 0;
    while (i < m_entries.size()) {
        std::size_t run = 1;
        while (i + run < m_entries.size() && run < static_cast<std::size_t>(maxRun) &&
               m_entries[i + run].lba == m_entries[i].lba + run)
            ++run;
        const std::uint64_t lba = m_entries[i].lba;
        const std::int32_t count = static_cast<std::int32_t>(run);
        if (read(lba, count, buffer.get()) != count) return {Outcome::ReadFailed, lba};
        for (std::size_t k = 0; k < run; ++k)
            if (SectorDigest(buffer.get() + k * kSectorBytes) != m_entries[i + k].digest)
                return {Outcome::Differs, m_entries[i + k].lba};
        i += run;
    }
    return {};
}
