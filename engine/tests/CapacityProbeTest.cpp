// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the capacity probe against memory cards that lie the way fake cards do, and against faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>
#include <deque>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "engine/CapacityProbe.h"
#include "engine/tests/ControllerCache.h"

namespace {

using Sector = std::array<std::uint8_t, 512>;

// What was on the card before: a signature of an earlier run at every sector, the leftovers most
// likely to be taken for fresh data.
constexpr std::uint64_t kEarlierRun = 0x1111222233334444ull;
constexpr std::uint64_t kRun = 0x5A5A0123456789A5ull;

enum class Lie { None, Wrap, DropZeros, DropOnes, DropStale, Fail };

// A card of `reported` sectors that keeps only the first `real`; past them it lies as `lie` says.
// Sparse, so that a card of hundreds of gigabytes costs only the sectors written.
class CFakeCard : public CCapacityProbe {
public:
    CFakeCard(std::uint64_t reported, std::uint64_t real, Lie lie) : m_nReported(reported), m_nReal(real), m_lie(lie) {}

    std::uint64_t GetSectorCount() override { return m_nReported; }

    std::int32_t ReadSectors(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer) override
    {
        if (!Admit(lba, count, buffer)) return 0;
        for (std::int32_t i = 0; i < count; ++i) {
            const std::uint64_t at = lba + static_cast<std::uint64_t>(i);
            if (!m_cache.Answer(at, buffer + i * 512)) ReadOne(at, buffer + i * 512);
        }
        return count;
    }

    std::int32_t WriteSectors(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer) override
    {
        if (!Admit(lba, count, buffer)) return 0;
        ++m_nWrites;
        for (std::int32_t i = 0; i < count; ++i) {
            const std::uint64_t at = lba + static_cast<std::uint64_t>(i);
            Sector s;
            std::memcpy(s.data(), buffer + i * 512, 512);
            m_cache.Remember(at, s.data());
            if (at < m_nReal)
                m_cells[at] = s;
            else if (m_lie == Lie::Wrap)
                m_cells[at % m_nReal] = s;
        }
        return count;
    }

    bool IsCardGone() override { return m_bGone; }
    std::uint32_t MaxTransferSectors() override { return m_nMaxTransfer; }
    void OnProbeProgress(std::uint32_t done, std::uint32_t total) override { m_progress.push_back({done, total}); }

    // The k-th operation (1-based) fails once; or from the k-th on, every one fails and the card is gone.
    void FailOnce(int k) { m_nFailOnce = k; }
    void GoneFrom(int k) { m_nGoneFrom = k; }
    // The controller answers reads of the last `sectors` sectors written from its own RAM, by the
    // address the host gave, whether or not the medium kept them.
    void Cache(std::size_t sectors) { m_cache.SetSize(sectors); }

    Sector Cell(std::uint64_t lba) const
    {
        Sector s;
        ReadStored(lba, s.data());
        return s;
    }

    // The sectors the card's medium holds something written at.
    std::vector<std::uint64_t> StoredCells() const
    {
        std::vector<std::uint64_t> cells;
        for (const auto& cell : m_cells) cells.push_back(cell.first);
        return cells;
    }

    std::uint32_t m_nMaxTransfer = 128;  // what the card's adapter takes in one command
    int m_nOps = 0;
    int m_nWrites = 0;
    int m_nOpsAfterGone = 0;
    int m_nFailed = 0;  // commands refused past the real end of a card that fails them
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_progress;

private:
    bool Admit(std::uint64_t lba, std::int32_t count, const void* buffer)
    {
        if (m_bGone) ++m_nOpsAfterGone;
        ++m_nOps;
        if (m_nOps == m_nGoneFrom) m_bGone = true;
        if (m_bGone || m_nOps == m_nFailOnce) return false;
        EXPECT_GE(count, 1);
        EXPECT_LE(static_cast<std::uint32_t>(count), m_nMaxTransfer);
        if (count > 128) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % 4096, 0u) << "a long run from unaligned memory";
        }
        EXPECT_LE(lba + static_cast<std::uint64_t>(count), m_nReported) << "past the reported end";
        if (m_lie == Lie::Fail && lba + static_cast<std::uint64_t>(count) > m_nReal) {
            ++m_nFailed;
            return false;
        }
        return true;
    }

    void ReadStored(std::uint64_t lba, std::uint8_t* out) const
    {
        const auto it = m_cells.find(lba);
        if (it != m_cells.end())
            std::memcpy(out, it->second.data(), 512);
        else
            CCapacityProbe::FillSignature(kEarlierRun, lba, out);
    }

    void ReadOne(std::uint64_t lba, std::uint8_t* out) const
    {
        if (lba < m_nReal) return ReadStored(lba, out);
        switch (m_lie) {
        case Lie::Wrap: return ReadStored(lba % m_nReal, out);
        case Lie::DropZeros: std::memset(out, 0x00, 512); return;
        case Lie::DropOnes: std::memset(out, 0xFF, 512); return;
        default: CCapacityProbe::FillSignature(kEarlierRun, lba, out); return;
        }
    }

    std::uint64_t m_nReported;
    std::uint64_t m_nReal;
    Lie m_lie;
    std::unordered_map<std::uint64_t, Sector> m_cells;
    CControllerCache m_cache;
    bool m_bGone = false;
    int m_nFailOnce = 0;
    int m_nGoneFrom = 0;
};

constexpr std::uint32_t GiB = 2 * 1024 * 1024;  // sectors
constexpr std::uint32_t MiB = 2048;
constexpr std::uint32_t kTransferLimits[] = {1, 128, 240, 2048};

TEST(CapacityProbe, FindsWhatEachCardKeeps)
{
    struct Case {
        const char* name;
        std::uint64_t reported;
        std::uint64_t real;
        Lie lie;
        CapacityKind kind;
    };
    constexpr std::uint64_t kTiB2 = 1ull << 32;  // 2 TiB in sectors: where READ(10) ends
    constexpr std::uint64_t kTiB3 = 3ull << 31;
    const Case cases[] = {
        {"good 1 sector", 1, 1, Lie::None, CapacityKind::Good},
        {"good 300 sectors", 300, 300, Lie::None, CapacityKind::Good},
        {"good odd size", 7744511, 7744511, Lie::None, CapacityKind::Good},
        {"good 128 GiB", 128 * GiB, 128 * GiB, Lie::None, CapacityKind::Good},
        {"good at the interface's limit", 0x7FFFFFFF, 0x7FFFFFFF, Lie::None, CapacityKind::Good},
        // Cards of 2 TiB and more, addressed past 2^32 - 1: one that is what it says, one whose
        // controller counts in 32 bits and so wraps at 2 TiB, and lies that begin past 2 TiB.
        {"good 3 TiB", kTiB3, kTiB3, Lie::None, CapacityKind::Good},
        {"4 TiB wrapping at 2 TiB", 2 * kTiB2, kTiB2, Lie::Wrap, CapacityKind::Wraps},
        {"4 TiB wrapping at 2 TiB and 3 GiB", 2 * kTiB2, kTiB2 + 3 * GiB, Lie::Wrap, CapacityKind::Wraps},
        {"3 TiB dropping past 2.5 TiB", kTiB3, kTiB2 + kTiB2 / 4 + 12345, Lie::DropZeros, CapacityKind::DropsWrites},
        {"3 TiB failing past 2 TiB", kTiB3, kTiB2 + 77, Lie::Fail, CapacityKind::FailsCommands},
        {"64 GiB wrapping at 8 GiB", 64 * GiB, 8 * GiB, Lie::Wrap, CapacityKind::Wraps},
        {"32 GiB wrapping at 12 GiB", 32 * GiB, 12 * GiB, Lie::Wrap, CapacityKind::Wraps},
        {"odd size wrapping at 1 MiB", 7744511, 2048, Lie::Wrap, CapacityKind::Wraps},
        {"last sector wraps onto the first", 4096, 4095, Lie::Wrap, CapacityKind::Wraps},
        {"drops writes, reads zeros", 16 * GiB, 3000001, Lie::DropZeros, CapacityKind::DropsWrites},
        {"drops writes, reads ones", 2 * GiB, GiB + 12345, Lie::DropOnes, CapacityKind::DropsWrites},
        {"drops writes, reads an earlier run", 8 * GiB, 5 * GiB - 1, Lie::DropStale, CapacityKind::DropsWrites},
        {"only the last sector dropped", 2 * GiB, 2 * GiB - 1, Lie::DropZeros, CapacityKind::DropsWrites},
        {"fails commands past a point", 128 * GiB, 7 * GiB + 3, Lie::Fail, CapacityKind::FailsCommands},
        {"keeps nothing", 64 * GiB, 0, Lie::DropZeros, CapacityKind::DropsWrites},
        {"fails from the second sector", 1000, 1, Lie::Fail, CapacityKind::FailsCommands},
    };
    // Adapters that take one sector, the 64 KiB every one takes, a USB 2.0 reader's 120 KiB, 1 MiB.
    for (const std::uint32_t transfer : kTransferLimits)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(transfer) + " sectors a command");
            CFakeCard card(c.reported, c.real, c.lie);
            card.m_nMaxTransfer = transfer;
            CapacityVerdict verdict;
            ASSERT_EQ(card.Probe(kRun, &verdict), 1);
            EXPECT_EQ(verdict.qwReported, c.reported);
            EXPECT_EQ(verdict.qwUsable, c.real);
            EXPECT_EQ(verdict.kind, c.kind);
            EXPECT_EQ(verdict.IsGood(), c.lie == Lie::None);
        }
}

// Wraps at sizes with few factors of two, where no two probes of a power-of-two grid share a cell:
// the card's whole reported size is probed, every MiB boundary found exactly.
TEST(CapacityProbe, FindsAWrapAtAnyWholeMiB)
{
    struct Case {
        std::uint32_t reported;
        std::uint32_t real;
    };
    const Case cases[] = {
        {2 * GiB, 1000 * MiB},         {32 * GiB, 7629 * MiB},       {32 * GiB, 30000 * MiB},
        {2 * GiB, 512 * MiB},          {2 * GiB, 1536 * MiB},        {32 * GiB, 4 * GiB},
        {32 * GiB, 7 * GiB + GiB / 2}, {32 * GiB, 8 * GiB},          {32 * GiB, 16 * GiB},
        {2 * GiB, 2047 * MiB},         {2 * GiB, 3 * MiB},           {32 * GiB, 32767 * MiB},
        {128 * GiB, 100001 * MiB},     {7744511, 2999 * MiB},        {0x7FFFFFFF, 999983 * MiB},
    };
    for (const std::uint32_t transfer : {128u, 2048u})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.reported) + " sectors wrapping at " + std::to_string(c.real) + ", " +
                         std::to_string(transfer) + " sectors a command");
            CFakeCard card(c.reported, c.real, Lie::Wrap);
            card.m_nMaxTransfer = transfer;
            CapacityVerdict verdict;
            ASSERT_EQ(card.Probe(kRun, &verdict), 1);
            EXPECT_EQ(verdict.kind, CapacityKind::Wraps);
            EXPECT_EQ(verdict.qwUsable, c.real);
        }
}

// What the probe relies on for the wraps above: for every whole number of MiB below a card's size,
// two of its positions lie a multiple of it apart, so a card wrapping there puts both in one cell.
TEST(CapacityProbe, ProbesOfEveryCardShareACellAtEveryMiBWrap)
{
    for (const std::uint64_t sectors : std::initializer_list<std::uint64_t>{3 * MiB, 1000ull * MiB + 1, 7744511, 32ull * GiB, 0x7FFFFFFF}) {
        SCOPED_TRACE(sectors);
        const std::vector<std::uint64_t> probes = CCapacityProbe::ProbePositions(sectors);
        ASSERT_TRUE(std::is_sorted(probes.begin(), probes.end()));
        EXPECT_EQ(probes.back(), sectors - 1);
        std::vector<bool> distance(sectors / MiB + 1, false);  // in MiB
        for (std::size_t i = 0; i < probes.size(); ++i)
            for (std::size_t j = i + 1; j < probes.size(); ++j)
                if ((probes[j] - probes[i]) % MiB == 0) distance[(probes[j] - probes[i]) / MiB] = true;
        for (std::uint32_t wrap = 1; wrap * MiB < sectors; ++wrap) {
            bool shared = false;
            for (std::uint32_t multiple = wrap; multiple * MiB < sectors && !shared; multiple += wrap)
                shared = distance[multiple];
            ASSERT_TRUE(shared) << "no two probes share a cell on a card wrapping at " << wrap << " MiB";
        }
        // About the square root of the MiB from half the card to its end, twice, and the grid.
        EXPECT_LE(probes.size(), 129 + 2 * static_cast<std::size_t>(std::sqrt(sectors / MiB / 2.0) + 2));
    }
}

// A card whose controller answers recent writes from its own cache: everything it keeps there would
// read back right, the sectors its medium drops or wraps included.
TEST(CapacityProbe, CardsOwnCacheHidesNoLoss)
{
    struct Case {
        const char* name;
        std::uint32_t reported;
        std::uint32_t real;
        Lie lie;
        std::size_t cache;
        CapacityKind kind;
    };
    const Case cases[] = {
        {"good card, 512 KiB cache", 4 * GiB, 4 * GiB, Lie::None, 1024, CapacityKind::Good},
        {"drops writes, 64 KiB cache", 4 * GiB, GiB + 12345, Lie::DropZeros, 128, CapacityKind::DropsWrites},
        {"drops writes, 900 KiB cache", 4 * GiB, GiB + 12345, Lie::DropStale, 1800, CapacityKind::DropsWrites},
        {"drops writes just past a probe", 4 * GiB, GiB + 1, Lie::DropZeros, 1800, CapacityKind::DropsWrites},
        {"wraps, 900 KiB cache", 16 * GiB, 2 * GiB, Lie::Wrap, 1800, CapacityKind::Wraps},
        {"fails commands, 900 KiB cache", 8 * GiB, 3 * GiB + 77, Lie::Fail, 1800, CapacityKind::FailsCommands},
    };
    for (const std::uint32_t transfer : kTransferLimits)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(transfer) + " sectors a command");
            CFakeCard card(c.reported, c.real, c.lie);
            card.m_nMaxTransfer = transfer;
            card.Cache(c.cache);
            CapacityVerdict verdict;
            ASSERT_EQ(card.Probe(kRun, &verdict), 1);
            EXPECT_EQ(verdict.qwUsable, c.real);
            EXPECT_EQ(verdict.kind, c.kind);
        }
}

// A card that fails commands past a point is measured by single writes first; the probe's failed
// commands stay few, whatever the card's size.
TEST(CapacityProbe, FailingCardCostsFewFailedCommands)
{
    for (const std::uint32_t reported : {GiB, 128 * GiB}) {
        SCOPED_TRACE(reported);
        const std::uint32_t real = reported / 5 + 3;
        CFakeCard card(reported, real, Lie::Fail);
        CapacityVerdict verdict;
        ASSERT_EQ(card.Probe(kRun, &verdict), 1);
        EXPECT_EQ(verdict.qwUsable, real);
        EXPECT_EQ(verdict.kind, CapacityKind::FailsCommands);
        // Two writes of the last sector, the halving, two writes of the boundary.
        EXPECT_LE(card.m_nFailed, 2 + 32 + 2);
    }
}

// Behind an adapter that takes long commands the flushes, the zeroing and the end of the search each
// go in a few of them: every command costs a USB reader's round trip.
TEST(CapacityProbe, LongerCommandsMeanFewerOfThem)
{
    for (const Lie lie : {Lie::None, Lie::DropZeros, Lie::Fail}) {
        SCOPED_TRACE(static_cast<int>(lie));
        const std::uint32_t real = lie == Lie::None ? 4 * GiB : GiB / 3;
        int ops[2] = {};
        for (int i = 0; i < 2; ++i) {
            CFakeCard card(4 * GiB, real, lie);
            card.m_nMaxTransfer = i == 0 ? 128 : 2048;
            CapacityVerdict verdict;
            ASSERT_EQ(card.Probe(kRun, &verdict), 1);
            EXPECT_EQ(verdict.qwUsable, real);
            ops[i] = card.m_nOps;
        }
        // A flush of 2048 sectors is 16 commands of 128 or one of 2048, and so is the zeroing after it.
        EXPECT_LE(ops[1], ops[0] - 28) << ops[0] << " commands of 128 sectors, " << ops[1] << " of 2048";
    }
}

TEST(CapacityProbe, LeavesTheKeptPartErasedAndReportsSteadyProgress)
{
    for (const std::uint32_t transfer : {128u, 2048u}) {
        // A wrap the grid finds, and one only the distance positions find.
        const std::pair<Lie, std::uint32_t> cards[] = {
            {Lie::None, 4 * GiB}, {Lie::Wrap, GiB}, {Lie::Wrap, 1000 * MiB}, {Lie::DropZeros, GiB}};
        for (const auto& [lie, real] : cards) {
            SCOPED_TRACE(std::to_string(static_cast<int>(lie)) + " at " + std::to_string(real) + ", " +
                         std::to_string(transfer) + " sectors a command");
            CFakeCard card(4 * GiB, real, lie);
            card.m_nMaxTransfer = transfer;
            CapacityVerdict verdict;
            ASSERT_EQ(card.Probe(kRun, &verdict), 1);
            ASSERT_EQ(verdict.qwUsable, real);
            const Sector zero{};
            // Every cell written, those that sectors past a wrap landed on included.
            for (std::uint32_t lba : card.StoredCells()) {
                ASSERT_LT(lba, real);
                EXPECT_EQ(card.Cell(lba), zero) << "sector " << lba << " keeps a signature";
            }

            ASSERT_FALSE(card.m_progress.empty());
            const std::uint32_t total = card.m_progress.front().second;
            for (std::size_t i = 0; i < card.m_progress.size(); ++i) {
                EXPECT_EQ(card.m_progress[i].second, total);
                if (i > 0) {
                    EXPECT_GE(card.m_progress[i].first, card.m_progress[i - 1].first);
                }
            }
            EXPECT_EQ(card.m_progress.back().first, total);
        }
    }
}

TEST(CapacityProbe, SignaturesNameTheirSectorAndRun)
{
    Sector a, b;
    CCapacityProbe::FillSignature(kRun, 77, a.data());
    std::uint64_t owner = 0;
    ASSERT_EQ(CCapacityProbe::SignatureOwner(kRun, a.data(), &owner), 1);
    EXPECT_EQ(owner, 77u);
    // Past 2^32 - 1 a sector's signature is its own, not that of the sector 2^32 (or 2^33) below it.
    for (const std::uint64_t high : std::initializer_list<std::uint64_t>{(1ull << 32) + 77, (1ull << 33) + 77, (5ull << 40) + 77}) {
        Sector h;
        CCapacityProbe::FillSignature(kRun, high, h.data());
        ASSERT_EQ(CCapacityProbe::SignatureOwner(kRun, h.data(), &owner), 1) << high;
        EXPECT_EQ(owner, high);
        EXPECT_TRUE(CCapacityProbe::HoldsSignature(kRun, high, h.data()));
        EXPECT_FALSE(CCapacityProbe::HoldsSignature(kRun, 77, h.data())) << high;
        EXPECT_FALSE(CCapacityProbe::HoldsSignature(kRun, high, a.data())) << high;
    }
    EXPECT_EQ(CCapacityProbe::SignatureOwner(kEarlierRun, a.data(), &owner), 0);
    CCapacityProbe::FillSignature(kRun, 78, b.data());
    EXPECT_NE(std::memcmp(a.data() + 24, b.data() + 24, 512 - 24), 0) << "neighbours share their body";
    // One byte changed anywhere and it is nobody's.
    for (std::size_t at : {0u, 9u, 17u, 21u, 300u, 511u}) {
        Sector c = a;
        c[at] ^= 0x01;
        EXPECT_EQ(CCapacityProbe::SignatureOwner(kRun, c.data(), &owner), 0) << "byte " << at;
    }
}

TEST(CapacityProbe, GridCoversTheCardAndEndsOnItsLastSector)
{
    for (const std::uint64_t sectors :
         std::initializer_list<std::uint64_t>{1, 2, 63, 64, 127, 128, 7744511, 64ull * GiB, 0x7FFFFFFF, 3ull << 32}) {
        SCOPED_TRACE(sectors);
        const std::vector<std::uint64_t> grid = CCapacityProbe::GridPositions(sectors);
        ASSERT_FALSE(grid.empty());
        EXPECT_EQ(grid.front(), 0u);
        EXPECT_EQ(grid.back(), sectors - 1);
        EXPECT_TRUE(std::is_sorted(grid.begin(), grid.end()));
        EXPECT_EQ(std::adjacent_find(grid.begin(), grid.end()), grid.end());
        EXPECT_LE(grid.size(), 129u);
        if (sectors >= 64) {
            EXPECT_GE(grid.size(), 64u);
        }
    }
    EXPECT_TRUE(CCapacityProbe::GridPositions(0).empty());
}

// One failed command anywhere, on a good card and on a fake: retried, it changes nothing.
TEST(CapacityProbe, OneFailedCommandChangesNoVerdict)
{
    for (const Lie lie : {Lie::None, Lie::DropZeros}) {
        const std::uint32_t reported = 40000;
        const std::uint32_t real = lie == Lie::None ? reported : 12345;
        CFakeCard clean(reported, real, lie);
        CapacityVerdict expected;
        ASSERT_EQ(clean.Probe(kRun, &expected), 1);
        for (int k = 1; k <= clean.m_nOps; ++k) {
            CFakeCard card(reported, real, lie);
            card.FailOnce(k);
            CapacityVerdict verdict;
            ASSERT_EQ(card.Probe(kRun, &verdict), 1) << "k=" << k;
            EXPECT_EQ(verdict.qwUsable, expected.qwUsable) << "k=" << k;
            EXPECT_EQ(verdict.kind, expected.kind) << "k=" << k;
        }
    }
}

// A card pulled at any point ends the probe without a verdict and without another command.
TEST(CapacityProbe, CardGoneEndsWithoutVerdict)
{
    // A wrap the grid finds, and one that only the distance positions after it find.
    const std::pair<std::uint32_t, std::uint32_t> cards[] = {{40000, 20000}, {2 * GiB, 1000 * MiB}};
    CapacityVerdict unused;
    for (const auto& [reported, real] : cards) {
        SCOPED_TRACE(real);
        CFakeCard clean(reported, real, Lie::Wrap);
        ASSERT_EQ(clean.Probe(kRun, &unused), 1);
        for (int k = 1; k <= clean.m_nOps; ++k) {
            CFakeCard card(reported, real, Lie::Wrap);
            card.GoneFrom(k);
            CapacityVerdict verdict;
            verdict.qwUsable = 0xDEAD;
            EXPECT_EQ(card.Probe(kRun, &verdict), 0) << "k=" << k;
            EXPECT_EQ(verdict.qwUsable, 0xDEADu) << "k=" << k;
            EXPECT_EQ(card.m_nOpsAfterGone, 0) << "k=" << k;
        }
    }
    CFakeCard empty(0, 0, Lie::None);
    EXPECT_EQ(empty.Probe(kRun, &unused), 0);
    EXPECT_EQ(empty.m_nOps, 0);
}

}  // namespace
