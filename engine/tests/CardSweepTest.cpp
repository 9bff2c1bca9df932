// SPDX-License-Identifier: GPL-3.0-or-later
// The overwrite and the surface test against memory cards that lie, fail, stop answering or are
// interrupted, with a clock of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/CardSweep.h"
#include "engine/tests/ControllerCache.h"

namespace {

using Sector = std::array<std::uint8_t, 512>;

constexpr std::uint64_t kRun = 0x0123456789ABCDEFull;
constexpr std::uint64_t kEarlierRun = 0x7777000011112222ull;

enum class Lie { None, Wrap, DropZeros, Fail };

// A card of `reported` sectors that keeps the first `real`, and lies past them as `lie` says. Every
// command takes 1 ms of the test's clock per 512 KiB, so a pass's speed is known.
class CSweepCard : public CCardSweep {
public:
    CSweepCard(std::uint32_t reported, std::uint32_t real, Lie lie)
        : m_cells(real), m_nReported(reported), m_nReal(real), m_lie(lie)
    {
        for (std::uint32_t lba = 0; lba < real; ++lba) CCapacityProbe::FillSignature(kEarlierRun, lba, m_cells[lba].data());
    }

    std::uint64_t GetSectorCount() override { return m_nReported; }
    std::int32_t ReadSectors(std::uint64_t at64, std::int32_t count, std::uint8_t* buffer) override
    {
        const auto lba = static_cast<std::uint32_t>(at64);
        if (!Admit(false, at64, count, buffer)) return 0;
        for (std::int32_t i = 0; i < count; ++i) {
            const std::uint32_t at = lba + static_cast<std::uint32_t>(i);
            std::uint8_t* out = buffer + std::size_t(i) * 512;
            if (m_untouched.count(at) || m_cache.Answer(at, out)) continue;
            if (m_junk.count(at)) std::memset(out, 0xA5, 512);
            else if (at < m_nReal) std::memcpy(out, m_cells[at].data(), 512);
            else if (m_lie == Lie::Wrap) std::memcpy(out, m_cells[at % m_nReal].data(), 512);
            else std::memset(out, 0, 512);
        }
        // A worn cell loses one bit of the sector, where only the whole comparison sees it.
        for (std::int32_t i = 0; i < count; ++i) {
            const auto flip = m_flipped.find(lba + static_cast<std::uint32_t>(i));
            if (flip != m_flipped.end()) buffer[std::size_t(i) * 512 + flip->second] ^= 0x10;
        }
        return count;
    }
    std::int32_t WriteSectors(std::uint64_t at64, std::int32_t count, const std::uint8_t* buffer) override
    {
        const auto lba = static_cast<std::uint32_t>(at64);
        if (!Admit(true, at64, count, buffer)) return 0;
        for (std::int32_t i = 0; i < count; ++i) {
            const std::uint32_t at = lba + static_cast<std::uint32_t>(i);
            Sector s;
            std::memcpy(s.data(), buffer + std::size_t(i) * 512, 512);
            m_cache.Remember(at, s.data());
            if (at < m_nReal) m_cells[at] = s;
            else if (m_lie == Lie::Wrap) m_cells[at % m_nReal] = s;
        }
        return count;
    }
    bool IsCardGone() override { return m_bGone; }
    std::uint32_t MaxTransferSectors() override { return m_nMaxTransfer; }
    bool FlushWrites() override
    {
        ++m_nFlushes;
        return !m_bGone;
    }
    bool ShouldStop() override { return m_nStopAt != 0 && m_nOps + 1 == m_nStopAt; }
    void OnNewBuffer(std::uint8_t* data, std::size_t bytes) override
    {
        m_newBuffers.emplace_back(reinterpret_cast<std::uintptr_t>(data), bytes);
    }
    void OnProgress(const SweepProgress& progress) override { m_progress.push_back(progress); }
    double Seconds() override { return m_now; }
    // The command first, as the sweep's own order, or the work first: a buffer that the work and
    // the command share shows in one order or the other.
    void RunBeside(const std::function<void()>& work, const std::function<void()>& command) override
    {
        if (m_bWorkFirst) work();
        m_bBeside = true;
        command();
        m_bBeside = false;
        if (!m_bWorkFirst) work();
    }

    // The k-th command (1-based) fails once; from the k-th on every one fails and the card is gone.
    int m_nFailOnce = 0;
    int m_nGoneFrom = 0;
    int m_nStopAt = 0;  // ShouldStop says yes before the k-th command
    CControllerCache m_cache;  // reads of the last sectors written are answered from the controller's RAM
    std::unordered_map<std::uint32_t, bool> m_junk;     // sectors that read back as junk
    std::unordered_map<std::uint32_t, std::size_t> m_flipped;  // sectors that read back with one bit wrong, at that byte
    std::unordered_map<std::uint32_t, bool> m_untouched;  // sectors a read says it moved and leaves as they were
    bool m_bWorkFirst = false;
    int m_nOpsBeside = 0;  // commands sent while the sweep made or checked the other buffer
    std::vector<std::pair<std::uintptr_t, std::size_t>> m_newBuffers;  // where each buffer lies, its size
    std::uint32_t m_nMaxTransfer = 128;
    int m_nOps = 0;
    int m_nOpsAfterGone = 0;
    int m_nFlushes = 0;
    std::uint32_t m_nLongest = 0;
    std::uint32_t m_nWrittenSectors = 0;
    std::vector<SweepProgress> m_progress;
    std::vector<Sector> m_cells;

private:
    bool Admit(bool write, std::uint64_t lba, std::int32_t count, const void* buffer)
    {
        if (m_bGone) ++m_nOpsAfterGone;
        ++m_nOps;
        m_now += count / 1024.0 / 1000.0;  // 512 KiB a millisecond: 524.288 MB/s
        if (m_nOps == m_nGoneFrom) m_bGone = true;
        if (m_bGone || m_nOps == m_nFailOnce) return false;
        EXPECT_LE(static_cast<std::uint32_t>(count), m_nMaxTransfer);
        EXPECT_LE(static_cast<std::uint32_t>(count), CCardSweep::kLongestCommand);
        if (count > 1) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % 4096, 0u) << "a run from unaligned memory";
        }
        EXPECT_LE(std::uint64_t{lba} + static_cast<std::uint64_t>(count), m_nReported);
        m_nLongest = std::max(m_nLongest, static_cast<std::uint32_t>(count));
        if (m_lie == Lie::Fail && std::uint64_t{lba} + static_cast<std::uint64_t>(count) > m_nReal) return false;
        if (write) m_nWrittenSectors += static_cast<std::uint32_t>(count);
        if (m_bBeside) ++m_nOpsBeside;
        return true;
    }
    std::uint32_t m_nReported, m_nReal;
    Lie m_lie;
    bool m_bGone = false;
    bool m_bBeside = false;
    double m_now = 1000;
};

TEST(CardSweepTest, SurfaceVerdictsOfGoodWornAndLyingCards)
{
    struct Case {
        const char* name;
        std::uint32_t reported, real;
        Lie lie;
        std::size_t cache;
        std::vector<std::uint64_t> junk;
        std::vector<std::pair<std::uint32_t, std::size_t>> flipped;  // sector, byte
        std::vector<std::uint64_t> untouched;
        CapacityKind kind;
        std::uint32_t usable;
        std::uint64_t bad;
    };
    const Case cases[] = {
        {"a good card", 12000, 12000, Lie::None, 0, {}, {}, {}, CapacityKind::Good, 12000, 0},
        // 12003: the last command ends in sectors that are not a whole group of eight.
        {"a worn card: two sectors anywhere, the last one among them", 12003, 12003, Lie::None, 0, {100, 12002}, {}, {},
         CapacityKind::Good, 12003, 2},
        {"a worn card that loses one bit of a sector: in its address, its stream or its last byte", 12003, 12003,
         Lie::None, 0, {}, {{21, 20}, {7000, 300}, {7005, 511}, {12001, 511}}, {}, CapacityKind::Good, 12003, 4},
        {"wraps at a quarter", 16384, 4096, Lie::Wrap, 0, {}, {}, {}, CapacityKind::Wraps, 4096, 16384 - 4096},
        {"wraps at a size that does not divide the reported one", 10000, 6000, Lie::Wrap, 0, {}, {}, {}, CapacityKind::Wraps,
         6000, 4000},
        {"drops writes past its real end", 12000, 6000, Lie::DropZeros, 0, {}, {}, {}, CapacityKind::DropsWrites, 6000, 6000},
        {"drops writes but answers the last ones from its cache", 12000, 6000, Lie::DropZeros, 1024, {}, {}, {},
         CapacityKind::DropsWrites, 6000, 6000},
        {"fails every command past its real end", 12000, 6000, Lie::Fail, 0, {}, {}, {}, CapacityKind::FailsCommands, 6000, 6000},
        // What a buffer held before (the data written from it, a sector read into it two commands
        // earlier) is not taken for what the card gave back.
        {"a reader that leaves sectors of a read as they were, in either buffer", 12003, 12003, Lie::None, 0, {}, {},
         {7, 1024 + 7, 2048 + 7, 3072 + 1023, 12002}, CapacityKind::Good, 12003, 5},
    };
    for (const bool workFirst : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (workFirst ? ", the work first" : ", the command first"));
        CSweepCard card(c.reported, c.real, c.lie);
        card.m_bWorkFirst = workFirst;
        card.m_cache.SetSize(c.cache);
        for (std::uint64_t lba : c.untouched) card.m_untouched[static_cast<std::uint32_t>(lba)] = true;
        for (std::uint64_t lba : c.junk) card.m_junk[static_cast<std::uint32_t>(lba)] = true;
        std::vector<std::uint64_t> flipped;
        for (const auto& [lba, byte] : c.flipped) {
            card.m_flipped[lba] = byte;
            flipped.push_back(lba);
        }
        card.m_nMaxTransfer = 1024;
        SurfaceResult result;
        ASSERT_EQ(card.TestSurface(kRun, &result), 1);
        EXPECT_EQ(result.end, SweepEnd::Done);
        EXPECT_EQ(result.phase, SweepPhase::Read);
        EXPECT_EQ(result.qwWritten, c.reported);
        EXPECT_EQ(result.qwRead, c.reported);
        EXPECT_EQ(result.capacity.qwReported, c.reported);
        EXPECT_EQ(result.capacity.kind, c.kind);
        EXPECT_EQ(result.capacity.qwUsable, c.usable);
        // On a card that wraps, each real sector keeps the data of one of the sectors that share it.
        EXPECT_EQ(result.qwBadSectors, c.bad);
        if (!c.junk.empty()) {
            EXPECT_EQ(result.badSectors, c.junk);
        }
        if (!c.flipped.empty()) {
            EXPECT_EQ(result.badSectors, flipped);
        }
        if (!c.untouched.empty()) {
            EXPECT_EQ(result.badSectors, c.untouched);
        }
        EXPECT_LE(result.badSectors.size(), CCardSweep::kListedBadSectors);
        EXPECT_TRUE(std::is_sorted(result.badSectors.begin(), result.badSectors.end()));
        if (c.lie == Lie::None) {
            // The card holds this run's signatures, each at its own sector.
            Sector expected;
            for (std::uint32_t lba : {0u, 1u, 5000u, c.reported - 1}) {
                CCapacityProbe::FillSignature(kRun, lba, expected.data());
                if (!card.m_junk.count(lba)) {
                    EXPECT_EQ(card.m_cells[lba], expected) << lba;
                }
            }
            // The test's clock gives 512 KiB a millisecond to every command.
            EXPECT_NEAR(result.writeMBps, 524.288, 1.0);
            EXPECT_NEAR(result.readMBps, 524.288, 1.0);
            // Every write, and every read but the first, went to the card while the data of the
            // next write was made or the last read was compared.
            const int commands = static_cast<int>((c.reported + 1023) / 1024);
            EXPECT_EQ(card.m_nOpsBeside, commands + commands - 1);
        }
    }
}

TEST(CardSweepTest, OverwriteZeroesEverySectorInTheLongestCommands)
{
    struct Case {
        std::uint32_t sectors, maxTransfer, longest;
        std::size_t alignment;  // of the buffers: 4 MiB ones on a large page's boundary
    };
    // The adapter's own length, up to 4 MiB however much more it takes.
    for (const Case& c : {Case{5000, 128, 128, 4096}, Case{20000, 65535, 8192, 2 << 20}, Case{3, 65535, 3, 4096}}) {
        SCOPED_TRACE(c.maxTransfer);
        CSweepCard card(c.sectors, c.sectors, Lie::None);
        card.m_nMaxTransfer = c.maxTransfer;
        OverwriteResult result;
        ASSERT_EQ(card.Overwrite(&result), 1);
        EXPECT_EQ(result.end, SweepEnd::Done);
        EXPECT_EQ(result.qwZeroed, c.sectors);
        EXPECT_EQ(card.m_nLongest, c.longest);
        EXPECT_EQ(card.m_nWrittenSectors, c.sectors);  // each sector once
        EXPECT_EQ(card.m_nFlushes, 1);
        const Sector zeros{};
        for (std::uint32_t lba = 0; lba < c.sectors; ++lba) ASSERT_EQ(card.m_cells[lba], zeros) << lba;
        EXPECT_NEAR(result.writeMBps, 524.288, 1.0);
        // Progress climbs to the whole card, and the time left falls to nothing.
        ASSERT_FALSE(card.m_progress.empty());
        EXPECT_EQ(card.m_progress.back().qwDone, c.sectors);
        EXPECT_EQ(card.m_progress.back().secondsLeft, 0.0);
        if (card.m_progress.size() > 2) {
            EXPECT_GT(card.m_progress.front().secondsLeft, card.m_progress[1].secondsLeft);
        }
        // One buffer for the zeros; the surface test that follows adds its second.
        ASSERT_EQ(card.m_newBuffers.size(), 1u);
        SurfaceResult surface;
        ASSERT_EQ(card.TestSurface(kRun, &surface), 1);
        ASSERT_EQ(card.m_newBuffers.size(), 2u);
        for (const auto& [at, bytes] : card.m_newBuffers) {
            EXPECT_EQ(at % c.alignment, 0u);
            EXPECT_GE(bytes, std::size_t{c.longest} * 512);
        }
    }
}

// Interrupted before the first, a middle and the last command, each sweep stops there, writes
// nothing more, and says how far it got; the overwrite always from sector 0 up.
TEST(CardSweepTest, InterruptsStopAtTheNextCommand)
{
    constexpr std::uint32_t kSectors = 1280;  // ten commands of 128 a pass
    struct Case {
        bool surface;
        int stopAt;
        SweepPhase phase;
        std::uint32_t written, read;
    };
    const Case cases[] = {
        {false, 1, SweepPhase::Overwrite, 0, 0},   {false, 6, SweepPhase::Overwrite, 640, 0},
        {false, 10, SweepPhase::Overwrite, 1152, 0}, {true, 1, SweepPhase::Write, 0, 0},
        {true, 5, SweepPhase::Write, 512, 0},      {true, 10, SweepPhase::Write, 1152, 0},
        // Ten writes and the ten that write the whole card again past its cache come first.
        {true, 21, SweepPhase::Read, 1280, 0}, {true, 30, SweepPhase::Read, 1280, 1152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.surface) + " " + std::to_string(c.stopAt));
        CSweepCard card(kSectors, kSectors, Lie::None);
        card.m_nStopAt = c.stopAt;
        if (c.surface) {
            SurfaceResult result;
            ASSERT_EQ(card.TestSurface(kRun, &result), 1);
            EXPECT_EQ(result.end, SweepEnd::Stopped);
            EXPECT_EQ(result.phase, c.phase);
            EXPECT_EQ(result.qwWritten, c.written);
            EXPECT_EQ(result.qwRead, c.read);
            EXPECT_EQ(result.qwBadSectors, 0u);
        } else {
            OverwriteResult result;
            ASSERT_EQ(card.Overwrite(&result), 1);
            EXPECT_EQ(result.end, SweepEnd::Stopped);
            EXPECT_EQ(result.qwZeroed, c.written);
            const Sector zeros{};
            for (std::uint32_t lba = 0; lba < kSectors; ++lba)
                ASSERT_EQ(card.m_cells[lba] == zeros, lba < c.written) << lba;
        }
        EXPECT_EQ(card.m_nOps, c.stopAt - 1);
    }
}

// A command failing once is retried and changes nothing; a card that goes away or stops answering
// at the k-th command ends the sweep there, without one command more.
TEST(CardSweepTest, FaultsSweptOverEveryCommand)
{
    constexpr std::uint32_t kSectors = 1024;
    CSweepCard counting(kSectors, kSectors, Lie::None);
    SurfaceResult whole;
    ASSERT_EQ(counting.TestSurface(kRun, &whole), 1);
    const int commands = counting.m_nOps;
    ASSERT_GT(commands, 8);
    for (int k = 1; k <= commands; ++k) {
        SCOPED_TRACE(k);
        CSweepCard once(kSectors, kSectors, Lie::None);
        once.m_nFailOnce = k;
        SurfaceResult result;
        ASSERT_EQ(once.TestSurface(kRun, &result), 1);
        EXPECT_EQ(result.end, SweepEnd::Done);
        EXPECT_EQ(result.qwBadSectors, 0u);
        EXPECT_EQ(result.capacity.kind, CapacityKind::Good);

        CSweepCard gone(kSectors, kSectors, Lie::None);
        gone.m_nGoneFrom = k;
        ASSERT_EQ(gone.TestSurface(kRun, &result), 1);
        EXPECT_EQ(result.end, SweepEnd::Gone);
        EXPECT_EQ(gone.m_nOpsAfterGone, 0);
    }
    for (int k = 1; k <= 8; ++k) {
        CSweepCard zeroing(kSectors, kSectors, Lie::None);
        zeroing.m_nGoneFrom = k;
        OverwriteResult overwrite;
        ASSERT_EQ(zeroing.Overwrite(&overwrite), 1);
        EXPECT_EQ(overwrite.end, SweepEnd::Gone);
        EXPECT_EQ(overwrite.qwZeroed, std::uint32_t(k - 1) * 128);
        EXPECT_EQ(zeroing.m_nOpsAfterGone, 0);

        CSweepCard retried(kSectors, kSectors, Lie::None);
        retried.m_nFailOnce = k;
        ASSERT_EQ(retried.Overwrite(&overwrite), 1);
        EXPECT_EQ(overwrite.end, SweepEnd::Done);
        EXPECT_EQ(overwrite.qwZeroed, kSectors);
    }
    // A write that fails however often it is tried ends the overwrite at the sectors below it.
    CSweepCard failing(kSectors, 300, Lie::Fail);
    OverwriteResult overwrite;
    ASSERT_EQ(failing.Overwrite(&overwrite), 1);
    EXPECT_EQ(overwrite.end, SweepEnd::Failed);
    EXPECT_EQ(overwrite.qwZeroed, 256u);
    // No capacity, no sweep.
    CSweepCard empty(0, 0, Lie::None);
    EXPECT_EQ(empty.Overwrite(&overwrite), 0);
    EXPECT_EQ(empty.TestSurface(kRun, &whole), 0);
}

TEST(CardSweepTest, SpeedClassesMetByAWriteSpeed)
{
    struct Case {
        double mbps;
        std::vector<std::string> met;
    };
    const Case cases[] = {
        {1.9, {}},
        {2.0, {"Class 2"}},
        {9.99, {"Class 2", "Class 4", "Class 6", "V6"}},
        {10.0, {"Class 2", "Class 4", "Class 6", "V6", "Class 10", "U1", "V10"}},
        {45, {"Class 2", "Class 4", "Class 6", "V6", "Class 10", "U1", "V10", "U3", "V30"}},
        {95, {"Class 2", "Class 4", "Class 6", "V6", "Class 10", "U1", "V10", "U3", "V30", "V60", "V90"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> met;
        for (const SpeedClass& s : SpeedClassesMet(c.mbps)) met.push_back(s.name);
        EXPECT_EQ(met, c.met) << c.mbps;
    }
}

// A card of more than 2^32 sectors whose commands are cheap: it keeps only the sectors written to
// it, and the sweep begins close below 2^32, as a sweep from 0 would write 2 TiB. A card that counts
// its addresses in 32 bits keeps sector 2^32 + k in sector k's cell.
class CHugeCard : public CCardSweep {
public:
    static constexpr std::uint64_t kTenByteReach = std::uint64_t{1} << 32;
    static constexpr std::uint64_t kAround = 16384;  // swept on each side of 2^32
    static constexpr std::uint64_t kSectors = kTenByteReach + kAround;

    explicit CHugeCard(bool wraps) : m_bWraps(wraps) {}
    std::uint64_t GetSectorCount() override { return kSectors; }
    std::int32_t ReadSectors(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer) override
    {
        Note(false, lba, count);
        for (std::int32_t i = 0; i < count; ++i) {
            const auto cell = m_cells.find(Cell(lba + static_cast<std::uint64_t>(i)));
            std::uint8_t* out = buffer + std::size_t(i) * 512;
            if (cell == m_cells.end()) std::memset(out, 0, 512);
            else std::memcpy(out, cell->second.data(), 512);
        }
        return count;
    }
    std::int32_t WriteSectors(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer) override
    {
        Note(true, lba, count);
        for (std::int32_t i = 0; i < count; ++i)
            std::memcpy(m_cells[Cell(lba + static_cast<std::uint64_t>(i))].data(), buffer + std::size_t(i) * 512, 512);
        return count;
    }
    std::uint32_t MaxTransferSectors() override { return 4096; }
    bool ShouldStop() override { return m_nStopAt != 0 && ++m_nAsked == m_nStopAt; }
    void OnProgress(const SweepProgress& progress) override { m_progress.push_back(progress); }

    const Sector* Held(std::uint64_t lba) const
    {
        const auto cell = m_cells.find(Cell(lba));
        return cell == m_cells.end() ? nullptr : &cell->second;
    }

    int m_nStopAt = 0;
    std::vector<std::uint64_t> m_reads, m_writes;  // the first sector of each command
    std::vector<SweepProgress> m_progress;

protected:
    std::uint64_t FirstSector() override { return kTenByteReach - kAround; }

private:
    std::uint64_t Cell(std::uint64_t lba) const { return m_bWraps ? lba % kTenByteReach : lba; }
    void Note(bool write, std::uint64_t lba, std::int32_t count)
    {
        EXPECT_LE(lba + static_cast<std::uint64_t>(count), kSectors);
        (write ? m_writes : m_reads).push_back(lba);
    }
    bool m_bWraps;
    int m_nAsked = 0;
    std::unordered_map<std::uint64_t, Sector> m_cells;
};

TEST(CardSweepTest, CardsOfMoreThanTwoToTheThirtyTwoSectorsAreSweptPastIt)
{
    constexpr std::uint64_t k32 = CHugeCard::kTenByteReach;
    constexpr std::uint64_t kFirst = k32 - CHugeCard::kAround;
    // The commands that cross 2^32 are sent to the sectors past it, in the card's longest commands.
    const std::vector<std::uint64_t> sweep = {kFirst, kFirst + 4096, kFirst + 8192, kFirst + 12288,
                                              k32,    k32 + 4096,    k32 + 8192,    k32 + 12288};
    {
        SCOPED_TRACE("a good card");
        CHugeCard card(false);
        SurfaceResult result;
        ASSERT_EQ(card.TestSurface(kRun, &result), 1);
        EXPECT_EQ(result.end, SweepEnd::Done);
        EXPECT_EQ(result.qwSectors, CHugeCard::kSectors);
        EXPECT_EQ(result.qwWritten, CHugeCard::kSectors);
        EXPECT_EQ(result.qwRead, CHugeCard::kSectors);
        EXPECT_EQ(result.qwBadSectors, 0u);
        EXPECT_EQ(result.capacity.kind, CapacityKind::Good);
        EXPECT_EQ(result.capacity.qwReported, CHugeCard::kSectors);
        EXPECT_EQ(result.capacity.qwUsable, CHugeCard::kSectors);
        EXPECT_EQ(card.m_reads, sweep);
        // The writes: the sweep, then the first MiB again to push the end out of a card's cache.
        std::vector<std::uint64_t> writes = sweep;
        writes.insert(writes.end(), {0});
        EXPECT_EQ(card.m_writes, writes);
        ASSERT_FALSE(card.m_progress.empty());
        EXPECT_EQ(card.m_progress.back().qwDone, CHugeCard::kSectors);
        EXPECT_EQ(card.m_progress.back().qwTotal, CHugeCard::kSectors);
        // Sector 2^32 + k holds its own signature, which sector k's is not.
        for (const std::uint64_t lba : {k32 - 1, k32, k32 + 5, CHugeCard::kSectors - 1}) {
            Sector own, low;
            CCapacityProbe::FillSignature(kRun, lba, own.data());
            CCapacityProbe::FillSignature(kRun, lba % k32, low.data());
            ASSERT_NE(card.Held(lba), nullptr) << lba;
            EXPECT_EQ(*card.Held(lba), own) << lba;
            if (lba >= k32) {
                EXPECT_NE(own, low) << lba;
            }
            std::uint64_t owner = 0;
            EXPECT_EQ(CCapacityProbe::SignatureOwner(kRun, card.Held(lba)->data(), &owner), 1);
            EXPECT_EQ(owner, lba);
        }
    }
    {
        // Every sector past 2^32 reads back as the one 2^32 below it: 2^32 sectors is all it keeps.
        SCOPED_TRACE("a card that wraps at 2^32 sectors");
        CHugeCard card(true);
        SurfaceResult result;
        ASSERT_EQ(card.TestSurface(kRun, &result), 1);
        EXPECT_EQ(result.end, SweepEnd::Done);
        EXPECT_EQ(result.capacity.kind, CapacityKind::Wraps);
        EXPECT_EQ(result.capacity.qwUsable, k32);
        // The first MiB, written again after the pass, is what sectors 2^32 to 2^32 + 2047 read back;
        // the sectors above them read their own data from the cells of sectors this sweep never read.
        EXPECT_EQ(result.qwBadSectors, CCapacityProbe::FlushSectors());
        ASSERT_FALSE(result.badSectors.empty());
        EXPECT_EQ(result.badSectors.front(), k32);
    }
    {
        SCOPED_TRACE("an overwrite, and one stopped past 2^32");
        CHugeCard card(false);
        OverwriteResult result;
        ASSERT_EQ(card.Overwrite(&result), 1);
        EXPECT_EQ(result.end, SweepEnd::Done);
        EXPECT_EQ(result.qwSectors, CHugeCard::kSectors);
        EXPECT_EQ(result.qwZeroed, CHugeCard::kSectors);
        EXPECT_EQ(card.m_writes, sweep);
        EXPECT_TRUE(card.m_reads.empty());
        for (const std::uint64_t lba : {kFirst, k32, CHugeCard::kSectors - 1}) {
            ASSERT_NE(card.Held(lba), nullptr) << lba;
            EXPECT_EQ(*card.Held(lba), Sector{}) << lba;
        }
        CHugeCard stopped(false);
        stopped.m_nStopAt = 6;  // before the sixth command: two past 2^32 are done
        ASSERT_EQ(stopped.Overwrite(&result), 1);
        EXPECT_EQ(result.end, SweepEnd::Stopped);
        EXPECT_EQ(result.qwZeroed, k32 + 4096);
        EXPECT_EQ(stopped.Held(k32 + 4096), nullptr);
    }
}

}  // namespace
