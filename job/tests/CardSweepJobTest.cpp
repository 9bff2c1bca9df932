// SPDX-License-Identifier: GPL-3.0-or-later
// The overwrite and the surface test on an image through the translator, a reader that stops
// answering half way, interrupts, and what the result says.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "job/CardSweepJob.h"
#include "job/CardSweepText.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiPassThrough.h"
#include "platform/SystemCallFaults.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "tests/support/FakeCard.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kImageBytes = 6 << 20;  // 12288 sectors
constexpr std::uint64_t kRun = 0x1234ABCD5678EF00ull;

// The pass-through calls that reach the real translator; from the k-th on each fails as a reader
// that stopped answering fails (the storage driver's time-out).
struct Silence {
    int from = 0;
    int calls = 0;
    int afterSilence = 0;
};
Silence* g_silence = nullptr;
// Sectors whose READ(10) comes back with one bit wrong, as from a worn cell.
std::vector<std::uint64_t> g_flipped;

void FlipReadBits(const SCSI_PASS_THROUGH_DIRECT& request)
{
    if (request.Cdb[0] != 0x28) return;
    const std::uint32_t lba = std::uint32_t{request.Cdb[2]} << 24 | std::uint32_t{request.Cdb[3]} << 16 |
                              std::uint32_t{request.Cdb[4]} << 8 | request.Cdb[5];
    const std::uint32_t blocks = std::uint32_t{request.Cdb[7]} << 8 | request.Cdb[8];
    for (std::uint64_t at : g_flipped)
        if (at >= lba && at - lba < blocks) static_cast<std::uint8_t*>(request.DataBuffer)[(at - lba) * 512 + 300] ^= 0x04;
}

BOOL FallingSilent(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                   LPOVERLAPPED overlapped)
{
    if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        ++g_silence->calls;
        if (g_silence->from != 0 && g_silence->calls > g_silence->from) ++g_silence->afterSilence;
        if (g_silence->from != 0 && g_silence->calls >= g_silence->from) {
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
    }
    const BOOL done = platform::RealFileApi().DeviceIoControl(handle, code, in, inSize, out, outSize, returned, overlapped);
    if (done && code == IOCTL_SCSI_PASS_THROUGH_DIRECT) FlipReadBits(*static_cast<SCSI_PASS_THROUGH_DIRECT*>(in));
    return done;
}

class CardSweepJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        res::InstallResources();
        m_path = fs::temp_directory_path() / ("miravel-sweep-" + std::to_string(::getpid()) + ".img");
        std::vector<char> data(kImageBytes);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(7 + i % 249);
        std::ofstream(m_path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        g_silence = &m_silence;
        platform::FileApi().DeviceIoControl = FallingSilent;
        m_device.SetPath(CString::FromUtf8(m_path.string()));
        m_device.Open();
        ASSERT_NE(m_device.m_hDevice, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        m_device.Close();
        platform::FileApi() = platform::RealFileApi();
        g_silence = nullptr;
        g_flipped.clear();
        fs::remove(m_path);
    }
    std::vector<char> Image() const
    {
        std::ifstream in(m_path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path m_path;
    Silence m_silence;
    CScsiDevice m_device;
};

TEST_F(CardSweepJobTest, OverwriteLeavesNoOldByteAndTheSurfaceTestFindsAGoodImage)
{
    CCardSweepJob job(m_device);
    OverwriteResult overwrite;
    ASSERT_EQ(job.RunOverwrite(&overwrite), 1) << FailureReasonText(job.m_reason).str().size();
    EXPECT_EQ(overwrite.qwZeroed, kImageBytes / 512);
    std::vector<char> image = Image();
    ASSERT_EQ(image.size(), kImageBytes);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](char c) { return c == 0; }));

    std::vector<SweepProgress> progress;
    job.m_onProgress = [&](const SweepProgress& p) { progress.push_back(p); };
    SurfaceResult result;
    ASSERT_EQ(job.RunSurfaceTest(kRun, &result), 1);
    EXPECT_EQ(result.end, SweepEnd::Done);
    EXPECT_EQ(result.qwBadSectors, 0u);
    EXPECT_TRUE(result.capacity.IsGood());
    EXPECT_GT(result.writeMBps, 0);
    EXPECT_GT(result.readMBps, 0);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().phase, SweepPhase::Read);
    EXPECT_EQ(progress.back().qwDone, kImageBytes / 512);
    // The image holds each sector's own signature of this run.
    image = Image();
    std::array<std::uint8_t, 512> expected;
    for (std::uint32_t lba : {0u, 4097u, 12287u}) {
        CCapacityProbe::FillSignature(kRun, lba, expected.data());
        EXPECT_EQ(0, std::memcmp(image.data() + std::size_t{lba} * 512, expected.data(), 512)) << lba;
    }
    testsupport::ScopedLanguage language("en_US.UTF-8");
    EXPECT_NE(SurfaceResultText(result, 0).str().find(u"Every sector kept what was written to it."), std::u16string::npos);
}

// The comparison runs beside the reads on a thread of its own, or after each read where no thread
// can be started, in large pages or where the system declines them in its own: either way each
// sector that came back wrong is found, in either buffer, and no other.
TEST_F(CardSweepJobTest, TheReadBackFindsEveryWrongSectorWithOrWithoutASideThread)
{
    g_flipped = {5, 8191, 8192 + 100, 12287};
    const struct {
        const char* name;
        bool fail;
        platform::SystemCall call;
    } cases[] = {
        {"a side thread in large pages", false, platform::SystemCall::startThread},
        {"no side thread", true, platform::SystemCall::startThread},
        {"no large pages for the first buffer", true, platform::SystemCall::adviseLargePages},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SystemCallFaults faults;
        if (c.fail) faults.FailNth(c.call, 1, c.call == platform::SystemCall::startThread ? EAGAIN : EINVAL);
        CCardSweepJob job(m_device);
        SurfaceResult result;
        ASSERT_EQ(job.RunSurfaceTest(kRun, &result), 1);
        EXPECT_EQ(result.end, SweepEnd::Done);
        EXPECT_EQ(result.qwRead, kImageBytes / 512);
        EXPECT_EQ(result.badSectors, g_flipped);
        EXPECT_EQ(result.qwBadSectors, g_flipped.size());
        EXPECT_TRUE(result.capacity.IsGood());
        EXPECT_EQ(faults.Fired(), c.fail);
        EXPECT_EQ(faults.Count(platform::SystemCall::adviseLargePages), 2u);  // both 4 MiB buffers
    }
}

// A reader that stops answering at the k-th command: the sweep stops there with the reason, and
// not one command more is sent to it.
TEST_F(CardSweepJobTest, AReaderThatStopsAnsweringIsReportedNotWaitedOn)
{
    // The overwrite sends READ CAPACITY and two WRITE(10) (8192 and 4096 sectors); the surface test
    // two WRITE(10), one that writes the first MiB again, and two READ(10) after its READ CAPACITY.
    const std::vector<std::pair<bool, std::vector<int>>> sweeps = {{false, {1, 2, 3}}, {true, {1, 2, 3, 4, 5, 6}}};
    for (const auto& [surface, ks] : sweeps) {
        for (int k : ks) {
            SCOPED_TRACE(std::to_string(surface) + " " + std::to_string(k));
            m_silence = Silence();
            m_silence.from = k;
            CCardSweepJob job(m_device);
            SurfaceResult result;
            OverwriteResult overwrite;
            EXPECT_EQ(surface ? job.RunSurfaceTest(kRun, &result) : job.RunOverwrite(&overwrite), 0);
            // Silent at READ CAPACITY, before anything was written, the reader's own reason; past it,
            // the pass's, which says what the card is left as.
            const UINT expected = k == 1 ? IDS_REASON_NO_ANSWER
                                         : surface ? IDS_REASON_TEST_NO_ANSWER : IDS_REASON_OVERWRITE_NO_ANSWER;
            EXPECT_EQ(job.m_reason.m_nId, expected);
            EXPECT_EQ(m_silence.afterSilence, 0);
            EXPECT_EQ(job.m_reason.m_bCardWritten, k > 1);
        }
    }
}

TEST_F(CardSweepJobTest, AnInterruptSaysWhatTheCardNowHolds)
{
    const struct {
        bool surface;
        int stopAt;  // the ShouldStop call that answers yes
        UINT reason;
    } cases[] = {
        {false, 1, IDS_REASON_STOPPED_UNTOUCHED},
        {false, 2, IDS_REASON_OVERWRITE_STOPPED},
        {true, 1, IDS_REASON_STOPPED_UNTOUCHED},
        {true, 2, IDS_REASON_TEST_STOPPED_WRITING},
        {true, 3, IDS_REASON_TEST_STOPPED_READING},  // two writes (8192 and 4096 sectors), then the reads
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopAt);
        CCardSweepJob job(m_device);
        int asked = 0;
        job.m_shouldStop = [&] { return ++asked == c.stopAt; };
        SurfaceResult result;
        OverwriteResult overwrite;
        EXPECT_EQ(c.surface ? job.RunSurfaceTest(kRun, &result) : job.RunOverwrite(&overwrite), 0);
        EXPECT_EQ(job.m_reason.m_nId, c.reason);
        if (c.reason == IDS_REASON_OVERWRITE_STOPPED || c.reason == IDS_REASON_TEST_STOPPED_WRITING) {
            EXPECT_EQ(job.m_reason.m_strDetail1.str(), u"8192");
            EXPECT_EQ(job.m_reason.m_strDetail2.str(), u"12288");
        }
    }
}

// A sparse image of as many sectors as a card of the size, opened as the command line opens one.
class CSparseCard {
public:
    CSparseCard(const char* name, std::uint64_t sectors)
        : m_path(fs::temp_directory_path() / ("miravel-sweep-" + std::string(name) + "-" + std::to_string(::getpid()) + ".img"))
    {
        std::ofstream(m_path, std::ios::binary).close();
        fs::resize_file(m_path, sectors * 512);
        m_device.SetPath(CString::FromUtf8(m_path.string()));
    }
    ~CSparseCard()
    {
        m_device.Close();
        fs::remove(m_path);
    }
    // Puts bytes at a sector of the image, or reads 512 bytes of one.
    void Put(std::uint64_t lba, const std::string& bytes) const
    {
        std::fstream(m_path, std::ios::in | std::ios::out | std::ios::binary).seekp(static_cast<std::streamoff>(lba * 512)).write(
            bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::array<std::uint8_t, 512> Sector(std::uint64_t lba) const
    {
        std::array<std::uint8_t, 512> sector{};
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(lba * 512));
        in.read(reinterpret_cast<char*>(sector.data()), sector.size());
        return sector;
    }
    CScsiDevice& Device()
    {
        if (m_device.m_hDevice == INVALID_HANDLE_VALUE) m_device.Open();
        return m_device;
    }

private:
    fs::path m_path;
    CScsiDevice m_device;
};

// A card of 1.5 TiB (sold now) is overwritten and tested: each is interrupted after its first
// command, and says so of the card's whole size; the card holds what that command wrote and the
// old data past it.
TEST(CardSweepJobSize, ACardOfOneAndAHalfTiBIsSweptNotRefused)
{
    res::InstallResources();
    constexpr std::uint64_t kSectors = std::uint64_t{3} << 30;  // 1.5 TiB
    const std::string old(512, 'M');
    for (const bool surface : {false, true}) {
        SCOPED_TRACE(surface ? "the surface test" : "the overwrite");
        CSparseCard card("big", kSectors);
        card.Put(0, old);
        card.Put(CCardSweep::kLongestCommand, old);
        card.Put(kSectors - 1, old);
        ASSERT_NE(card.Device().m_hDevice, INVALID_HANDLE_VALUE);
        CCardSweepJob job(card.Device());
        int asked = 0;
        job.m_shouldStop = [&] { return ++asked == 2; };
        SurfaceResult result;
        OverwriteResult overwrite;
        EXPECT_EQ(surface ? job.RunSurfaceTest(kRun, &result) : job.RunOverwrite(&overwrite), 0);
        EXPECT_EQ(surface ? result.qwSectors : overwrite.qwSectors, kSectors);
        const std::uint64_t first = surface ? result.qwWritten : overwrite.qwZeroed;
        ASSERT_GT(first, 0u);
        EXPECT_EQ(job.m_reason.m_nId, static_cast<UINT>(surface ? IDS_REASON_TEST_STOPPED_WRITING : IDS_REASON_OVERWRITE_STOPPED));
        EXPECT_EQ(job.m_reason.m_strDetail1.str(), CString::FromUtf8(std::to_string(first)).str());
        EXPECT_EQ(job.m_reason.m_strDetail2.str(), u"3221225472");
        EXPECT_TRUE(job.m_reason.m_bCardWritten);
        std::array<std::uint8_t, 512> expected{};
        if (surface) CCapacityProbe::FillSignature(kRun, first - 1, expected.data());
        EXPECT_EQ(card.Sector(first - 1), expected);
        for (const std::uint64_t lba : {first, kSectors - 1})
            EXPECT_EQ(0, std::memcmp(card.Sector(lba).data(), old.data(), 512)) << lba;
    }
}

// The sweep of a card past 2 TiB, begun close below 2^32 (a sweep from 0 writes 2 TiB).
class CSweepFromNearTwoTiB : public CCardSweepJob {
public:
    using CCardSweepJob::CCardSweepJob;
    static constexpr std::uint64_t kAround = 16384;

protected:
    std::uint64_t FirstSector() override { return (std::uint64_t{1} << 32) - kAround; }
};

// A card of 2 TiB and 8 MiB: its size from READ CAPACITY(16), READ(16) and WRITE(16) for the
// sectors past 2^32 - 1 and only for those, each of them keeping its own data; a card that counts
// its addresses in 32 bits, so that a sector past 2 TiB holds one below it, is found to wrap there.
TEST(CardSweepJobSize, ACardPastTwoTiBIsReachedWithSixteenByteCommands)
{
    res::InstallResources();
    constexpr std::uint64_t k32 = std::uint64_t{1} << 32;
    constexpr std::uint64_t kSectors = k32 + CSweepFromNearTwoTiB::kAround;
    testsupport::ScopedFakeCard fake;
    for (const bool wraps : {false, true}) {
        SCOPED_TRACE(wraps ? "wraps at 2 TiB" : "good");
        CSparseCard card("huge", kSectors);
        ASSERT_NE(card.Device().m_hDevice, INVALID_HANDLE_VALUE);
        fake.Set(wraps ? testsupport::Lie::Wrap : testsupport::Lie::None, wraps ? k32 : kSectors);
        CSweepFromNearTwoTiB job(card.Device());
        const std::uint64_t run = std::min<std::uint32_t>(job.MaxTransferSectors(), CCardSweep::kLongestCommand);
        SurfaceResult result;
        ASSERT_EQ(job.RunSurfaceTest(kRun, &result), 1) << job.m_reason.m_nId;
        EXPECT_EQ(result.qwSectors, kSectors);
        EXPECT_EQ(result.qwRead, kSectors);
        // Every command past 2^32 - 1 is a 16-byte one, written and read: none below it is.
        const auto past = static_cast<int>((CSweepFromNearTwoTiB::kAround + run - 1) / run);
        EXPECT_EQ(fake.State().sixteen, 2 * past);
        EXPECT_EQ(fake.State().sixteenBelow, 0);
        if (wraps) {
            EXPECT_EQ(result.capacity.kind, CapacityKind::Wraps);
            EXPECT_EQ(result.capacity.qwUsable, k32);
            continue;
        }
        EXPECT_EQ(result.qwBadSectors, 0u);
        EXPECT_TRUE(result.capacity.IsGood());
        for (const std::uint64_t lba : {k32 - 1, k32, kSectors - 1}) {
            std::array<std::uint8_t, 512> expected{};
            CCapacityProbe::FillSignature(kRun, lba, expected.data());
            EXPECT_EQ(card.Sector(lba), expected) << lba;
        }
    }
}

TEST(CardSweepText, TheSurfaceResultAtAGlance)
{
    res::InstallResources();
    SurfaceResult fake;
    fake.writeMBps = 12.34;
    fake.readMBps = 20.0;
    fake.qwBadSectors = 3;
    fake.badSectors = {8192, 8193, 8194};
    fake.capacity = {16384, 8192, CapacityKind::DropsWrites};
    SurfaceResult fast;
    fast.writeMBps = 38.0;
    fast.readMBps = 40.0;
    fast.capacity = {16384, 16384, CapacityKind::Good};
    const struct {
        const char* name;
        SurfaceResult result;
        double link;
        std::vector<std::u16string> lines;
    } cases[] = {
        {"a fake card", fake, 0,
         {u"Write speed: 12.3 MB/s. Read speed: 20.0 MB/s.",
          u"3 sectors did not keep what was written to them; the first is sector 8192.",
          u"Past 4194304 bytes it loses what is written: it reads back something else.",
          u"The write speed meets the speed classes Class 2, Class 4, Class 6, V6, Class 10, U1, V10."}},
        {"a card as fast as its USB 2.0 reader", fast, 40,
         {u"Write speed: 38.0 MB/s.", u"Every sector kept what was written to it.",
          u"The write speed meets the speed classes Class 2, Class 4, Class 6, V6, Class 10, U1, V10, U3, V30.",
          u"The reader's link carries about 40.0 MB/s: a faster card cannot show V60, V90 through it."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedLanguage language("en_US.UTF-8");
        const std::u16string text = SurfaceResultText(c.result, c.link).str();
        for (const std::u16string& line : c.lines) EXPECT_NE(text.find(line), std::u16string::npos) << CString(line.c_str()).ToUtf8();
    }
    // A card far below its reader's link is not said to be held back by it.
    testsupport::ScopedLanguage language("zh_CN.UTF-8");
    const std::u16string slow = SurfaceResultText(fake, 40).str();
    EXPECT_EQ(slow.find(u"读卡器的连接"), std::u16string::npos);
    EXPECT_NE(slow.find(u"写入速度：12.3 MB/s。读取速度：20.0 MB/s。"), std::u16string::npos);
}

}  // namespace
