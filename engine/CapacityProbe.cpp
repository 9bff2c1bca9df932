// SPDX-License-Identifier: GPL-3.0-or-later
// CCapacityProbe: signatures spread over the reported capacity, read back, then the first bad sector found.
#include "engine/CapacityProbe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "engine/LittleEndian.h"

namespace {

using Sector = std::array<std::uint8_t, 512>;

// Signature layout: the magic, the run's value, the sector's own address and its complement, then
// bytes derived from both, so that a sector of one run, or a sector moved to another address,
// never reads as this one.
constexpr std::uint8_t kMagic[8] = {'C', 'A', 'P', 'P', 'R', 'O', 'B', 'E'};
constexpr std::size_t SIG_Magic = 0;      // 8 bytes
constexpr std::size_t SIG_RunValue = 8;   // QWORD, little-endian
constexpr std::size_t SIG_Lba = 16;       // DWORD
constexpr std::size_t SIG_NotLba = 20;    // DWORD, ~lba
constexpr std::size_t SIG_Stream = 24;    // to the end of the sector

// A large card gets at least this many probes spread over it, and at most twice as many and its last sector.
constexpr std::uint32_t kMinGridProbes = 64;
constexpr std::uint32_t kMaxGridProbes = 2 * kMinGridProbes + 1;

void StoreLe64(std::uint8_t* p, std::size_t offset, std::uint64_t value)
{
    StoreLe32(p, offset, static_cast<std::uint32_t>(value));
    StoreLe32(p, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

std::uint64_t LoadLe64(const std::uint8_t* p, std::size_t offset)
{
    return LoadLe32(p, offset) | (static_cast<std::uint64_t>(LoadLe32(p, offset + 4)) << 32);
}

// The search ends in one run of sectors only where a command takes this many: below it the
// halving costs as few commands. The run is kept to 128 KiB: on a slow reader (USB 2.0 moves about
// 30 MB/s) a longer one costs more than the halving steps it saves.
constexpr std::uint32_t kShortestSearchRun = 16;
constexpr std::uint32_t kLongestSearchRun = 256;

// Steps counted for finding where a card wraps: one per prime factor of a 32-bit distance at most.
constexpr std::uint32_t kWrapSteps = 32;

std::uint32_t Log2Ceil(std::uint32_t value)
{
    std::uint32_t bits = 0;
    while (bits < 32 && (std::uint64_t{1} << bits) < value) ++bits;
    return bits;
}

}  // namespace

CCapacityProbe::CCapacityProbe() = default;
CCapacityProbe::~CCapacityProbe() = default;

std::vector<std::uint32_t> CCapacityProbe::GridPositions(std::uint32_t sectors)
{
    std::vector<std::uint32_t> grid;
    if (sectors == 0) return grid;
    std::uint64_t stride = 1;
    while (sectors / (stride * 2) >= kMinGridProbes) stride *= 2;
    for (std::uint64_t at = 0; at < sectors; at += stride) grid.push_back(static_cast<std::uint32_t>(at));
    if (grid.back() != sectors - 1) grid.push_back(sectors - 1);
    return grid;
}

namespace {

// xorshift64* seeded from the run and the address; never zero, so the stream never sticks.
struct SignatureStream {
    std::uint64_t state;
    SignatureStream(std::uint64_t runValue, std::uint32_t lba)
        : state(runValue ^ (std::uint64_t{lba} * 0x9E3779B97F4A7C15ull) ^ 0xD1B54A32D192ED03ull)
    {
        if (state == 0) state = 1;
    }
    std::uint64_t Next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
};

}  // namespace

void CCapacityProbe::FillSignature(std::uint64_t runValue, std::uint32_t lba, std::uint8_t* sector)
{
    std::memcpy(sector + SIG_Magic, kMagic, sizeof kMagic);
    StoreLe64(sector, SIG_RunValue, runValue);
    StoreLe32(sector, SIG_Lba, lba);
    StoreLe32(sector, SIG_NotLba, ~lba);
    SignatureStream stream(runValue, lba);
    for (std::size_t at = SIG_Stream; at < 512; at += 8) StoreLe64(sector, at, stream.Next());
}

bool CCapacityProbe::HoldsSignature(std::uint64_t runValue, std::uint32_t lba, const std::uint8_t* sector)
{
    if (std::memcmp(sector + SIG_Magic, kMagic, sizeof kMagic) != 0 || LoadLe64(sector, SIG_RunValue) != runValue ||
        LoadLe32(sector, SIG_Lba) != lba || LoadLe32(sector, SIG_NotLba) != ~lba)
        return false;
    SignatureStream stream(runValue, lba);
    for (std::size_t at = SIG_Stream; at < 512; at += 8)
        if (LoadLe64(sector, at) != stream.Next()) return false;
    return true;
}

int CCapacityProbe::SignatureOwner(std::uint64_t runValue, const std::uint8_t* sector, std::uint32_t* lba)
{
    if (std::memcmp(sector + SIG_Magic, kMagic, sizeof kMagic) != 0) return 0;
    if (LoadLe64(sector, SIG_RunValue) != runValue) return 0;
    const std::uint32_t owner = LoadLe32(sector, SIG_Lba);
    if (LoadLe32(sector, SIG_NotLba) != ~owner) return 0;
    Sector expected;
    FillSignature(runValue, owner, expected.data());
    if (std::memcmp(expected.data(), sector, expected.size()) != 0) return 0;
    *lba = owner;
    return 1;
}

int CCapacityProbe::WriteOne(std::uint32_t lba, const std::uint8_t* sector)
{
    // One retry: a single failed command on a good card must not make it a fake; a card that fails
    // commands past its real end fails them every time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (WriteSectors(lba, 1, sector) == 1) return 1;
        if (IsCardGone()) return -1;
    }
    return 0;
}

int CCapacityProbe::ReadOne(std::uint32_t lba, std::uint8_t* sector)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (ReadSectors(lba, 1, sector) == 1) return 1;
        if (IsCardGone()) return -1;
    }
    return 0;
}

CCapacityProbe::Seen CCapacityProbe::Judge(std::uint64_t runValue, std::uint32_t lba, const std::uint8_t* sector,
                                           std::uint32_t* owner)
{
    *owner = 0;
    if (SignatureOwner(runValue, sector, owner) != 1) return Seen::Junk;
    return *owner == lba ? Seen::Own : Seen::Other;
}

int CCapacityProbe::TestSector(std::uint64_t runValue, std::uint32_t lba, Seen* seen)
{
    Sector sector;
    FillSignature(runValue, lba, sector.data());
    int moved = WriteOne(lba, sector.data());
    if (moved < 0) return -1;
    if (moved == 0) {
        *seen = Seen::Failed;
        return 1;
    }
    sector.fill(0);
    moved = ReadOne(lba, sector.data());
    if (moved < 0) return -1;
    std::uint32_t owner = 0;
    *seen = moved == 0 ? Seen::Failed : Judge(runValue, lba, sector.data(), &owner);
    return 1;
}

void CCapacityProbe::Step()
{
    if (m_nDone < m_nTotal) ++m_nDone;
    OnProbeProgress(m_nDone, m_nTotal);
}

void CCapacityProbe::StepTo(std::uint32_t done)
{
    m_nDone = std::min(std::max(m_nDone, done), m_nTotal);
    OnProbeProgress(m_nDone, m_nTotal);
}

int CCapacityProbe::FindWriteLimit(std::uint64_t runValue, std::uint32_t* limit)
{
    // A card that fails commands past its real end is found by its last sector, then its boundary by
    // halving with single writes, and the sector found first to fail is written again. Only then does
    // the grid go below it, where every probe is answered: above it every probe would cost a failed
    // command or two. When the failures are not steady (one failed command on a good card), the
    // whole card is probed as usual.
    *limit = m_nLimit;
    Sector sector;
    FillSignature(runValue, m_nLimit - 1, sector.data());
    const int last = WriteOne(m_nLimit - 1, sector.data());
    if (last != 0) return last < 0 ? -1 : 1;
    std::int64_t low = -1;  // the highest sector written, none yet
    std::uint32_t high = m_nLimit - 1;
    while (high - low > 1) {
        const auto middle = static_cast<std::uint32_t>(low + (high - low) / 2);
        FillSignature(runValue, middle, sector.data());
        if (WriteSectors(middle, 1, sector.data()) == 1) {
            low = middle;
            m_halved.push_back(middle);
        } else {
            if (IsCardGone()) return -1;
            high = middle;
        }
        Step();
    }
    FillSignature(runValue, high, sector.data());
    const int again = WriteOne(high, sector.data());
    if (again < 0) return -1;
    if (again == 0) *limit = high;
    if (again == 1) m_halved.push_back(high);
    return 1;
}

int CCapacityProbe::FlushCache(std::uint64_t runValue, std::uint32_t skipLow, std::uint32_t skipHigh,
                               std::uint32_t below)
{
    // The sectors written are signatures of their own addresses, the very data a probe writes there:
    // a flush that crosses a pending probe's sector cannot spoil it, and on a card that wraps a flush
    // sector landing on a probe names itself, which tells the wrap as a probe would. A card that
    std::uint8_t* const run = m_run->Data();
    const auto skipped = [&](std::uint32_t lba) {
        return (lba >= skipLow && lba <= skipHigh) || std::binary_search(m_grid.begin(), m_grid.end(), lba);
    };
    const std::uint32_t end = std::min(m_nLimit, below);
    std::uint32_t left = FlushSectors();
    std::uint32_t at = 1;
    while (left > 0 && at < end) {
        if (skipped(at)) {
            ++at;
            continue;
        }
        std::uint32_t count = 0;
        while (count < m_nRun && count < left && at + count < end && !skipped(at + count)) {
            FillSignature(runValue, at + count, run + std::size_t{count} * 512);
            ++count;
        }
        // A failed write here says nothing the probes will not: it is not retried.
        if (WriteSectors(at, static_cast<std::int32_t>(count), run) != static_cast<std::int32_t>(count) &&
            IsCardGone())
            return -1;
        left -= count;
        at += count;
    }
    m_nFlushTop = std::max(m_nFlushTop, at);
    return 1;
}

int CCapacityProbe::NarrowFlushed(std::uint64_t runValue, std::uint32_t* low, std::uint32_t* high,
                                  std::vector<std::uint32_t>* kept)
{
    constexpr std::uint32_t kPointsPerRound = 16;
    Sector sector;
    while (*high - *low > 1) {
        const std::uint32_t span = *high - *low;
        const std::uint32_t n = std::min(kPointsPerRound, span - 1);
        std::array<std::uint32_t, kPointsPerRound> points{};
        std::array<bool, kPointsPerRound> written{};
        for (std::uint32_t j = 0; j < n; ++j)
            points[j] = *low + static_cast<std::uint32_t>(std::uint64_t{span} * (j + 1) / (n + 1));
        for (std::uint32_t j = n; j-- > 0;) {
            FillSignature(runValue, points[j], sector.data());
            const int moved = WriteOne(points[j], sector.data());
            if (moved < 0) return -1;
            written[j] = moved == 1;
        }
        if (FlushCache(runValue, *low + 1, *high - 1) < 0) return -1;
        std::uint32_t j = 0;
        for (; j < n; ++j) {
            if (!written[j]) break;
            const int moved = ReadOne(points[j], sector.data());
            if (moved < 0) return -1;
            std::uint32_t owner = 0;
            if (moved == 0 || Judge(runValue, points[j], sector.data(), &owner) != Seen::Own) break;
            kept->push_back(points[j]);
        }
        if (j > 0) *low = points[j - 1];
        if (j < n) *high = points[j];
        Step();
    }
    return 1;
}

int CCapacityProbe::MoveRun(bool write, std::uint32_t lba, std::uint32_t count)
{
    // One retry, as for a single sector: one failed command on a good card says nothing about it.
    const auto n = static_cast<std::int32_t>(count);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if ((write ? WriteSectors(lba, n, m_run->Data()) : ReadSectors(lba, n, m_run->Data())) == n) return 1;
        if (IsCardGone()) return -1;
    }
    return 0;
}

int CCapacityProbe::ReadRun(std::uint64_t runValue, std::uint32_t lba, std::uint32_t count, std::uint32_t* kept)
{
    *kept = 0;
    const int moved = MoveRun(false, lba, count);
    if (moved <= 0) return moved;
    std::uint32_t owner = 0;
    while (*kept < count && Judge(runValue, lba + *kept, m_run->Data() + std::size_t{*kept} * 512, &owner) == Seen::Own)
        ++*kept;
    return 1;
}

int CCapacityProbe::SearchRun(std::uint64_t runValue, std::uint32_t lba, std::uint32_t count, std::uint32_t* firstBad)
{
    for (std::uint32_t i = 0; i < count; ++i) FillSignature(runValue, lba + i, m_run->Data() + std::size_t{i} * 512);
    const int moved = MoveRun(true, lba, count);
    if (moved <= 0) return moved;
    std::uint32_t kept = 0;
    const int read = ReadRun(runValue, lba, count, &kept);
    if (read <= 0) return read;
    if (kept < count) *firstBad = lba + kept;
    return 1;
}

int CCapacityProbe::ZeroRun(std::uint32_t lba, std::uint32_t count)
{
    std::memset(m_run->Data(), 0, std::size_t{m_nRun} * 512);
    while (count > 0) {
        const std::uint32_t n = std::min(count, m_nRun);
        if (MoveRun(true, lba, n) < 0) return -1;
        lba += n;
        count -= n;
    }
    return 1;
}

int CCapacityProbe::AliasesFirstSector(std::uint64_t runValue, std::uint32_t lba, std::uint32_t flushBelow,
                                       std::uint32_t* other)
{
    *other = 0;
    Sector sector;
    FillSignature(runValue, 0, sector.data());
    int moved = WriteOne(0, sector.data());
    if (moved <= 0) return moved < 0 ? -1 : 0;
    FillSignature(runValue, lba, sector.data());
    moved = WriteOne(lba, sector.data());
    if (moved <= 0) return moved < 0 ? -1 : 0;
    // Read past the card's cache, which would give back sector 0's own write.
    if (FlushCache(runValue, lba, lba, flushBelow) < 0) return -1;
    moved = ReadOne(0, sector.data());
    if (moved <= 0) return moved < 0 ? -1 : 0;
    std::uint32_t owner = 0;
    if (SignatureOwner(runValue, sector.data(), &owner) != 1) return 0;
    if (owner == lba) return 1;
    *other = owner;
    return 0;
}

int CCapacityProbe::FindWrapSize(std::uint64_t runValue, std::uint32_t period, std::uint32_t* size)
{
    // A card that wraps at R sends every multiple of R onto sector 0, and nothing else there. period
    // is such a multiple; dividing it by each of its prime factors while the quotient still lands on
    // sector 0 leaves the smallest one: R.
    std::uint32_t rest = period;
    for (std::uint32_t factor = 2; rest > 1; ++factor) {
        if (std::uint64_t{factor} * factor > rest) factor = rest;  // what is left is prime
        if (rest % factor != 0) continue;
        while (rest % factor == 0) rest /= factor;
        while (period % factor == 0) {
            std::uint32_t other = 0;
            const int aliases = AliasesFirstSector(runValue, period / factor, ~0u, &other);
            if (aliases < 0) return -1;
            Step();
            // A sector of the flush landed on sector 0: the card wraps within the flushed sectors.
            if (other != 0) return FindSmallWrapSize(runValue, std::gcd(period, other), size);
            if (aliases == 0) break;
            period /= factor;
        }
    }
    *size = period;
    return 1;
}

int CCapacityProbe::FindSmallWrapSize(std::uint64_t runValue, std::uint32_t period, std::uint32_t* size)
{
    // Every divisor of period, smallest first, with a flush of the sectors below it only: none of
    // them lands on sector 0 while no smaller divisor did. The card keeps too little for its cache
    // to matter to anyone.
    for (std::uint32_t candidate = 1; candidate < period; ++candidate) {
        if (period % candidate != 0) continue;
        std::uint32_t other = 0;
        const int aliases = AliasesFirstSector(runValue, candidate, candidate, &other);
        if (aliases < 0) return -1;
        Step();
        if (aliases == 1) {
            *size = candidate;
            return 1;
        }
    }
    *size = period;
    return 1;
}

int CCapacityProbe::Probe(std::uint64_t runValue, CapacityVerdict* verdict)
{
    const std::int32_t reported = GetSectorCount();
    if (reported <= 0) return 0;
    const std::uint32_t sectors = static_cast<std::uint32_t>(reported);
    m_nLimit = sectors;
    m_nFlushTop = 0;
    // Longer runs cost fewer commands: on a card behind USB each costs about as much as the 64 KiB it
    // moves.
    m_nRun = std::clamp<std::uint32_t>(MaxTransferSectors(), 1, LongestRun());
    m_run = std::make_unique<CAlignedSectors>(m_nRun);
    m_grid.clear();
    m_halved.clear();
    // The steps of each phase: the halving for a failing end, the grid's writes and its flush, its reads,
    // the search between its last good and first bad probe, the zeroing of what was written. Each
    // phase that ends early jumps to its end, so the total stays what it was first said to be.
    const std::uint32_t bits = Log2Ceil(sectors);
    const std::uint32_t endLimit = bits + 1;
    const std::uint32_t endWrites = endLimit + kMaxGridProbes + 1;
    const std::uint32_t endReads = endWrites + kMaxGridProbes;
    const std::uint32_t endSearch = endReads + std::max(bits, kWrapSteps) + 8;
    m_nDone = 0;
    m_nTotal = endSearch + kMaxGridProbes + 1;
    OnProbeProgress(0, m_nTotal);

    CapacityVerdict result;
    result.dwReported = sectors;
    std::uint32_t limit = sectors;
    if (FindWriteLimit(runValue, &limit) < 0) return 0;
    StepTo(endLimit);
    if (limit == 0) {
        // Not even sector 0 can be written: the card keeps nothing, and nothing was written.
        result.kind = CapacityKind::FailsCommands;
        result.dwUsable = 0;
        StepTo(m_nTotal);
        *verdict = result;
        return 1;
    }
    m_nLimit = limit;
    // Below a failing end, the grid of the whole card up to it and the last sector before it: probes
    // as dense as on a card of the reported size, and wraps found at the same strides.
    m_grid = GridPositions(sectors);
    m_grid.erase(std::lower_bound(m_grid.begin(), m_grid.end(), limit), m_grid.end());
    if (m_grid.empty() || m_grid.back() != limit - 1) m_grid.push_back(limit - 1);
    const std::vector<std::uint32_t>& grid = m_grid;
    const std::uint32_t probes = static_cast<std::uint32_t>(grid.size());

    // Highest first: on a card that wraps, the lower sector's own write comes last and survives, and
    // the higher probe then reads back a signature that names the lower one.
    std::vector<Seen> seen(probes, Seen::Own);
    std::vector<std::uint32_t> owners(probes, 0);
    Sector sector;
    for (std::uint32_t i = probes; i-- > 0;) {
        FillSignature(runValue, grid[i], sector.data());
        // No retry here: on a card that fails past a point every probe there would cost two
        // commands. A failed probe is tried again below before it counts.
        if (WriteSectors(grid[i], 1, sector.data()) != 1) {
            if (IsCardGone()) return 0;
            seen[i] = Seen::Failed;
        }
        Step();
    }
    if (FlushCache(runValue, 1, 0) < 0) return 0;
    StepTo(endWrites);
    // Only after every write: a card that wraps shows it only once both sectors of a pair are written.
    // Lowest first, up to the first probe that does not keep its data: what lies above it changes
    // nothing about where the card stops keeping it.
    std::uint32_t firstBad = probes;
    for (std::uint32_t i = 0; i < probes && firstBad == probes; ++i) {
        if (seen[i] != Seen::Failed) {
            sector.fill(0);
            const int moved = ReadOne(grid[i], sector.data());
            if (moved < 0) return 0;
            seen[i] = moved == 0 ? Seen::Failed : Judge(runValue, grid[i], sector.data(), &owners[i]);
        }
        // A failure counts only when the sector fails again, written and read with a retry.
        if (seen[i] == Seen::Failed && TestSector(runValue, grid[i], &seen[i]) < 0) return 0;
        if (seen[i] != Seen::Own) firstBad = i;
        Step();
    }
    StepTo(endReads);

    result.dwUsable = limit;
    if (limit < sectors) result.kind = CapacityKind::FailsCommands;
    std::vector<std::uint32_t> written = m_halved;  // what was written besides the grid and the flushes
    std::uint32_t runLow = 0;  // the search's run of signatures, written at once: [runLow, runHigh)
    std::uint32_t runHigh = 0;
    if (firstBad < probes) {
        result.kind = seen[firstBad] == Seen::Other    ? CapacityKind::Wraps
                      : seen[firstBad] == Seen::Failed ? CapacityKind::FailsCommands
                                                       : CapacityKind::DropsWrites;
        std::uint32_t high = grid[firstBad];
        if (result.kind == CapacityKind::Wraps) {
            // The probe that read another's signature shares a cell with it: their distance is a
            // multiple of the size at which the card wraps.
            const std::uint32_t period = grid[firstBad] > owners[firstBad] ? grid[firstBad] - owners[firstBad]
                                                                           : owners[firstBad] - grid[firstBad];
            if (FindWrapSize(runValue, period, &high) < 0) return 0;
        } else if (firstBad > 0) {
            // The card keeps everything below its first bad probe; the boundary lies between the last
            // good probe and that one. Halving finds it, each sector read back as soon as written; a
            // card's cache answers such reads with what was just written, so the sectors found good
            // are read again after a flush. Should one of them not keep its data after all, the
            // search goes on below it with every read-back behind a flush.
            //
            // The last stretch that fits one command is written and read back as one run instead:
            // a command of a run costs little more than one of a sector.
            const std::uint32_t below = grid[firstBad - 1];
            std::uint32_t low = below;
            std::vector<std::uint32_t> halved;
            std::uint32_t runGood = 0;  // the run's sectors found good: [runLow, runGood)
            bool runTried = false;
            while (high - low > 1) {
                if (!runTried && high - low - 1 <= std::min(m_nRun, kLongestSearchRun) && m_nRun >= kShortestSearchRun) {
                    runTried = true;
                    const std::uint32_t first = low + 1;
                    const std::uint32_t count = high - first;
                    const int found = SearchRun(runValue, first, count, &high);
                    if (found < 0) return 0;
                    runLow = first;  // written, whether or not it could be read back
                    runHigh = first + count;
                    if (found == 1) {
                        runGood = high;
                        if (high > first) low = high - 1;
                        Step();
                        break;
                    }
                    // The run did not go through: the halving goes on, a sector at a time.
                }
                const std::uint32_t middle = low + (high - low) / 2;
                Seen middleSeen = Seen::Own;
                if (TestSector(runValue, middle, &middleSeen) < 0) return 0;
                written.push_back(middle);
                if (middleSeen == Seen::Own) {
                    low = middle;
                    halved.push_back(middle);
                } else {
                    high = middle;
                }
                Step();
            }
            if (!halved.empty() || runGood > runLow) {
                if (FlushCache(runValue, below + 1, grid[firstBad] - 1) < 0) return 0;
                std::uint32_t confirmed = below;
                bool lost = false;
                for (std::uint32_t lba : halved) {  // ascending: each was above the one before, and below the run
                    sector.fill(0);
                    const int moved = ReadOne(lba, sector.data());
                    if (moved < 0) return 0;
                    std::uint32_t owner = 0;
                    if (moved == 0 || Judge(runValue, lba, sector.data(), &owner) != Seen::Own) {
                        high = lba;
                        lost = true;
                        break;
                    }
                    confirmed = lba;
                }
                if (!lost && runGood > runLow) {
                    std::uint32_t kept = 0;
                    if (ReadRun(runValue, runLow, runGood - runLow, &kept) < 0) return 0;
                    if (kept > 0) confirmed = runLow + kept - 1;
                    if (runLow + kept < runGood) high = runLow + kept;
                }
                Step();
                if (confirmed != low) {
                    low = confirmed;
                    if (NarrowFlushed(runValue, &low, &high, &written) < 0) return 0;
                }
            }
        } else {
            high = 0;
        }
        result.dwUsable = high;
    }
    StepTo(endSearch);

    // The probe erased the card; what it wrote where the card keeps data is zeroed, so that the
    // card reads as erased and no signature is taken for a layout. Sectors past the usable part are
    // left alone: on a card that wraps they land on the zeroed ones.
    const std::uint32_t usable = result.dwUsable;
    const std::uint32_t flushed = std::min(m_nFlushTop, usable);
    if (flushed > 0 && ZeroRun(0, flushed) < 0) return 0;
    const std::uint32_t runFrom = std::max(runLow, flushed);
    const std::uint32_t runTo = std::min(runHigh, usable);
    if (runTo > runFrom && ZeroRun(runFrom, runTo - runFrom) < 0) return 0;
    Step();
    written.insert(written.end(), grid.begin(), grid.end());
    written.push_back(0);  // the wrap tests write it
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    sector.fill(0);
    for (std::uint32_t lba : written) {
        if (lba < flushed || lba >= usable) continue;
        if (WriteOne(lba, sector.data()) < 0) return 0;
        Step();
    }
    StepTo(m_nTotal);
    *verdict = result;
    return 1;
}
