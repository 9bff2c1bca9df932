// SPDX-License-Identifier: GPL-3.0-or-later
// CScsiDevice against a recording stand-in for the pass-through call: command blocks, request
// fields, status rules, capacity parsing and the open/closed states.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "device/ScsiDevice.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiPassThrough.h"
#include "platform/ScsiCodes.h"
#include "platform/StorageProperty.h"

namespace {

// What one DeviceIoControl call was given.
struct RecordedCall {
    HANDLE handle;
    DWORD code;
    DWORD inSize;
    DWORD outSize;
    bool sameBuffer;
    SCSI_PASS_THROUGH_DIRECT request;
};

// How the stand-in answers: it may change the request (status, sense, transfer length) and say
// whether the call succeeded and with which error.
using Answer = std::function<BOOL(SCSI_PASS_THROUGH_DIRECT&, BYTE* requestBytes)>;

struct Recorder {
    std::vector<RecordedCall> calls;
    Answer answer;
};
Recorder* g_recorder = nullptr;

BOOL RecordingDeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                              LPDWORD returned, LPOVERLAPPED)
{
    RecordedCall call{handle, code, inSize, outSize, in == out, {}};
    std::memcpy(&call.request, in, sizeof call.request);
    g_recorder->calls.push_back(call);
    auto& request = *static_cast<SCSI_PASS_THROUGH_DIRECT*>(out);
    request.SenseInfoLength = 0;  // a driver that completed the command without sense data
    const BOOL ok = g_recorder->answer ? g_recorder->answer(request, static_cast<BYTE*>(out)) : TRUE;
    if (returned) *returned = sizeof request;
    return ok;
}

class ScsiDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_recorder = &m_recorder;
        platform::FileApi().DeviceIoControl = RecordingDeviceIoControl;
    }
    void TearDown() override { g_recorder = nullptr; }
    const RecordedCall& OnlyCall() const
    {
        EXPECT_EQ(m_recorder.calls.size(), 1u);
        return m_recorder.calls.back();
    }

    platform::ScopedTable<platform::FileApiCalls> m_fileApi;  // SetUp puts the recorder in
    Recorder m_recorder;
};

TEST_F(ScsiDeviceTest, TransferCommandsSendExactBlocksAndRequestFields)
{
    struct Case {
        const char* name;
        bool write;
        DWORD lba;
        WORD blocks;
        std::array<BYTE, 16> cdb;
        UCHAR dataIn;
    };
    const Case cases[] = {
        {"READ(10) of 128 blocks at 0x12345", false, 0x12345, 128,
         {scsi::kOpRead10, 0, 0x00, 0x01, 0x23, 0x45, 0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN},
        {"WRITE(10) of 1 block at 0", true, 0, 1,
         {scsi::kOpWrite10, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_OUT},
        {"READ(10) at the top of the address space", false, 0xFEDCBA98, 0xFFFF,
         {scsi::kOpRead10, 0, 0xFE, 0xDC, 0xBA, 0x98, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.calls.clear();
        CScsiDevice device;
        device.SetLun(3);
        std::vector<BYTE> buffer(std::size_t{c.blocks} * 512);
        const DWORD bytes = static_cast<DWORD>(buffer.size());
        const int result = c.write ? device.Write10(c.lba, c.blocks, buffer.data(), bytes)
                                   : device.Read10(c.lba, c.blocks, buffer.data(), bytes);
        EXPECT_EQ(result, 1);
        const RecordedCall& call = OnlyCall();
        EXPECT_EQ(call.handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(call.code, 0x4D014u);
        EXPECT_TRUE(call.sameBuffer);
        // The record is 56 bytes in the 64-bit layout; the 32-byte sense area follows it.
        EXPECT_EQ(call.inSize, 88u);
        EXPECT_EQ(call.outSize, 88u);
        const SCSI_PASS_THROUGH_DIRECT& r = call.request;
        EXPECT_EQ(r.Length, 56);
        EXPECT_EQ(r.ScsiStatus, 0);
        EXPECT_EQ(r.PathId, 0);
        EXPECT_EQ(r.TargetId, 0);
        EXPECT_EQ(r.Lun, 3);
        EXPECT_EQ(r.CdbLength, 16);
        EXPECT_EQ(r.SenseInfoLength, 32);
        EXPECT_EQ(r.DataIn, c.dataIn);
        EXPECT_EQ(r.DataTransferLength, bytes);
        EXPECT_EQ(r.TimeOutValue, 5u);
        EXPECT_EQ(r.DataBuffer, buffer.data());  // handed to the driver in place, not copied
        EXPECT_EQ(r.SenseInfoOffset, 56u);
        EXPECT_EQ(0, std::memcmp(r.Cdb, c.cdb.data(), 16));
    }
}

// The 16-byte forms: 64 bits of LBA in bytes 2-9 and 32 of length in 10-13; a WRITE(16) counts as a
// write sent like a WRITE(10); READ CAPACITY(16) asks service action 10h for the reply's length and
// reads the 64-bit last LBA and the block length from it.
TEST_F(ScsiDeviceTest, SixteenByteCommandsCarryTheirWideFields)
{
    CScsiDevice device;
    std::vector<BYTE> buffer(2 * 512);
    ASSERT_EQ(device.Read16(0x0123456789ABCDEFull, 2, buffer.data(), 1024), 1);
    const BYTE read[16] = {scsi::kOpRead16, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0, 0, 0, 2};
    EXPECT_EQ(0, std::memcmp(OnlyCall().request.Cdb, read, 16));
    EXPECT_EQ(OnlyCall().request.DataIn, SCSI_IOCTL_DATA_IN);

    m_recorder.calls.clear();
    device.m_hDevice = reinterpret_cast<HANDLE>(std::intptr_t{7});  // an open device, for the write flags
    ASSERT_EQ(device.Write16(0x100000000ull, 0x10000, buffer.data(), 1024), 1);
    const BYTE write[16] = {scsi::kOpWrite16, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0};
    EXPECT_EQ(0, std::memcmp(OnlyCall().request.Cdb, write, 16));
    EXPECT_EQ(OnlyCall().request.DataIn, SCSI_IOCTL_DATA_OUT);
    EXPECT_TRUE(device.m_bWriteTried);
    EXPECT_TRUE(device.m_bWriteSent);
    device.m_hDevice = INVALID_HANDLE_VALUE;

    m_recorder.calls.clear();
    m_recorder.answer = [](SCSI_PASS_THROUGH_DIRECT& request, BYTE*) {
        const BYTE reply[12] = {0, 0, 0, 0x02, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0x02, 0};
        std::memcpy(request.DataBuffer, reply, sizeof reply);
        return TRUE;
    };
    BYTE reply[32] = {};
    ASSERT_EQ(device.ReadCapacity16(reply, sizeof reply), 1);
    EXPECT_EQ(device.m_nLastLba16, 0x2FFFFFFFEull);
    EXPECT_EQ(device.m_nBlockLength, 512u);
    const BYTE capacity[16] = {scsi::kOpServiceActionIn16, scsi::kActionReadCapacity16, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 32};
    EXPECT_EQ(0, std::memcmp(OnlyCall().request.Cdb, capacity, 16));
    EXPECT_EQ(OnlyCall().request.DataTransferLength, 32u);
    EXPECT_EQ(device.ReadCapacity16(reply, 11), 0) << "a buffer without room for the block length";
}

TEST_F(ScsiDeviceTest, ReadCapacityParsesBigEndianReply)
{
    m_recorder.answer = [](SCSI_PASS_THROUGH_DIRECT& request, BYTE*) {
        const BYTE reply[8] = {0x00, 0x3C, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00};
        std::memcpy(request.DataBuffer, reply, sizeof reply);
        return TRUE;
    };
    CScsiDevice device;
    BYTE reply[8] = {};
    ASSERT_EQ(device.ReadCapacity(reply, sizeof reply), 1);
    EXPECT_EQ(device.m_nLastLba, 3997695u);
    EXPECT_EQ(device.m_nBlockLength, 512u);

    const RecordedCall& call = OnlyCall();
    const BYTE expected[16] = {scsi::kOpReadCapacity10};
    EXPECT_EQ(0, std::memcmp(call.request.Cdb, expected, 16));
    EXPECT_EQ(call.request.DataIn, SCSI_IOCTL_DATA_IN);
    EXPECT_EQ(call.request.DataTransferLength, 8u);
}

// The outcome of the call as the driver reports it, and what ExecuteCdb and Read10 make of it.
TEST_F(ScsiDeviceTest, StatusRules)
{
    struct Case {
        const char* name;
        BOOL callOk;
        DWORD error;
        UCHAR scsiStatus;
        UCHAR senseLength;
        DWORD transferred;  // what the driver reports back of the 4096 bytes asked for
        LONG status;
    };
    const Case cases[] = {
        {"success", TRUE, 0, 0x00, 0, 4096, 1},
        {"CHECK CONDITION with 18 bytes of sense data", TRUE, 0, scsi::kStatusCheckCondition, 18, 0, 5},
        {"sense data even with GOOD status", TRUE, 0, 0x00, 18, 4096, 5},
        {"call failed with ERROR_INVALID_FUNCTION", FALSE, ERROR_INVALID_FUNCTION, 0, 0, 4096, 0},
        {"call failed with ERROR_INVALID_HANDLE", FALSE, ERROR_INVALID_HANDLE, 0, 0, 4096, 6},
        {"call failed with a time-out", FALSE, ERROR_SEM_TIMEOUT, 0, 0, 4096, 121},
        // Refusals without sense data and short transfers are failures too, not success.
        {"BUSY status without sense data", TRUE, 0, 0x08, 0, 0, 5},
        {"short transfer with GOOD status", TRUE, 0, 0x00, 0, 2048, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.answer = [&c](SCSI_PASS_THROUGH_DIRECT& request, BYTE* bytes) {
            if (!c.callOk) {
                SetLastError(c.error);
                return FALSE;
            }
            request.ScsiStatus = c.scsiStatus;
            request.SenseInfoLength = c.senseLength;
            request.DataTransferLength = c.transferred;
            std::memset(bytes + request.SenseInfoOffset, scsi::kSenseFixedCurrent, c.senseLength);
            return TRUE;
        };
        CScsiDevice device;
        std::vector<BYTE> buffer(4096);
        BYTE cdb[16] = {scsi::kOpRead10, 0, 0, 0, 0, 0, 0, 0, 8};
        EXPECT_EQ(device.ExecuteCdb(SCSI_IOCTL_DATA_IN, cdb, buffer.data(), 4096), c.status);
        EXPECT_EQ(device.m_nTransferred, c.transferred);
        EXPECT_EQ(device.Read10(0, 8, buffer.data(), 4096), c.status == 1 ? 1 : 0);
        EXPECT_EQ(device.Write10(0, 8, buffer.data(), 4096), c.status == 1 ? 1 : 0);
    }
}

TEST_F(ScsiDeviceTest, FailedReadCapacityKeepsStoredValues)
{
    CScsiDevice device;
    device.m_nLastLba = 1234;
    device.m_nBlockLength = 4096;
    BYTE reply[8] = {};

    m_recorder.answer = [](SCSI_PASS_THROUGH_DIRECT& request, BYTE*) {
        std::memset(request.DataBuffer, 0xAB, 8);  // junk in the reply must not be parsed
        request.ScsiStatus = scsi::kStatusCheckCondition;
        request.SenseInfoLength = 18;
        return TRUE;
    };
    EXPECT_EQ(device.ReadCapacity(reply, sizeof reply), 0);
    m_recorder.answer = [](SCSI_PASS_THROUGH_DIRECT&, BYTE*) {
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    };
    EXPECT_EQ(device.ReadCapacity(reply, sizeof reply), 0);
    EXPECT_EQ(device.m_nLastLba, 1234u);
    EXPECT_EQ(device.m_nBlockLength, 4096u);

    // A reply area too small for the 8-byte reply is refused before anything is sent.
    m_recorder.calls.clear();
    m_recorder.answer = nullptr;
    EXPECT_EQ(device.ReadCapacity(reply, 4), 0);
    EXPECT_TRUE(m_recorder.calls.empty());
    EXPECT_EQ(device.m_nLastLba, 1234u);
}

TEST_F(ScsiDeviceTest, LunTakesEffectWithTheNextCommand)
{
    CScsiDevice device;  // a new device addresses LUN 0 with the 5-second time-out
    BYTE block[512] = {};
    device.Read10(0, 1, block, 512);
    device.SetLun(2);
    device.Read10(0, 1, block, 512);
    ASSERT_EQ(m_recorder.calls.size(), 2u);
    EXPECT_EQ(m_recorder.calls[0].request.Lun, 0);
    EXPECT_EQ(m_recorder.calls[0].request.TimeOutValue, 5u);
    EXPECT_EQ(m_recorder.calls[1].request.Lun, 2);
}

// CreateFileW stand-in that hands out real table handles, so closing can be observed.
struct OpenRecord {
    std::u16string path;
    DWORD access, share, disposition, flags;
    bool securityNull, templateNull;
};
std::vector<OpenRecord>* g_opens = nullptr;
HANDLE RecordingCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE templateFile)
{
    g_opens->push_back({path, access, share, disposition, flags, security == nullptr, templateFile == nullptr});
    return platform::InsertHandle(std::make_shared<platform::KernelObject>());
}

TEST_F(ScsiDeviceTest, OpenAndCloseManageTheHandle)
{
    std::vector<OpenRecord> opens;
    g_opens = &opens;
    platform::FileApi().CreateFileW = RecordingCreateFileW;
    const std::size_t before = platform::OpenHandleCount();
    {
        CScsiDevice device;
        // A new device holds neither a handle nor a path.
        EXPECT_EQ(device.m_hDevice, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(device.m_strPath.IsEmpty());
        device.SetPath(u"/dev/sdz");
        device.Open();
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].path, u"/dev/sdz");
        EXPECT_EQ(opens[0].access, GENERIC_READ | GENERIC_WRITE);
        EXPECT_EQ(opens[0].share, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_EQ(opens[0].disposition, OPEN_EXISTING);
        EXPECT_EQ(opens[0].flags, 0u);
        EXPECT_TRUE(opens[0].securityNull);
        EXPECT_TRUE(opens[0].templateNull);
        const HANDLE first = device.m_hDevice;
        EXPECT_NE(first, INVALID_HANDLE_VALUE);
        EXPECT_EQ(platform::OpenHandleCount(), before + 1);

        // A new path applies only to the next Open, which closes the old handle first.
        device.SetPath(u"/dev/sdy");
        EXPECT_EQ(device.m_hDevice, first);
        device.Open();
        EXPECT_EQ(opens.back().path, u"/dev/sdy");
        EXPECT_NE(device.m_hDevice, first);
        EXPECT_EQ(platform::ReferenceHandle(first), nullptr);
        EXPECT_EQ(platform::OpenHandleCount(), before + 1);

        device.Close();
        EXPECT_EQ(device.m_hDevice, INVALID_HANDLE_VALUE);
        EXPECT_EQ(platform::OpenHandleCount(), before);
        SetLastError(ERROR_SUCCESS);
        device.Close();  // closed already: nothing is called
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

        device.Open();
        EXPECT_EQ(platform::OpenHandleCount(), before + 1);
    }
    // The destructor closes what is open.
    EXPECT_EQ(platform::OpenHandleCount(), before);
    g_opens = nullptr;
}

TEST_F(ScsiDeviceTest, CommandsAfterFailedOpenFailWithoutTouchingAnyDevice)
{
    // The real calls underneath: the path does not exist, so Open leaves the device closed and
    // every command fails in DeviceIoControl on the invalid handle.
    const platform::ScopedTableEntry ioctl(&platform::FileApiCalls::DeviceIoControl,
                                           platform::RealFileApi().DeviceIoControl);
    CScsiDevice device;
    device.SetPath(u"/nonexistent-miravel-folder/card");
    device.Open();
    EXPECT_EQ(device.m_hDevice, INVALID_HANDLE_VALUE);
    BYTE buffer[512] = {};
    BYTE cdb[16] = {scsi::kOpRead10, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(device.ExecuteCdb(SCSI_IOCTL_DATA_IN, cdb, buffer, 512), static_cast<LONG>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(device.Read10(0, 1, buffer, 512), 0);
    EXPECT_EQ(device.Write10(0, 1, buffer, 512), 0);
    EXPECT_EQ(device.ReadCapacity(buffer, 8), 0);
}

// What the adapter says it takes, and what a command may then move: the bytes, fewer when its pages
// do not cover them, never more than READ(10) can count; 128 blocks when it says nothing useful.
struct AdapterAnswer {
    BOOL ok;
    DWORD returned;
    DWORD bytes;
    DWORD pages;
};
AdapterAnswer g_adapter;
DWORD g_queries = 0;

BOOL AdapterDeviceIoControl(HANDLE, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                            LPOVERLAPPED)
{
    ++g_queries;
    EXPECT_EQ(code, IOCTL_STORAGE_QUERY_PROPERTY);
    EXPECT_EQ(inSize, sizeof(STORAGE_PROPERTY_QUERY));
    EXPECT_EQ(static_cast<STORAGE_PROPERTY_QUERY*>(in)->PropertyId, StorageAdapterProperty);
    EXPECT_GE(outSize, sizeof(STORAGE_ADAPTER_DESCRIPTOR));
    auto* adapter = static_cast<STORAGE_ADAPTER_DESCRIPTOR*>(out);
    adapter->MaximumTransferLength = g_adapter.bytes;
    adapter->MaximumPhysicalPages = g_adapter.pages;
    *returned = g_adapter.returned;
    return g_adapter.ok;
}

TEST_F(ScsiDeviceTest, LongestTransferFollowsTheAdapter)
{
    platform::FileApi().DeviceIoControl = AdapterDeviceIoControl;
    constexpr DWORD kFull = sizeof(STORAGE_ADAPTER_DESCRIPTOR);
    struct Case {
        const char* name;
        AdapterAnswer answer;
        DWORD blocks;
    };
    const Case cases[] = {
        {"1 MiB", {TRUE, kFull, 1u << 20, 257}, 2048},
        {"a USB 2.0 reader's 120 KiB", {TRUE, kFull, 240 * 512, 0}, 240},
        {"fewer pages than bytes", {TRUE, kFull, 1u << 20, 16}, 128},
        {"more than READ(10) counts", {TRUE, kFull, 64u << 20, 0}, 0xFFFF},
        {"less than a block", {TRUE, kFull, 100, 0}, 128},
        {"the query fails", {FALSE, 0, 1u << 20, 0}, 128},
        {"only the header came back", {TRUE, 8, 1u << 20, 0}, 128},
    };
    CScsiDevice device;
    device.m_hDevice = reinterpret_cast<HANDLE>(std::uintptr_t{0x5150});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_adapter = c.answer;
        EXPECT_EQ(device.QueryMaxTransferBlocks(), c.blocks);
    }
    // A device that is not open is not asked.
    g_queries = 0;
    device.m_hDevice = INVALID_HANDLE_VALUE;
    EXPECT_EQ(device.QueryMaxTransferBlocks(), 128u);
    EXPECT_EQ(g_queries, 0u);
}

}  // namespace
