// SPDX-License-Identifier: GPL-3.0-or-later
// CWrittenSectors: digests of the written sectors, and the read-back that compares them.
#include "job/WrittenSectors.h"

#include <algorithm>
#include <cstring>

#include "engine/Runtime.h"

namespace {

constexpr std::size_t kSectorBytes = 512;

}  // namespace

std::uint64_t SectorDigest(const std::uint8_t* sector)
{
    // Word-wise multiply-and-rotate: fast enough that the digests cost far less than the writes, and
    // every bit of every word reaches the result.
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < kSectorBytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, sector + i, sizeof word);
        h ^= word + (i << 1);
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

void CWrittenSectors::Clear()
{
    m_entries.clear();
    m_bSettled = true;
}

void CWrittenSectors::Note(std::uint32_t lba, std::int32_t count, const std::uint8_t* data)
{
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t at = lba + static_cast<std::uint32_t>(i);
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
    if (!buffer) return {Outcome::ReadFailed, m_entries.empty() ? 0u : m_entries.front().lba};
    std::size_t i = 0;
    while (i < m_entries.size()) {
        std::size_t run = 1;
        while (i + run < m_entries.size() && run < static_cast<std::size_t>(maxRun) &&
               m_entries[i + run].lba == m_entries[i].lba + run)
            ++run;
        const std::uint32_t lba = m_entries[i].lba;
        const std::int32_t count = static_cast<std::int32_t>(run);
        if (read(lba, count, buffer.get()) != count) return {Outcome::ReadFailed, lba};
        for (std::size_t k = 0; k < run; ++k)
            if (SectorDigest(buffer.get() + k * kSectorBytes) != m_entries[i + k].digest)
                return {Outcome::Differs, m_entries[i + k].lba};
        i += run;
    }
    return {};
}
