// SPDX-License-Identifier: GPL-3.0-or-later
// CCapacityProbe: signatures spread over the reported capacity, read back, then the first bad sector found.
#include "engine/CapacityProbe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <numeric>

#include "engine/LittleEndian.h"
#include "engine/SignatureStream.h"

namespace {

using Sector = std::array<std::uint8_t, 512>;

// Signature layout: the magic, the run's value, the sector's own address and its complement, then
// bytes derived from both, so that a sector of one run, or a sector moved to another address,
// never reads as this one.
constexpr std::uint8_t kMagic[8] = {'C', 'A', 'P', 'P', 'R', 'O', 'B', 'E'};
constexpr std::size_t SIG_Magic = 0;      // 8 bytes
constexpr std::size_t SIG_RunValue = 8;   // QWORD, little-endian
constexpr std::size_t SIG_Lba = 16;       // DWORD, the address's low 32 bits
constexpr std::size_t SIG_NotLba = 20;    // DWORD, ~(low 32 bits ^ high 32 bits): ~lba below 2^32
constexpr std::size_t SIG_Stream = 24;    // to the end of the sector

// The header's two address words: the low 32 bits, and the complement of both halves combined, so
// that a sector below 2^32 holds its address and its complement as ever, and one above it differs.
std::uint32_t LowWord(std::uint64_t lba) { return static_cast<std::uint32_t>(lba); }
std::uint32_t NotWord(std::uint64_t lba) { return ~(static_cast<std::uint32_t>(lba) ^ static_cast<std::uint32_t>(lba >> 32)); }

// A large card gets at least this many probes spread over it, and at most twice as many and its last sector.
constexpr std::uint64_t kMinGridProbes = 64;

// The distance positions find wraps at every whole number of these: 1 MiB. Real flash comes in
// whole MiB (and fakes announce round decimal sizes of them); a card that wraps within a MiB is
// found by the flush's sectors landing on the grid.
constexpr std::uint64_t kWrapGranule = 2048;

std::uint64_t CeilSqrt(std::uint64_t value)
{
    std::uint64_t root = 0;
    while (std::uint64_t{root} * root < value) ++root;
    return root;
}

// The MiB from half the card to its last one, each a distance the distance positions must reach.
std::uint64_t DistancesToReach(std::uint64_t sectors)
{
    if (sectors == 0) return 0;
    return (sectors - 1) / kWrapGranule - sectors / 2 / kWrapGranule + 1;
}

// The search ends in one run of sectors only where a command takes this many: below it the
// halving costs as few commands. The run is kept to 128 KiB: on a slow reader (USB 2.0 moves about
// 30 MB/s) a longer one costs more than the halving steps it saves.
constexpr std::uint64_t kShortestSearchRun = 16;
constexpr std::uint64_t kLongestSearchRun = 256;

// Steps counted for finding where a card wraps: one per prime factor of a 32-bit distance at most
// (a larger card's distance counts its address bits instead).
constexpr std::uint32_t kWrapSteps = 32;

std::uint64_t Log2Ceil(std::uint64_t value)
{
    std::uint64_t bits = 0;
    while (bits < 64 && (std::uint64_t{1} << bits) < value) ++bits;
    return bits;
}

// The most probes the grid of a card of sectors has: GridPositions, and the last sector below a
// failing end.
std::uint64_t GridProbes(std::uint64_t sectors)
{
    return CCapacityProbe::GridPositions(sectors).size() + 1;
}

// The most distance positions of a card of sectors: twice the square root of their distances.
std::uint64_t MaxDistanceProbes(std::uint64_t sectors) { return 2 * CeilSqrt(DistancesToReach(sectors)); }

}  // namespace

CCapacityProbe::CCapacityProbe() = default;
CCapacityProbe::~CCapacityProbe() = default;

std::vector<std::uint64_t> CCapacityProbe::GridPositions(std::uint64_t sectors)
{
    std::vector<std::uint64_t> grid;
    if (sectors == 0) return grid;
    std::uint64_t stride = 1;
    while (sectors / (stride * 2) >= kMinGridProbes) stride *= 2;
    for (std::uint64_t at = 0; at < sectors; at += stride) grid.push_back(at);
    if (grid.back() != sectors - 1) grid.push_back(sectors - 1);
    return grid;
}

std::vector<std::uint64_t> CCapacityProbe::DistancePositions(std::uint64_t sectors)
{
    // A wrap at R MiB below the card's size has a multiple among the MiB from half the card to its
    // last one (R itself when it lies there, an interval of more than R MiB otherwise). Low marks at
    // MiB 0..m-1 and high ones at the top MiB and every m MiB below it are m + n sectors whose
    // distances are every MiB of that range, for m * n of them: m about the square root.
    std::vector<std::uint64_t> marks;
    const std::uint64_t count = DistancesToReach(sectors);
    if (count == 0) return marks;
    const std::uint64_t top = (sectors - 1) / kWrapGranule;
    const std::uint64_t low = CeilSqrt(count);
    const std::uint64_t high = (count + low - 1) / low;
    for (std::uint64_t i = 0; i < low; ++i) marks.push_back(i * kWrapGranule);
    for (std::uint64_t j = 0; j < high; ++j) marks.push_back((top - j * low) * kWrapGranule);
    std::sort(marks.begin(), marks.end());
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    return marks;
}

std::vector<std::uint64_t> CCapacityProbe::ProbePositions(std::uint64_t sectors)
{
    std::vector<std::uint64_t> probes = GridPositions(sectors);
    const std::vector<std::uint64_t> marks = DistancePositions(sectors);
    probes.insert(probes.end(), marks.begin(), marks.end());
    std::sort(probes.begin(), probes.end());
    probes.erase(std::unique(probes.begin(), probes.end()), probes.end());
    return probes;
}

namespace {

struct SignatureStream {
    std::uint64_t state;
    SignatureStream(std::uint64_t runValue, std::uint64_t lba) : state(SignatureStreamSeed(runValue, lba)) {}
    std::uint64_t Next() { return SignatureStreamNext(state); }
};

}  // namespace

void CCapacityProbe::FillSignatureHead(std::uint64_t runValue, std::uint64_t lba, std::uint8_t* sector)
{
    static_assert(SIG_Stream == kSignatureHeadBytes);
    std::memcpy(sector + SIG_Magic, kMagic, sizeof kMagic);
    StoreLe64(sector, SIG_RunValue, runValue);
    StoreLe32(sector, SIG_Lba, LowWord(lba));
    StoreLe32(sector, SIG_NotLba, NotWord(lba));
}

void CCapacityProbe::FillSignature(std::uint64_t runValue, std::uint64_t lba, std::uint8_t* sector)
{
    FillSignatureHead(runValue, lba, sector);
    SignatureStream stream(runValue, lba);
    for (std::size_t at = SIG_Stream; at < 512; at += 8) StoreLe64(sector, at, stream.Next());
}

bool CCapacityProbe::HoldsSignature(std::uint64_t runValue, std::uint64_t lba, const std::uint8_t* sector)
{
    if (std::memcmp(sector + SIG_Magic, kMagic, sizeof kMagic) != 0 || LoadLe64(sector, SIG_RunValue) != runValue ||
        LoadLe32(sector, SIG_Lba) != LowWord(lba) || LoadLe32(sector, SIG_NotLba) != NotWord(lba))
        return false;
    SignatureStream stream(runValue, lba);
    for (std::size_t at = SIG_Stream; at < 512; at += 8)
        if (LoadLe64(sector, at) != stream.Next()) return false;
    return true;
}

int CCapacityProbe::SignatureOwner(std::uint64_t runValue, const std::uint8_t* sector, std::uint64_t* lba)
{
    if (std::memcmp(sector + SIG_Magic, kMagic, sizeof kMagic) != 0) return 0;
    if (LoadLe64(sector, SIG_RunValue) != runValue) return 0;
    // The high bits come back from the two words; the whole sector then says whether it is owner's.
    const std::uint32_t low = LoadLe32(sector, SIG_Lba);
    const std::uint64_t owner = std::uint64_t{~LoadLe32(sector, SIG_NotLba) ^ low} << 32 | low;
    Sector expected;
    FillSignature(runValue, owner, expected.data());
    if (std::memcmp(expected.data(), sector, expected.size()) != 0) return 0;
    *lba = owner;
    return 1;
}

int CCapacityProbe::WriteOne(std::uint64_t lba, const std::uint8_t* sector)
{
    // One retry: a single failed command on a good card must not make it a fake; a card that fails
    // commands past its real end fails them every time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (WriteSectors(lba, 1, sector) == 1) return 1;
        if (IsCardGone()) return -1;
    }
    return 0;
}

int CCapacityProbe::ReadOne(std::uint64_t lba, std::uint8_t* sector)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (ReadSectors(lba, 1, sector) == 1) return 1;
        if (IsCardGone()) return -1;
    }
    return 0;
}

CCapacityProbe::Seen CCapacityProbe::Judge(std::uint64_t runValue, std::uint64_t lba, const std::uint8_t* sector,
                                           std::uint64_t* owner)
{
    *owner = 0;
    if (SignatureOwner(runValue, sector, owner) != 1) return Seen::Junk;
    return *owner == lba ? Seen::Own : Seen::Other;
}

int CCapacityProbe::TestSector(std::uint64_t runValue, std::uint64_t lba, Seen* seen)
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
    std::uint64_t owner = 0;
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

int CCapacityProbe::FindWriteLimit(std::uint64_t runValue, std::uint64_t* limit)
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
    std::uint64_t high = m_nLimit - 1;
    while (high - low > 1) {
        const auto middle = static_cast<std::uint64_t>(low + (high - low) / 2);
        FillSignature(runValue, middle, sector.data());
        if (WriteSectors(middle, 1, sector.data()) == 1) {
            low = middle;
            m_written.push_back(middle);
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
    if (again == 1) m_written.push_back(high);
    return 1;
}

int CCapacityProbe::FlushCache(std::uint64_t runValue, std::uint64_t skipLow, std::uint64_t skipHigh,
                               std::uint64_t below)
{
    // The sectors written are signatures of their own addresses, the very data a probe writes there:
    // a flush that crosses a pending probe's sector cannot spoil it, and on a card that wraps a flush
    // sector landing on a probe names itself, which tells the wrap as a probe would. A card that
    std::uint8_t* const run = m_run->Data();
    const auto skipped = [&](std::uint64_t lba) {
        return (lba >= skipLow && lba <= skipHigh) || std::binary_search(m_grid.begin(), m_grid.end(), lba);
    };
    const std::uint64_t end = std::min(m_nLimit, below);
    std::uint64_t left = FlushSectors();
    std::uint64_t at = 1;
    while (left > 0 && at < end) {
        if (skipped(at)) {
            ++at;
            continue;
        }
        std::uint64_t count = 0;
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

int CCapacityProbe::NarrowFlushed(std::uint64_t runValue, std::uint64_t* low, std::uint64_t* high,
                                  std::vector<std::uint64_t>* kept)
{
    constexpr std::uint64_t kPointsPerRound = 16;
    Sector sector;
    while (*high - *low > 1) {
        const std::uint64_t span = *high - *low;
        const std::uint64_t n = std::min(kPointsPerRound, span - 1);
        std::array<std::uint64_t, kPointsPerRound> points{};
        std::array<bool, kPointsPerRound> written{};
        for (std::uint64_t j = 0; j < n; ++j)
            points[j] = *low + static_cast<std::uint64_t>(std::uint64_t{span} * (j + 1) / (n + 1));
        for (std::uint64_t j = n; j-- > 0;) {
            FillSignature(runValue, points[j], sector.data());
            const int moved = WriteOne(points[j], sector.data());
            if (moved < 0) return -1;
            written[j] = moved == 1;
        }
        if (FlushCache(runValue, *low + 1, *high - 1) < 0) return -1;
        std::uint64_t j = 0;
        for (; j < n; ++j) {
            if (!written[j]) break;
            const int moved = ReadOne(points[j], sector.data());
            if (moved < 0) return -1;
            std::uint64_t owner = 0;
            if (moved == 0 || Judge(runValue, points[j], sector.data(), &owner) != Seen::Own) break;
            kept->push_back(points[j]);
        }
        if (j > 0) *low = points[j - 1];
        if (j < n) *high = points[j];
        Step();
    }
    return 1;
}

int CCapacityProbe::MoveRun(bool write, std::uint64_t lba, std::uint64_t count)
{
    // One retry, as for a single sector: one failed command on a good card says nothing about it.
    const auto n = static_cast<std::int32_t>(count);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if ((write ? WriteSectors(lba, n, m_run->Data()) : ReadSectors(lba, n, m_run->Data())) == n) return 1;
        if (IsCardGone()) return -1;
    }
    return 0;
}

int CCapacityProbe::ReadRun(std::uint64_t runValue, std::uint64_t lba, std::uint64_t count, std::uint64_t* kept)
{
    *kept = 0;
    const int moved = MoveRun(false, lba, count);
    if (moved <= 0) return moved;
    std::uint64_t owner = 0;
    while (*kept < count && Judge(runValue, lba + *kept, m_run->Data() + std::size_t{*kept} * 512, &owner) == Seen::Own)
        ++*kept;
    return 1;
}

int CCapacityProbe::SearchRun(std::uint64_t runValue, std::uint64_t lba, std::uint64_t count, std::uint64_t* firstBad)
{
    for (std::uint64_t i = 0; i < count; ++i) FillSignature(runValue, lba + i, m_run->Data() + std::size_t{i} * 512);
    const int moved = MoveRun(true, lba, count);
    if (moved <= 0) return moved;
    std::uint64_t kept = 0;
    const int read = ReadRun(runValue, lba, count, &kept);
    if (read <= 0) return read;
    if (kept < count) *firstBad = lba + kept;
    return 1;
}

int CCapacityProbe::ZeroRun(std::uint64_t lba, std::uint64_t count)
{
    std::memset(m_run->Data(), 0, std::size_t{m_nRun} * 512);
    while (count > 0) {
        const std::uint64_t n = std::min(count, m_nRun);
        if (MoveRun(true, lba, n) < 0) return -1;
        lba += n;
        count -= n;
    }
    return 1;
}

int CCapacityProbe::AliasesFirstSector(std::uint64_t runValue, std::uint64_t lba, std::uint64_t flushBelow,
                                       std::uint64_t* other)
{
    *other = 0;
    Sector sector;
    FillSignature(runValue, 0, sector.data());
    int moved = WriteOne(0, sector.data());
    if (moved <= 0) return moved < 0 ? -1 : 0;
    FillSignature(runValue, lba, sector.data());
    moved = WriteOne(lba, sector.data());
    if (moved <= 0) return moved < 0 ? -1 : 0;
    m_written.push_back(lba);
    // Read past the card's cache, which would give back sector 0's own write.
    if (FlushCache(runValue, lba, lba, flushBelow) < 0) return -1;
    moved = ReadOne(0, sector.data());
    if (moved <= 0) return moved < 0 ? -1 : 0;
    std::uint64_t owner = 0;
    if (SignatureOwner(runValue, sector.data(), &owner) != 1) return 0;
    if (owner == lba) return 1;
    *other = owner;
    return 0;
}

int CCapacityProbe::FindWrapSize(std::uint64_t runValue, std::uint64_t period, std::uint64_t* size)
{
    // A card that wraps at R sends every multiple of R onto sector 0, and nothing else there. period
    // is such a multiple; dividing it by each of its prime factors while the quotient still lands on
    // sector 0 leaves the smallest one: R.
    std::uint64_t rest = period;
    for (std::uint64_t factor = 2; rest > 1; ++factor) {
        if (std::uint64_t{factor} * factor > rest) factor = rest;  // what is left is prime
        if (rest % factor != 0) continue;
        while (rest % factor == 0) rest /= factor;
        while (period % factor == 0) {
            std::uint64_t other = 0;
            const int aliases = AliasesFirstSector(runValue, period / factor, ~std::uint64_t{0}, &other);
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

int CCapacityProbe::FindSmallWrapSize(std::uint64_t runValue, std::uint64_t period, std::uint64_t* size)
{
    // Every divisor of period, smallest first, with a flush of the sectors below it only: none of
    // them lands on sector 0 while no smaller divisor did. The card keeps too little for its cache
    // to matter to anyone.
    for (std::uint64_t candidate = 1; candidate < period; ++candidate) {
        if (period % candidate != 0) continue;
        std::uint64_t other = 0;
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

// What one run of the probe knows, handed from phase to phase.
struct CCapacityProbe::SearchState {
    struct Probe {
        std::uint64_t lba;
        Seen seen;
        std::uint64_t owner;  // whose signature it held when Seen::Other
    };
    std::uint64_t runValue = 0;
    std::uint64_t sectors = 0;  // reported
    std::uint64_t limit = 0;    // writes fail from here on, or sectors
    CapacityVerdict result;
    std::vector<Probe> probes;  // lowest first once read
    std::size_t firstBad = 0;   // the lowest probe that did not keep its data; probes.size() when none
    std::uint64_t high = 0;     // the lowest sector known not to keep its data, once the search began
    std::vector<std::uint64_t> written;  // what was written besides the probes, the flushes and the run
    std::uint64_t runLow = 0;   // the search's run of signatures, written at once: [runLow, runHigh)
    std::uint64_t runHigh = 0;
    // Where each phase's steps end; a phase that ends early jumps to its end, so the total stays what
    // it was first said to be.
    std::uint32_t endLimit = 0;
    std::uint32_t endGrid = 0;
    std::uint32_t endDistances = 0;
    std::uint32_t endSearch = 0;
};

int CCapacityProbe::Probe(std::uint64_t runValue, CapacityVerdict* verdict)
{
    const std::uint64_t reported = GetSectorCount();
    if (reported == 0) return 0;
    SearchState s;
    Begin(runValue, reported, &s);
    if (FindWriteLimit(runValue, &s.limit) < 0) return 0;
    StepTo(s.endLimit);
    if (s.limit == 0) {
        // Not even sector 0 can be written: the card keeps nothing, and nothing was written.
        s.result.kind = CapacityKind::FailsCommands;
        s.result.qwUsable = 0;
        StepTo(m_nTotal);
        *verdict = s.result;
        return 1;
    }
    m_nLimit = s.limit;
    if (ProbeGrid(&s) != 1) return 0;
    StepTo(s.endGrid);
    // The grid finds every card that drops writes or fails commands, and every wrap at a multiple of
    // its stride; the distance positions, only where it found nothing, every other wrap. A card that
    // fails commands past a point is not probed for a wrap below it as well.
    if (s.firstBad == s.probes.size() && s.limit == s.sectors && ProbeDistances(&s) != 1) return 0;
    StepTo(s.endDistances);
    if (FindBoundary(&s) != 1) return 0;
    StepTo(s.endSearch);
    if (EraseWritten(s) != 1) return 0;
    StepTo(m_nTotal);
    *verdict = s.result;
    return 1;
}

void CCapacityProbe::Begin(std::uint64_t runValue, std::uint64_t sectors, SearchState* s)
{
    s->runValue = runValue;
    s->sectors = sectors;
    s->limit = sectors;
    s->result.qwReported = sectors;
    m_nLimit = sectors;
    m_nFlushTop = 0;
    // Longer runs cost fewer commands: on a card behind USB each costs about as much as the 64 KiB it
    // moves.
    m_nRun = std::clamp<std::uint64_t>(MaxTransferSectors(), 1, LongestRun());
    m_run = std::make_unique<CAlignedSectors>(m_nRun);
    m_grid.clear();
    m_written.clear();
    // The steps of each phase: the halving for a failing end; the grid's writes, its flush and its
    // reads; the distance positions' writes, flush and reads; the search between the last good and
    // the first bad probe; the zeroing of what was written.
    const auto bits = static_cast<std::uint32_t>(Log2Ceil(sectors));
    const auto grid = static_cast<std::uint32_t>(GridProbes(sectors));
    const auto distances = static_cast<std::uint32_t>(MaxDistanceProbes(sectors));
    s->endLimit = bits + 1;
    s->endGrid = s->endLimit + 2 * grid + 1;
    s->endDistances = s->endGrid + 2 * distances + 1;
    s->endSearch = s->endDistances + std::max(bits, kWrapSteps) + 8;
    m_nDone = 0;
    m_nTotal = s->endSearch + grid + distances + 1;
    OnProbeProgress(0, m_nTotal);
}

int CCapacityProbe::ProbeGrid(SearchState* s)
{
    // Below a failing end, the grid of the whole card up to it and the last sector before it: probes
    // as dense as on a card of the reported size, and wraps found at the same strides.
    m_grid = GridPositions(s->sectors);
    m_grid.erase(std::lower_bound(m_grid.begin(), m_grid.end(), s->limit), m_grid.end());
    if (m_grid.empty() || m_grid.back() != s->limit - 1) m_grid.push_back(s->limit - 1);
    for (std::uint64_t lba : m_grid) s->probes.push_back({lba, Seen::Own, 0});
    if (WriteProbes(s, 0) != 1) return 0;
    return ReadProbes(s, 0);
}

int CCapacityProbe::ProbeDistances(SearchState* s)
{
    // Every grid probe kept its data. The distance positions the grid lacks are written and read as
    // it was, then sorted in among its probes, so that the search finds its bounds among them all.
    std::vector<std::uint64_t> marks;
    const std::vector<std::uint64_t> distances = DistancePositions(s->sectors);
    std::set_difference(distances.begin(), distances.end(), m_grid.begin(), m_grid.end(), std::back_inserter(marks));
    if (marks.empty()) return 1;
    const std::size_t from = s->probes.size();
    for (std::uint64_t lba : marks) s->probes.push_back({lba, Seen::Own, 0});
    // The flushes from here on pass over these sectors too.
    m_grid = ProbePositions(s->sectors);
    if (WriteProbes(s, from) != 1 || ReadProbes(s, from) != 1) return 0;
    std::sort(s->probes.begin(), s->probes.end(),
              [](const SearchState::Probe& a, const SearchState::Probe& b) { return a.lba < b.lba; });
    // Those above the first bad one were not read; none of them is lower.
    s->firstBad = static_cast<std::size_t>(
        std::find_if(s->probes.begin(), s->probes.end(), [](const SearchState::Probe& p) { return p.seen != Seen::Own; }) -
        s->probes.begin());
    return 1;
}

int CCapacityProbe::WriteProbes(SearchState* s, std::size_t from)
{
    // Highest first: on a card that wraps, the lower sector's own write comes last and survives, and
    // the higher probe then reads back a signature that names the lower one.
    Sector sector;
    for (std::size_t i = s->probes.size(); i-- > from;) {
        SearchState::Probe& probe = s->probes[i];
        FillSignature(s->runValue, probe.lba, sector.data());
        // No retry here: on a card that fails past a point every probe there would cost two
        // commands. A failed probe is tried again when it is read before it counts.
        if (WriteSectors(probe.lba, 1, sector.data()) != 1) {
            if (IsCardGone()) return 0;
            probe.seen = Seen::Failed;
        }
        Step();
    }
    return FlushCache(s->runValue, 1, 0) < 0 ? 0 : 1;
}

int CCapacityProbe::ReadProbes(SearchState* s, std::size_t from)
{
    // Only after every write: a card that wraps shows it only once both sectors of a pair are written.
    // Lowest first, up to the first probe that does not keep its data: what lies above it changes
    // nothing about where the card stops keeping it.
    Sector sector;
    s->firstBad = s->probes.size();
    for (std::size_t i = from; i < s->probes.size(); ++i) {
        SearchState::Probe& probe = s->probes[i];
        if (probe.seen != Seen::Failed) {
            sector.fill(0);
            const int moved = ReadOne(probe.lba, sector.data());
            if (moved < 0) return 0;
            probe.seen = moved == 0 ? Seen::Failed : Judge(s->runValue, probe.lba, sector.data(), &probe.owner);
        }
        // A failure counts only when the sector fails again, written and read with a retry.
        if (probe.seen == Seen::Failed && TestSector(s->runValue, probe.lba, &probe.seen) < 0) return 0;
        Step();
        if (probe.seen != Seen::Own) {
            s->firstBad = i;
            break;
        }
    }
    return 1;
}

int CCapacityProbe::FindBoundary(SearchState* s)
{
    s->result.qwUsable = s->limit;
    if (s->limit < s->sectors) s->result.kind = CapacityKind::FailsCommands;
    if (s->firstBad == s->probes.size()) return 1;
    const SearchState::Probe& bad = s->probes[s->firstBad];
    s->result.kind = bad.seen == Seen::Other    ? CapacityKind::Wraps
                     : bad.seen == Seen::Failed ? CapacityKind::FailsCommands
                                                : CapacityKind::DropsWrites;
    s->high = bad.lba;
    int found = 1;
    if (s->result.kind == CapacityKind::Wraps) {
        // The probe that read another's signature shares a cell with it: their distance is a
        // multiple of the size at which the card wraps.
        const std::uint64_t period = bad.lba > bad.owner ? bad.lba - bad.owner : bad.owner - bad.lba;
        found = FindWrapSize(s->runValue, period, &s->high);
    } else if (s->firstBad > 0) {
        found = SearchBetween(s, s->probes[s->firstBad - 1].lba);
    } else {
        s->high = 0;
    }
    if (found < 0) return 0;
    s->result.qwUsable = s->high;
    return 1;
}

int CCapacityProbe::SearchBetween(SearchState* s, std::uint64_t below)
{
    // The card keeps everything below its first bad probe; the boundary lies between the last good
    // probe and that one. Halving finds it, each sector read back as soon as written; a card's cache
    // answers such reads with what was just written, so the sectors found good are read again after a
    // flush. Should one of them not keep its data after all, the search goes on below it with every
    // read-back behind a flush.
    std::uint64_t low = below;
    std::vector<std::uint64_t> halved;
    std::uint64_t runGood = 0;  // the run's sectors found good: [runLow, runGood)
    if (Halve(s, &low, &halved, &runGood) < 0) return -1;
    if (halved.empty() && runGood <= s->runLow) return 1;
    if (FlushCache(s->runValue, below + 1, s->probes[s->firstBad].lba - 1) < 0) return -1;
    std::uint64_t confirmed = below;
    const int kept = ConfirmHalved(s, halved, &confirmed);
    if (kept < 0) return -1;
    if (kept == 1 && runGood > s->runLow && ConfirmRun(s, runGood, &confirmed) < 0) return -1;
    Step();
    if (confirmed == low) return 1;
    low = confirmed;
    return NarrowFlushed(s->runValue, &low, &s->high, &s->written);
}

int CCapacityProbe::Halve(SearchState* s, std::uint64_t* low, std::vector<std::uint64_t>* halved,
                          std::uint64_t* runGood)
{
    // The last stretch that fits one command is written and read back as one run instead: a command
    // of a run costs little more than one of a sector.
    bool runTried = false;
    while (s->high - *low > 1) {
        if (!runTried && s->high - *low - 1 <= std::min(m_nRun, kLongestSearchRun) && m_nRun >= kShortestSearchRun) {
            runTried = true;
            const int found = SearchLastRun(s, low, runGood);
            if (found < 0) return -1;
            if (found == 1) {
                Step();
                return 1;
            }
            // The run did not go through: the halving goes on, a sector at a time.
        }
        const std::uint64_t middle = *low + (s->high - *low) / 2;
        Seen middleSeen = Seen::Own;
        if (TestSector(s->runValue, middle, &middleSeen) < 0) return -1;
        s->written.push_back(middle);
        if (middleSeen == Seen::Own) {
            *low = middle;
            halved->push_back(middle);
        } else {
            s->high = middle;
        }
        Step();
    }
    return 1;
}

int CCapacityProbe::SearchLastRun(SearchState* s, std::uint64_t* low, std::uint64_t* runGood)
{
    const std::uint64_t first = *low + 1;
    const std::uint64_t count = s->high - first;
    const int found = SearchRun(s->runValue, first, count, &s->high);
    if (found < 0) return -1;
    s->runLow = first;  // written, whether or not it could be read back
    s->runHigh = first + count;
    if (found == 0) return 0;
    *runGood = s->high;
    if (s->high > first) *low = s->high - 1;
    return 1;
}

int CCapacityProbe::ConfirmHalved(SearchState* s, const std::vector<std::uint64_t>& halved, std::uint64_t* confirmed)
{
    // Ascending: each was above the one before, and below the run.
    Sector sector;
    for (std::uint64_t lba : halved) {
        sector.fill(0);
        const int moved = ReadOne(lba, sector.data());
        if (moved < 0) return -1;
        std::uint64_t owner = 0;
        if (moved == 0 || Judge(s->runValue, lba, sector.data(), &owner) != Seen::Own) {
            s->high = lba;
            return 0;
        }
        *confirmed = lba;
    }
    return 1;
}

int CCapacityProbe::ConfirmRun(SearchState* s, std::uint64_t runGood, std::uint64_t* confirmed)
{
    std::uint64_t kept = 0;
    if (ReadRun(s->runValue, s->runLow, runGood - s->runLow, &kept) < 0) return -1;
    if (kept > 0) *confirmed = s->runLow + kept - 1;
    if (s->runLow + kept < runGood) s->high = s->runLow + kept;
    return 1;
}

int CCapacityProbe::EraseWritten(SearchState& s)
{
    // The probe erased the card; what it wrote where the card keeps data is zeroed, so that the
    // card reads as erased and no signature is taken for a layout. Sectors past the usable part are
    // left alone, but where those of a card that wraps landed: their own address modulo its size.
    const std::uint64_t usable = s.result.qwUsable;
    const bool wraps = s.result.kind == CapacityKind::Wraps;
    const std::uint64_t flushed = std::min(m_nFlushTop, usable);
    if (flushed > 0 && ZeroRun(0, flushed) < 0) return 0;
    const std::uint64_t runFrom = std::max(s.runLow, flushed);
    const std::uint64_t runTo = std::min(s.runHigh, usable);
    if (runTo > runFrom && ZeroRun(runFrom, runTo - runFrom) < 0) return 0;
    Step();
    std::vector<std::uint64_t>& written = s.written;
    written.insert(written.end(), m_written.begin(), m_written.end());
    for (const SearchState::Probe& probe : s.probes) written.push_back(probe.lba);
    written.push_back(0);  // the wrap tests write it
    if (wraps && usable > 0)
        for (std::uint64_t& lba : written) lba %= usable;
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    Sector sector{};
    for (std::uint64_t lba : written) {
        if (lba < flushed || lba >= usable) continue;
        if (WriteOne(lba, sector.data()) < 0) return 0;
        Step();
    }
    return 1;
}
