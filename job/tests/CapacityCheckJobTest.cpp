// SPDX-License-Identifier: GPL-3.0-or-later
// CCapacityCheckJob on image cards: the verdicts on the fake card's lies, the failures of its writes
// and of its flush, and an interrupt halfway. (Every system call failing in turn, on each kind of
// card: FormatJobSweepTest.cpp.)
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "job/CapacityCheckJob.h"
#include "platform/Interrupts.h"
#include "platform/SystemCallFaults.h"
#include "platform/SystemCalls.h"
#include "platform/Volumes.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "tests/support/FakeCard.h"

namespace {

namespace fs = std::filesystem;
using platform::SystemCall;
using testsupport::Lie;

constexpr int kDrive = 25;                  // Z:, as the command line gives an image
constexpr std::uint32_t kSectors = 32768;   // 16 MiB keeps a sweep short
constexpr std::uint64_t kRunValue = 0x5EED5EED5EEDull;

class CapacityCheckJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        res::InstallResources();
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("miravel-checkjob-" + std::to_string(random()));
        fs::create_directories(m_dir);
        m_image = m_dir / "card.img";
        platform::MapDriveLetter(static_cast<WCHAR>(u'A' + kDrive), m_image.string());
        m_fake.emplace();
    }
    void TearDown() override
    {
        m_fake.reset();
        platform::MapDriveLetter(static_cast<WCHAR>(u'A' + kDrive), "");
        fs::remove_all(m_dir);
    }

    // A card of kSectors that held something before: a check erases it.
    void Insert()
    {
        fs::remove(m_image);
        std::ofstream(m_image, std::ios::binary) << std::string(4096, 'J');
        fs::resize_file(m_image, std::uint64_t{kSectors} * 512);
    }

    // One check of the image; the verdict is left at "good" of nothing when the check failed.
    int Check(CapacityVerdict* verdict, CFailureReason* reason = nullptr)
    {
        CCapacityCheckJob job;
        *verdict = CapacityVerdict();
        const int checked = job.Run(kDrive, CString::FromUtf8(m_image.string()), 0, kRunValue, verdict);
        if (reason) *reason = job.m_reason;
        return checked;
    }

    // The first sector of the image that holds a signature of the check's run, -1 when none does.
    long LeftSignature()
    {
        std::ifstream in(m_image, std::ios::binary);
        std::vector<std::uint8_t> sector(512);
        for (long lba = 0; in.read(reinterpret_cast<char*>(sector.data()), 512); ++lba) {
            std::uint64_t owner = 0;
            if (CCapacityProbe::SignatureOwner(kRunValue, sector.data(), &owner) == 1) return lba;
        }
        return -1;
    }

    fs::path m_dir;
    fs::path m_image;
    std::optional<testsupport::ScopedFakeCard> m_fake;
};

TEST_F(CapacityCheckJob, EveryLieIsFoundAndAGoodCardIsGood)
{
    struct Case {
        const char* name;
        Lie lie;
        std::uint32_t real;
        CapacityKind kind;
    };
    const Case cases[] = {
        {"good", Lie::None, kSectors, CapacityKind::Good},
        {"wraps at 8 MiB", Lie::Wrap, 16384, CapacityKind::Wraps},
        {"wraps at 5 MiB", Lie::Wrap, 10240, CapacityKind::Wraps},
        {"drops, reads zeros", Lie::DropZeros, 20011, CapacityKind::DropsWrites},
        {"drops, reads ones", Lie::DropOnes, 12007, CapacityKind::DropsWrites},
        {"drops, reads what was there", Lie::DropStale, 30001, CapacityKind::DropsWrites},
        {"fails commands", Lie::Fail, 9001, CapacityKind::FailsCommands},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Insert();
        m_fake->Set(c.lie, c.real);
        CapacityVerdict verdict;
        CFailureReason reason;
        ASSERT_EQ(Check(&verdict, &reason), 1) << reason.m_nId;
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.qwReported, kSectors);
        EXPECT_EQ(verdict.qwUsable, c.real);
        // On a card that wraps, the signature of a sector past the wrap lands on one below it, which
        // the probe's zeroing at its end does not reach: only the others are asked to be clean.
        if (c.lie != Lie::Wrap) {
            EXPECT_EQ(LeftSignature(), -1) << "the check zeroes what it wrote";
        }
    }
}

// A card of 3 TiB: its size from READ CAPACITY(16), the sectors past 2^32 - 1 reached with READ(16)
// and WRITE(16) (and only those), and the verdict on a good card, on one that counts its addresses in
// 32 bits and so wraps at 2 TiB, and on one that drops what it is given past 2 TiB.
TEST_F(CapacityCheckJob, CardsOfTwoTiBAndMoreAreProbedWithSixteenByteCommands)
{
    constexpr std::uint64_t kBig = 3ull << 31;  // 3 TiB in sectors
    constexpr std::uint64_t kTenByteReach = 1ull << 32;
    const struct {
        const char* name;
        Lie lie;
        std::uint64_t real;
        CapacityKind kind;
    } cases[] = {
        {"good", Lie::None, kBig, CapacityKind::Good},
        {"wraps at 2 TiB", Lie::Wrap, kTenByteReach, CapacityKind::Wraps},
        {"drops past 2 TiB and 1 GiB", Lie::DropZeros, kTenByteReach + 2097152 + 4321, CapacityKind::DropsWrites},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_image);
        std::ofstream(m_image, std::ios::binary).close();
        fs::resize_file(m_image, kBig * 512);
        m_fake->Set(c.lie, c.real);
        CapacityVerdict verdict;
        CFailureReason reason;
        ASSERT_EQ(Check(&verdict, &reason), 1) << reason.m_nId;
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.qwReported, kBig);
        EXPECT_EQ(verdict.qwUsable, c.real);
        EXPECT_GT(m_fake->State().sixteen, 0);
        EXPECT_EQ(m_fake->State().sixteenBelow, 0);
    }
}

TEST_F(CapacityCheckJob, AFailedFlushOrWriteIsNeverAGoodCard)
{
    Insert();
    CapacityVerdict verdict;
    ASSERT_EQ(Check(&verdict), 1);
    ASSERT_TRUE(verdict.IsGood());

    platform::SystemCallFaults faults;
    Insert();
    ASSERT_EQ(Check(&verdict), 1);
    const unsigned long writes = faults.Count(SystemCall::pwrite);
    const unsigned long flushes = faults.Count(SystemCall::fsync) + faults.Count(SystemCall::fdatasync);
    ASSERT_GT(writes, 10u);
    ASSERT_GT(flushes, 0u) << "what the card cached is flushed before the verdict";

    // The flush at the end fails (the card keeps what it cached, or not): no verdict, and a reason.
    for (const SystemCall flush : {SystemCall::fsync, SystemCall::fdatasync}) {
        for (unsigned long k = 1; k <= faults.Count(flush); ++k) {
            SCOPED_TRACE(std::string(platform::InfoOf(flush).name) + " #" + std::to_string(k));
            Insert();
            faults.FailNth(flush, k, EIO);
            CFailureReason reason;
            EXPECT_EQ(Check(&verdict, &reason), 0);
            faults.Disarm();
            EXPECT_TRUE(faults.Fired());
            EXPECT_TRUE(reason.IsSet());
            EXPECT_TRUE(reason.m_bCardWritten);
        }
    }
    // A full file system under the image, from a write in the middle on: the card fails past a point.
    Insert();
    faults.FailNth(SystemCall::pwrite, writes / 2, ENOSPC);
    const int checked = Check(&verdict);
    faults.Disarm();
    ASSERT_TRUE(faults.Fired());
    EXPECT_TRUE(checked == 0 || !verdict.IsGood()) << "a write failed and the card was called good";
}

// Raises SIGINT at the 20th write of the card, as Ctrl-C would come during the check.
int g_writesUntilSignal = 0;
ssize_t WriteThenInterrupt(int fd, const void* buffer, size_t count, off_t offset)
{
    if (--g_writesUntilSignal == 0) ::raise(SIGINT);
    return platform::DefaultSystemCalls().pwrite(fd, buffer, count, offset);
}

TEST_F(CapacityCheckJob, AnInterruptStopsTheCheckAndZeroesWhatItWrote)
{
    Insert();
    platform::ScopedSystemCallTable table;
    platform::Sys().pwrite = &WriteThenInterrupt;
    g_writesUntilSignal = 20;
    ASSERT_TRUE(platform::HoldInterrupts());
    CapacityVerdict verdict;
    CFailureReason reason;
    const int checked = Check(&verdict, &reason);
    const int signal = platform::PendingInterrupt();
    platform::ReleaseInterrupts(false);
    EXPECT_EQ(signal, SIGINT);
    EXPECT_EQ(checked, 0);
    EXPECT_EQ(reason.m_nId, static_cast<UINT>(IDS_REASON_CHECK_STOPPED_CLEARED));
    EXPECT_NE(FailureReasonText(reason).Find(u"SIGINT"), -1);
    EXPECT_TRUE(reason.m_bCardWritten);
    EXPECT_EQ(LeftSignature(), -1) << "the probe's signatures were left on the card";
}

}  // namespace
