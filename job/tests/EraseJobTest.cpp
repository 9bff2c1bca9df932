// SPDX-License-Identifier: GPL-3.0-or-later
// The erase: which command a device's pages lead to, an image handed back whole through the
// translator, and every command of an erase failing, timing out or interrupted in turn.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/BigEndian.h"
#include "job/CardSweepText.h"
#include "job/EraseJob.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiCodes.h"
#include "platform/ScsiPassThrough.h"
#include "platform/SdSlotErase.h"
#include "tests/support/ScsiReply.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(ErasePlan, FollowsWhatTheDeviceStates)
{
    auto pages = [](BOOL lbpu, BOOL lbpws, BOOL lbprz, BOOL limits, DWORD maxUnmap, ULONGLONG maxSame, DWORD granularity) {
        ScsiProvisioning p;
        p.bLbpu = lbpu;
        p.bLbpws = lbpws;
        p.bLbprz = lbprz;
        p.bBlockLimits = limits;
        p.dwMaxUnmapLbaCount = maxUnmap;
        p.qwMaxWriteSameLength = maxSame;
        p.dwOptimalUnmapGranularity = granularity;
        return p;
    };
    using M = ErasePlan::Method;
    const struct {
        const char* name;
        ScsiProvisioning pages;
        M method;
        DWORD perCommand;
        BOOL zeros;
    } cases[] = {
        {"UNMAP within its maximum", pages(TRUE, TRUE, TRUE, TRUE, 0x10000, 0, 0), M::Unmap, 0x10000, TRUE},
        {"UNMAP in whole granules", pages(TRUE, FALSE, FALSE, TRUE, 100000, 0, 8192), M::Unmap, 98304, FALSE},
        {"a maximum above 1 GiB is kept to 1 GiB", pages(TRUE, FALSE, FALSE, TRUE, 0xFFFFFFFF, 0, 0), M::Unmap,
         ErasePlan::kLongestCommand, FALSE},
        {"UNMAP without a Block Limits page", pages(TRUE, FALSE, FALSE, FALSE, 0, 0, 0), M::Unmap,
         ErasePlan::kUnstatedUnmap, FALSE},
        {"a maximum of 0 means no UNMAP: WRITE SAME", pages(TRUE, TRUE, FALSE, TRUE, 0, 0x4000, 0), M::WriteSame,
         0x4000, FALSE},
        {"WRITE SAME with no stated limit", pages(FALSE, TRUE, TRUE, TRUE, 0, 0, 0), M::WriteSame,
         ErasePlan::kLongestCommand, TRUE},
        {"neither command", pages(FALSE, FALSE, TRUE, TRUE, 0x10000, 0x10000, 0), M::None, 0, FALSE},
        {"UNMAP with a maximum of 0 and no WRITE SAME", pages(TRUE, FALSE, TRUE, TRUE, 0, 0, 0), M::None, 0, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ErasePlan plan = ErasePlan::For(c.pages);
        EXPECT_EQ(plan.method, c.method);
        EXPECT_EQ(plan.dwBlocksPerCommand, c.perCommand);
        EXPECT_EQ(plan.bReadsZeros, c.zeros);
    }
}

class ImageFile {
public:
    explicit ImageFile(std::size_t bytes)
        : m_path(fs::temp_directory_path() / ("miravel-erase-" + std::to_string(::getpid()) + ".img"))
    {
        std::vector<char> data(bytes);
        for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(1 + i % 251);
        std::ofstream(m_path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
    }
    ~ImageFile() { fs::remove(m_path); }
    std::uint64_t Allocated() const
    {
        struct stat st {};
        return ::stat(m_path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
    }
    std::vector<char> Bytes() const
    {
        std::ifstream in(m_path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    CString Path() const { return CString::FromUtf8(m_path.string()); }

private:
    fs::path m_path;
};

TEST(EraseJob, AnImageIsHandedBackWholeAndReadsAsZeros)
{
    constexpr std::size_t kBytes = 8 << 20;
    ImageFile image(kBytes);
    const std::uint64_t before = image.Allocated();
    ASSERT_GE(before, kBytes);
    CScsiDevice device;
    device.SetPath(image.Path());
    device.Open();
    ASSERT_NE(device.m_hDevice, INVALID_HANDLE_VALUE);
    CEraseJob job(device);
    std::vector<ULONGLONG> progress;
    job.m_onProgress = [&](ULONGLONG done, ULONGLONG total) {
        EXPECT_EQ(total, kBytes / 512);
        progress.push_back(done);
    };
    ASSERT_EQ(job.Check(), 1) << FailureReasonText(job.m_reason).str().size();
    EXPECT_EQ(job.m_plan.method, ErasePlan::Method::Unmap);
    EXPECT_TRUE(job.m_plan.bReadsZeros);
    ASSERT_EQ(job.Run(), 1);
    EXPECT_EQ(job.m_qwErased, kBytes / 512);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), kBytes / 512);
    EXPECT_EQ(device.Close(), 1);

    const std::vector<char> bytes = image.Bytes();
    ASSERT_EQ(bytes.size(), kBytes);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; }));
    EXPECT_LT(image.Allocated(), before / 16) << "the file did not give its space back";

    res::InstallResources();
    testsupport::ScopedLanguage language("en_US.UTF-8");
    EXPECT_EQ(EraseResultText(job.m_plan).str(), u"Every block of the card was erased; the old contents read as zeros.");
    ErasePlan freed = job.m_plan;
    freed.bReadsZeros = FALSE;
    EXPECT_NE(EraseResultText(freed).str().find(u"told that all its blocks are free"), std::u16string::npos);
}

// A reader of 64 MiB whose pages state UNMAP of 8 MiB at a time; every command it answers is
// counted, and the k-th can be made to fail in one of the ways bridges fail.
enum class Fault { None, IllegalRequest, MediumError, TimeOut };
struct FakeReader {
    static constexpr DWORD kBlocks = 131072;
    ULONGLONG blocks = kBlocks;  // what READ CAPACITY says (the 10-byte one at most 0xFFFFFFFF, its limit)
    DWORD maxUnmap = 16384;      // the Block Limits page's maximum UNMAP LBA count
    BOOL listsPages = TRUE;
    int failAt = 0;
    Fault fault = Fault::None;
    int commands = 0;
    int afterTimeOut = 0;
    bool timedOut = false;
    std::vector<BYTE> opcodes;
    ULONGLONG unmappedTo = 0;  // blocks from 0 handed back, in order
};
FakeReader* g_reader = nullptr;

BOOL ReaderIoControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID out, DWORD, LPDWORD returned, LPOVERLAPPED)
{
    FakeReader& reader = *g_reader;
    auto& r = *static_cast<SCSI_PASS_THROUGH_DIRECT*>(out);
    auto* bytes = static_cast<BYTE*>(out);
    if (returned) *returned = sizeof r;
    r.SenseInfoLength = 0;
    if (reader.timedOut) ++reader.afterTimeOut;
    ++reader.commands;
    reader.opcodes.push_back(r.Cdb[0]);
    if (reader.commands == reader.failAt) {
        switch (reader.fault) {
        case Fault::None: break;
        case Fault::IllegalRequest: return testsupport::CheckConditionReply(r, bytes, scsi::kKeyIllegalRequest, scsi::kAscInvalidFieldInCdb);
        case Fault::MediumError: return testsupport::CheckConditionReply(r, bytes, scsi::kKeyMediumError, scsi::kAscWriteError);
        case Fault::TimeOut:
            reader.timedOut = true;
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
    }
    auto* data = static_cast<BYTE*>(r.DataBuffer);
    switch (r.Cdb[0]) {
    case scsi::kOpReadCapacity10:
        StoreBe32(data, 0, static_cast<DWORD>(std::min<ULONGLONG>(reader.blocks - 1, 0xFFFFFFFFu)));
        StoreBe32(data, 4, 512);
        return TRUE;
    case scsi::kOpServiceActionIn16:
        if ((r.Cdb[1] & scsi::kServiceActionMask) != scsi::kActionReadCapacity16) return TRUE;
        StoreBe64(data, 0, reader.blocks - 1);
        StoreBe32(data, 8, 512);
        return TRUE;
    case scsi::kOpInquiry: {
        std::vector<BYTE> page;
        if (r.Cdb[2] == scsi::kVpdSupportedPages && reader.listsPages) page = {0, 0, 0, 2, scsi::kVpdBlockLimits, scsi::kVpdLogicalBlockProvisioning};
        if (r.Cdb[2] == scsi::kVpdSupportedPages && !reader.listsPages) page = {0, 0, 0, 1, 0x80};
        if (r.Cdb[2] == scsi::kVpdLogicalBlockProvisioning) page = {0, 0xB2, 0, 4, 0, scsi::kVpdB2Lbpu, 2, 0};
        if (r.Cdb[2] == scsi::kVpdBlockLimits) {
            page.assign(64, 0);
            page[1] = 0xB0;
            page[3] = 0x3C;
            StoreBe32(page.data(), scsi::VPDB0_MaxUnmapLbaCount, reader.maxUnmap);
        }
        if (page.empty()) return testsupport::CheckConditionReply(r, bytes, scsi::kKeyIllegalRequest, scsi::kAscInvalidFieldInCdb);
        const DWORD n = std::min<DWORD>(static_cast<DWORD>(page.size()), r.DataTransferLength);
        std::memcpy(data, page.data(), n);
        r.DataTransferLength = n;
        return TRUE;
    }
    case scsi::kOpUnmap: {
        const ULONGLONG lba = LoadBe64(data, 8);
        EXPECT_EQ(lba, reader.unmappedTo) << "ranges out of order";
        EXPECT_LE(LoadBe32(data, 16), reader.maxUnmap) << "past the stated maximum";
        reader.unmappedTo = lba + LoadBe32(data, 16);
        return TRUE;
    }
    default:
        return TRUE;
    }
}

// A device the job takes as opened: the stand-in pass-through ignores the handle.
struct OpenedDevice : CScsiDevice {
    OpenedDevice() { m_hDevice = reinterpret_cast<HANDLE>(std::uintptr_t{0x4D}); }
    ~OpenedDevice() override { m_hDevice = INVALID_HANDLE_VALUE; }
};

class EraseFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        res::InstallResources();
        g_reader = &m_reader;
        platform::FileApi().DeviceIoControl = ReaderIoControl;
    }
    void TearDown() override
    {
        platform::FileApi() = platform::RealFileApi();
        g_reader = nullptr;
    }
    FakeReader m_reader;
};

TEST_F(EraseFaultTest, AReaderThatCannotEraseIsToldBeforeAnyWrite)
{
    m_reader.listsPages = FALSE;
    OpenedDevice device;
    CEraseJob job(device);
    EXPECT_EQ(job.Check(), 0);
    EXPECT_EQ(job.m_reason.m_nId, static_cast<UINT>(IDS_REASON_CANNOT_ERASE));
    EXPECT_FALSE(job.m_reason.m_bCardWritten);
    EXPECT_EQ(job.Run(), 0);  // and a Run without a plan sends nothing either
    for (BYTE op : m_reader.opcodes) EXPECT_TRUE(op == scsi::kOpReadCapacity10 || op == scsi::kOpInquiry) << int(op);
    EXPECT_FALSE(device.m_bWriteSent);
    {
        testsupport::ScopedLanguage language("en_US.UTF-8");
        EXPECT_NE(FailureReasonText(job.m_reason).str().find(u"Overwriting every sector"), std::u16string::npos);
    }
    testsupport::ScopedLanguage language("zh_CN.UTF-8");
    EXPECT_NE(FailureReasonText(job.m_reason).str().find(u"覆盖写入每个扇区"), std::u16string::npos);
}

// Every command of a whole erase failing in turn, each way: the erase fails with a reason, says the
// card was written once anything was, sends nothing after a reader that stopped answering, and is
// never reported done.
TEST_F(EraseFaultTest, EveryCommandFailingInTurn)
{
    OpenedDevice counting;
    CEraseJob whole(counting);
    ASSERT_EQ(whole.Check(), 1);
    ASSERT_EQ(whole.Run(), 1);
    EXPECT_EQ(m_reader.unmappedTo, FakeReader::kBlocks);
    const int commands = m_reader.commands;
    // 1 READ CAPACITY, 3 INQUIRY, 16 WRITE(10) of the first MiB, 8 UNMAP.
    ASSERT_EQ(commands, 1 + 3 + 16 + 8);
    for (Fault fault : {Fault::IllegalRequest, Fault::MediumError, Fault::TimeOut}) {
        for (int k = 1; k <= commands; ++k) {
            SCOPED_TRACE(std::to_string(int(fault)) + " at " + std::to_string(k));
            m_reader = FakeReader();
            m_reader.failAt = k;
            m_reader.fault = fault;
            OpenedDevice device;
            CEraseJob job(device);
            const int checked = job.Check();
            const int ran = checked == 1 ? job.Run() : 0;
            EXPECT_EQ(ran, 0);
            EXPECT_TRUE(job.m_reason.IsSet());
            EXPECT_EQ(m_reader.afterTimeOut, 0);
            EXPECT_EQ(m_reader.commands, k) << "a command after the failure";
            // Commands 1 to 4 ask (READ CAPACITY, three INQUIRY), 5 to 20 zero the first MiB, then UNMAP.
            // The card is written once a WRITE(10) got through, or one failed after it may have taken
            // its data (a call that timed out); a refusal of the first changed nothing.
            if (k <= 4) {
                EXPECT_EQ(checked, 0);
            }
            EXPECT_EQ(job.m_reason.m_bCardWritten, k > 5 || (k == 5 && fault == Fault::TimeOut));
            UINT expected = IDS_REASON_DEVICE_ERROR;
            if (fault == Fault::TimeOut) expected = k > 20 ? IDS_REASON_ERASE_NO_ANSWER : IDS_REASON_NO_ANSWER;
            if (fault == Fault::IllegalRequest && k == 2) expected = IDS_REASON_CANNOT_ERASE;  // no VPD pages
            if (fault == Fault::IllegalRequest && k > 20) expected = IDS_REASON_ERASE_REFUSED;
            EXPECT_EQ(job.m_reason.m_nId, expected);
            if (expected == IDS_REASON_ERASE_REFUSED) {
                EXPECT_EQ(job.m_reason.m_strDetail1.str(), CString::FromUtf8(std::to_string((k - 21) * 16384)).str());
            }
        }
    }
}

// A card of 2 TiB and more: its size from READ CAPACITY(16), and the UNMAP ranges, in order, reach
// its last block past 2^32 - 1.
TEST_F(EraseFaultTest, ACardPastTwoTiBIsHandedBackToItsLastBlock)
{
    m_reader.blocks = (ULONGLONG{1} << 32) + 3 * ErasePlan::kLongestCommand + 12345;
    m_reader.maxUnmap = ErasePlan::kLongestCommand;
    OpenedDevice device;
    CEraseJob job(device);
    ULONGLONG total = 0;
    job.m_onProgress = [&](ULONGLONG, ULONGLONG t) { total = t; };
    ASSERT_EQ(job.Check(), 1);
    EXPECT_EQ(job.m_qwBlocks, m_reader.blocks);
    ASSERT_EQ(job.Run(), 1);
    EXPECT_EQ(job.m_qwErased, m_reader.blocks);
    EXPECT_EQ(m_reader.unmappedTo, m_reader.blocks);
    EXPECT_EQ(total, m_reader.blocks);
}

TEST_F(EraseFaultTest, AnInterruptStopsAtTheNextCommand)
{
    // Asked once before the first MiB is zeroed, then before each of the eight UNMAPs.
    const struct {
        int stopAt;
        UINT reason;
        ULONGLONG erased;
    } cases[] = {
        {1, IDS_REASON_STOPPED_UNTOUCHED, 0},
        {2, IDS_REASON_ERASE_STOPPED, 0},
        {5, IDS_REASON_ERASE_STOPPED, 3 * 16384},
        {9, IDS_REASON_ERASE_STOPPED, 7 * 16384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopAt);
        m_reader = FakeReader();
        OpenedDevice device;
        CEraseJob job(device);
        int asked = 0;
        job.m_shouldStop = [&] { return ++asked == c.stopAt; };
        ASSERT_EQ(job.Check(), 1);
        EXPECT_EQ(job.Run(), 0);
        EXPECT_EQ(job.m_reason.m_nId, c.reason);
        EXPECT_EQ(job.m_qwErased, c.erased);
        EXPECT_EQ(m_reader.unmappedTo, c.erased);
        EXPECT_EQ(job.m_reason.m_bCardWritten, c.stopAt != 1);
        EXPECT_EQ(device.m_bWriteSent != FALSE, c.stopAt != 1);
    }
}

// A card in a built-in slot, stood in for where the system answers the card's own erase commands:
// what it answers to the first command and to the k-th erase, and every range it was asked for.
struct FakeSlot {
    BOOL builtIn = TRUE;
    DWORD refusal = 0;       // the answer to the command that starts an erase, 0: taken
    int failAt = 0;          // the erase that fails, with failure
    DWORD failure = ERROR_IO_DEVICE;
    std::vector<std::pair<ULONGLONG, ULONGLONG>> ranges;  // first block, blocks
    ULONGLONG cardBlocks = 0;
};
FakeSlot* g_slot = nullptr;

BOOL SlotQuery(HANDLE, std::uint64_t cardBlocks, platform::SdSlotErase* out)
{
    *out = platform::SdSlotErase();
    out->bBuiltInSlot = g_slot->builtIn;
    out->bTakesErase = g_slot->builtIn && g_slot->refusal == 0;
    out->dwRefusal = g_slot->builtIn ? g_slot->refusal : 0;
    g_slot->cardBlocks = cardBlocks;
    return TRUE;
}

BOOL SlotErase(HANDLE, std::uint64_t cardBlocks, std::uint64_t first, std::uint64_t count)
{
    EXPECT_EQ(cardBlocks, g_slot->cardBlocks);
    g_slot->ranges.emplace_back(first, count);
    if (static_cast<int>(g_slot->ranges.size()) == g_slot->failAt) {
        SetLastError(g_slot->failure);
        return FALSE;
    }
    return TRUE;
}

class SlotEraseTest : public EraseFaultTest {
protected:
    void SetUp() override
    {
        EraseFaultTest::SetUp();
        g_slot = &m_slot;
        Fresh();
    }
    // A new card of kCardBlocks in a slot that takes the commands, for the next case.
    void Fresh()
    {
        m_reader = FakeReader();
        m_reader.blocks = kCardBlocks;
        m_slot = FakeSlot();
    }
    void TearDown() override
    {
        g_slot = nullptr;
        EraseFaultTest::TearDown();
    }
    // Five whole ranges and a short sixth one.
    static constexpr DWORD kCardBlocks = 5 * ErasePlan::kSlotErase + 7;
    FakeSlot m_slot;
    platform::ScopedTableEntry<platform::SdSlotEraseCalls, decltype(&SlotQuery)> m_query{
        &platform::SdSlotEraseCalls::QuerySdSlotErase, &SlotQuery};
    platform::ScopedTableEntry<platform::SdSlotEraseCalls, decltype(&SlotErase)> m_erase{
        &platform::SdSlotEraseCalls::EraseSdSlotBlocks, &SlotErase};
};

TEST_F(SlotEraseTest, ASlotThatTakesTheCommandsErasesEveryBlockInOrder)
{
    OpenedDevice device;
    CEraseJob job(device);
    ASSERT_EQ(job.Check(), 1);
    EXPECT_EQ(job.m_plan.method, ErasePlan::Method::SdSlot);
    EXPECT_FALSE(job.m_plan.bReadsZeros) << "an erased SD block may read as ones";
    EXPECT_EQ(m_slot.cardBlocks, kCardBlocks);
    ASSERT_EQ(job.Run(), 1);
    EXPECT_EQ(job.m_qwErased, kCardBlocks);
    ASSERT_EQ(m_slot.ranges.size(), 6u);
    ULONGLONG next = 0;
    for (const auto& [first, count] : m_slot.ranges) {
        EXPECT_EQ(first, next);
        EXPECT_LE(count, ErasePlan::kSlotErase);
        next = first + count;
    }
    EXPECT_EQ(next, kCardBlocks);
    // The slot's own commands only: no SCSI page asked, no UNMAP; the first MiB zeroed before.
    for (BYTE op : m_reader.opcodes) EXPECT_TRUE(op == scsi::kOpReadCapacity10 || op == scsi::kOpWrite10) << int(op);
    EXPECT_TRUE(device.m_bWriteSent);
}

// A slot whose system refuses the card's own commands: the card is one that cannot erase, with what
// the system answered, before anything is written; unless the slot's driver hands blocks back
// through SCSI commands itself.
TEST_F(SlotEraseTest, ARefusalIsToldWithTheSystemsAnswerBeforeAnyWrite)
{
    testsupport::ScopedLanguage language("en_US.UTF-8");
    const struct {
        DWORD refusal;
        const char16_t* said;
    } cases[] = {
        {ERROR_INVALID_FUNCTION, u"takes no card commands from programs (error 1)"},
        {ERROR_NOT_SUPPORTED, u"does not support the erase commands (error 50)"},
        {ERROR_ACCESS_DENIED, u"(error 5, access denied)"},
        {ERROR_INVALID_PARAMETER, u"as not valid (error 87)"},
        {1234, u"the system answered with error 1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        Fresh();
        m_reader.listsPages = FALSE;
        m_slot.refusal = c.refusal;
        OpenedDevice device;
        CEraseJob job(device);
        EXPECT_EQ(job.Check(), 0);
        EXPECT_EQ(job.m_reason.m_nId, static_cast<UINT>(IDS_REASON_SLOT_CANNOT_ERASE));
        const std::u16string text = FailureReasonText(job.m_reason).str();
        EXPECT_NE(text.find(c.said), std::u16string::npos) << CString(text.c_str()).ToUtf8();
        EXPECT_NE(text.find(u"Nothing was written"), std::u16string::npos);
        EXPECT_EQ(job.Run(), 0);
        EXPECT_TRUE(m_slot.ranges.empty());
        EXPECT_FALSE(device.m_bWriteTried);
        EXPECT_FALSE(job.m_reason.m_bCardWritten);
    }
    {
        testsupport::ScopedLanguage chinese("zh_CN.UTF-8");
        m_reader.opcodes.clear();
        OpenedDevice device;
        CEraseJob job(device);
        EXPECT_EQ(job.Check(), 0);
        const std::u16string text = FailureReasonText(job.m_reason).str();
        EXPECT_NE(text.find(u"内置读卡槽不允许本程序"), std::u16string::npos);
        EXPECT_NE(text.find(u"系统回应了错误 1234"), std::u16string::npos);
    }

    // The same refusal where the driver states UNMAP: the SCSI erase is taken instead.
    Fresh();
    m_slot.refusal = ERROR_INVALID_FUNCTION;
    OpenedDevice device;
    CEraseJob job(device);
    ASSERT_EQ(job.Check(), 1);
    EXPECT_EQ(job.m_plan.method, ErasePlan::Method::Unmap);
}

// The k-th range refused, for every k: the erase ends there with the sector and what the system
// answered, sends no range after it, and says the card was written; none is reported erased.
TEST_F(SlotEraseTest, EveryRangeFailingInTurn)
{
    testsupport::ScopedLanguage language("en_US.UTF-8");
    const struct {
        DWORD failure;
        const char16_t* said;
    } answers[] = {
        {ERROR_IO_DEVICE, u"answered the erase commands with an error (error 1117)"},
        {ERROR_SEM_TIMEOUT, u"did not answer in time (error 121)"},
        {ERROR_DEVICE_NOT_CONNECTED, u"no longer in the slot (error 1167)"},
    };
    for (const auto& a : answers) {
        for (int k = 1; k <= 6; ++k) {
            SCOPED_TRACE(std::to_string(a.failure) + " at range " + std::to_string(k));
            Fresh();
            m_slot.failAt = k;
            m_slot.failure = a.failure;
            OpenedDevice device;
            CEraseJob job(device);
            ASSERT_EQ(job.Check(), 1);
            EXPECT_EQ(job.Run(), 0);
            EXPECT_EQ(m_slot.ranges.size(), static_cast<std::size_t>(k)) << "a range after the failure";
            const ULONGLONG first = ULONGLONG(k - 1) * ErasePlan::kSlotErase;
            EXPECT_EQ(job.m_qwErased, first);
            EXPECT_EQ(job.m_reason.m_nId, static_cast<UINT>(IDS_REASON_SLOT_ERASE_FAILED));
            EXPECT_EQ(job.m_reason.m_strDetail1.str(), CString::FromUtf8(std::to_string(first)).str());
            EXPECT_NE(FailureReasonText(job.m_reason).str().find(a.said), std::u16string::npos);
            EXPECT_TRUE(job.m_reason.m_bCardWritten);
            EXPECT_EQ(device.m_dwCommandError, a.failure);
        }
    }
}

}  // namespace
