// SPDX-License-Identifier: GPL-3.0-or-later
// CCapacityProbe: signatures spread over the reported capacity, read back, then the first bad sector found.
#include "engine/CapacityProbe.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// A large card gets at least this many probes spread over it.
constexpr std::uint32_t kMinGridProbes = 64;

void StoreLe64(std::uint8_t* p, std::size_t offset, std::uint64_t value)
{
    StoreLe32(p, offset, static_cast<std::uint32_t>(value));
    StoreLe32(p, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

std::uint64_t LoadLe64(const std::uint8_t* p, std::size_t offset)
{
    return LoadLe32(p, offset) | (static_cast<std::uint64_t>(LoadLe32(p, offset + 4)) << 32);
}

// Steps counted for finding where a card wraps: one per prime factor of a 32-bit distance at most.
constexpr std::uint32_t kWrapSteps = 32;

std::uint32_t Log2Ceil(std::uint32_t value)
{
    std::uint32_t bits = 0;
    while (bits < 32 && (std::uint64_t{1} << bits) < value) ++bits;
    return bits;
}

}  // namespace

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

void CCapacityProbe::FillSignature(std::uint64_t runValue, std::uint32_t lba, std::uint8_t* sector)
{
    std::memcpy(sector + SIG_Magic, kMagic, sizeof kMagic);
    StoreLe64(sector, SIG_RunValue, runValue);
    StoreLe32(sector, SIG_Lba, lba);
    StoreLe32(sector, SIG_NotLba, ~lba);
    // xorshift64* seeded from the run and the address; never zero, so the stream never sticks.
    std::uint64_t state = runValue ^ (std::uint64_t{lba} * 0x9E3779B97F4A7C15ull) ^ 0xD1B54A32D192ED03ull;
    if (state == 0) state = 1;
    for (std::size_t at = SIG_Stream; at < 512; at += 8) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        StoreLe64(sector, at, state * 0x2545F4914F6CDD1Dull);
    }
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
    if (moved == 0)
        *seen = Seen::Failed;
    else if (SignatureOwner(runValue, sector.data(), &owner) != 1)
        *seen = Seen::Junk;
    else
        *seen = owner == lba ? Seen::Own : Seen::Other;
    return 1;
}

void CCapacityProbe::Step()
{
    if (m_nDone < m_nTotal) ++m_nDone;
    OnProbeProgress(m_nDone, m_nTotal);
}

int CCapacityProbe::AliasesFirstSector(std::uint64_t runValue, std::uint32_t lba)
{
    Sector sector;
    FillSignature(runValue, 0, sector.data());
    int moved = WriteOne(0, sector.data());
    if (moved <= 0) return moved < 0 ? -1 : 0;
    FillSignature(runValue, lba, sector.data());
    moved = WriteOne(lba, sector.data());
    if (moved <= 0) return moved < 0 ? -1 : 0;
    moved = ReadOne(0, sector.data());
    if (moved <= 0) return moved < 0 ? -1 : 0;
    std::uint32_t owner = 0;
    return SignatureOwner(runValue, sector.data(), &owner) == 1 && owner == lba ? 1 : 0;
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
            const int aliases = AliasesFirstSector(runValue, period / factor);
            if (aliases < 0) return -1;
            Step();
            if (aliases == 0) break;
            period /= factor;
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
    const std::vector<std::uint32_t> grid = GridPositions(sectors);
    const std::uint32_t probes = static_cast<std::uint32_t>(grid.size());
    const std::uint32_t stride = probes > 1 ? grid[1] : 1;
    // Writes and reads of the grid, the halving between its last good and first bad probe, and the
    // zeroing of what was probed.
    m_nDone = 0;
    m_nTotal = 2 * probes + std::max<std::uint32_t>(Log2Ceil(stride), kWrapSteps) + probes;
    OnProbeProgress(0, m_nTotal);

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
    // Only after every write: a card that wraps shows it only once both sectors of a pair are written.
    // Lowest first, up to the first probe that does not keep its data: what lies above it changes
    // nothing about where the card stops keeping it.
    std::uint32_t firstBad = probes;
    for (std::uint32_t i = 0; i < probes && firstBad == probes; ++i) {
        if (seen[i] != Seen::Failed) {
            sector.fill(0);
            const int moved = ReadOne(grid[i], sector.data());
            if (moved < 0) return 0;
            std::uint32_t owner = 0;
            if (moved == 0)
                seen[i] = Seen::Failed;
            else if (SignatureOwner(runValue, sector.data(), &owner) != 1)
                seen[i] = Seen::Junk;
            else
                seen[i] = owner == grid[i] ? Seen::Own : Seen::Other;
            owners[i] = owner;
        }
        // A failure counts only when the sector fails again, written and read with a retry.
        if (seen[i] == Seen::Failed && TestSector(runValue, grid[i], &seen[i]) < 0) return 0;
        if (seen[i] != Seen::Own) firstBad = i;
        Step();
    }
    m_nDone = std::max(m_nDone, 2 * probes);

    CapacityVerdict result;
    result.dwReported = sectors;
    result.dwUsable = sectors;
    std::vector<std::uint32_t> kept(grid.begin(), grid.begin() + firstBad);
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
            const int found = FindWrapSize(runValue, period, &high);
            if (found < 0) return 0;
            kept.push_back(0);  // the wrap tests wrote it
        } else if (firstBad == 0) {
            high = 0;
        } else {
            // The card keeps everything below its first bad probe; the boundary lies between the last
            // good probe and that one, and halving finds the first sector that does not keep its data.
            std::uint32_t low = grid[firstBad - 1];
            while (high - low > 1) {
                const std::uint32_t middle = low + (high - low) / 2;
                Seen middleSeen = Seen::Own;
                if (TestSector(runValue, middle, &middleSeen) < 0) return 0;
                if (middleSeen == Seen::Own) {
                    low = middle;
                    kept.push_back(middle);
                } else {
                    high = middle;
                }
                Step();
            }
        }
        result.dwUsable = high;
    }

    // The probe erased the card; what it wrote where the card keeps data is zeroed, so that the
    // card reads as erased and no signature is taken for a layout. Sectors past the usable part are
    // left alone: on a card that wraps they land on the zeroed ones.
    sector.fill(0);
    for (std::uint32_t lba : kept) {
        if (lba >= result.dwUsable) continue;
        if (WriteOne(lba, sector.data()) < 0) return 0;
        Step();
    }
    m_nDone = m_nTotal;
    OnProbeProgress(m_nDone, m_nTotal);
    *verdict = result;
    return 1;
}
