// SPDX-License-Identifier: GPL-3.0-or-later
// The SG_IO backend: how a pass-through request maps onto sg_io_hdr and the driver's answer back,
// checked against a stand-in for the ioctl; and sg3-utils as a second opinion on a real device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "PassThroughRequest.h"
#include "SgIoFile.h"
#include "platform/CString.h"
#include "tests/support/TestSupport.h"
#include "platform/ScsiCodes.h"
#include "platform/StorageProperty.h"
#include "platform/SystemCalls.h"

namespace {

using namespace scsi;

namespace fs = std::filesystem;
using testing_support::Send;
using testing_support::Transfer10;

// What the stand-in saw, and how the "driver" answers.
struct SgCall {
    sg_io_hdr_t header;
    // A copy of the command bytes, since cmdp in the copied header points into memory that belongs
    // to the sender and need not outlive the ioctl.
    std::vector<BYTE> cdb;
};
// The defaults describe a command that went well: the ioctl succeeds with status 0, no sense data
// and no residual. A test sets just the fields it wants to differ.
struct SgDriver {
    std::vector<SgCall> calls;
    int fail = 0;  // errno of a failing ioctl
    unsigned char status = 0;
    std::vector<BYTE> sense;
    int resid = 0;
    unsigned short hostStatus = 0;
    unsigned short driverStatus = 0;
};
// Shared by the tests and StandInIoctl, whose ioctl signature has no room for a context; SetUp
// puts it back to the defaults before each test.
SgDriver g_driver;

int StandInIoctl(int, unsigned long request, void* arg)
{
    // Checked before arg is cast, because what arg points to depends on the request.
    if (request != SG_IO) {
        errno = ENOTTY;
        return -1;
    }
    auto* io = static_cast<sg_io_hdr_t*>(arg);
    // Recorded before any answer is written, so the copy holds the header as it was sent, and a
    // call that then fails is recorded as well.
    g_driver.calls.push_back({*io, std::vector<BYTE>(io->cmdp, io->cmdp + io->cmd_len)});
    // A failing ioctl returns with the header untouched, so the status, sense and residual fields
    // below have no effect when fail is set.
    if (g_driver.fail) {
        errno = g_driver.fail;
        return -1;
    }
    io->status = g_driver.status;
    // The older form of the status byte, shifted right by one: CHECK CONDITION, 0x02, becomes
    // 0x01.
    io->masked_status = static_cast<unsigned char>(g_driver.status >> 1);
    // The sense data is cut to the room the sender declared, as writing past mx_sb_len would
    // overrun its buffer; sb_len_wr then reports the bytes really written.
    const std::size_t n = std::min<std::size_t>(g_driver.sense.size(), io->mx_sb_len);
    std::copy_n(g_driver.sense.begin(), n, io->sbp);
    io->sb_len_wr = static_cast<unsigned char>(n);
    io->resid = g_driver.resid;
    io->host_status = g_driver.hostStatus;
    io->driver_status = g_driver.driverStatus;
    return 0;
}

class SgIoFileTest : public ::testing::Test {
protected:
    // As a member it exists before SetUp replaces ioctl and lives until after TearDown has closed
    // the handle.
    platform::ScopedSystemCallTable m_systemCalls;
    void SetUp() override
    {
        g_driver = SgDriver{};
        platform::Sys().ioctl = StandInIoctl;
        // Any descriptor that opens will do, because SG_IO is answered by StandInIoctl; /dev/null
        // needs no hardware.
        const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        m_handle = platform::InsertHandle(std::make_shared<platform::SgIoFile>(fd, GENERIC_READ | GENERIC_WRITE));
    }
    void TearDown() override
    {
        CloseHandle(m_handle);
    }
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

TEST_F(SgIoFileTest, RequestMapsOntoTheHeaderAsItIs)
{
    // 128 blocks of 512 bytes make the 65536 bytes passed below. Block 0x12345 has distinct bytes,
    // so a wrong byte order would show: bytes 2 to 5 of the command must be 0, 1, 0x23, 0x45, and
    // the count in bytes 7 and 8 must be 0, 0x80.
    std::vector<BYTE> data(128 * 512);
    auto o = Send(m_handle, Transfer10(kOpRead10, 0x12345, 128), SCSI_IOCTL_DATA_IN, data.data(), 65536);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(g_driver.calls.size(), 1u);
    // A reference into calls, valid only until the clear() further down; the later checks index
    // calls afresh.
    const sg_io_hdr_t& h = g_driver.calls[0].header;
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(h.dxfer_len, 65536u);
    EXPECT_EQ(h.dxferp, data.data());  // the caller's buffer, no copy
    EXPECT_EQ(h.timeout, 5000u);       // seconds become milliseconds
    EXPECT_EQ(h.mx_sb_len, 32);
    // The 16-byte block goes out as it is, zero tail included.
    const std::vector<BYTE> cdb = {kOpRead10, 0, 0, 1, 0x23, 0x45, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(g_driver.calls[0].cdb, cdb);
    EXPECT_EQ(o.request.sptd.ScsiStatus, 0);
    EXPECT_EQ(o.request.sptd.SenseInfoLength, 0);
    EXPECT_EQ(o.request.sptd.DataTransferLength, 65536u);

    // Without this, calls[0] would still be the read above and the direction check would look at
    // the wrong command.
    g_driver.calls.clear();
    o = Send(m_handle, Transfer10(kOpWrite10, 0, 1), SCSI_IOCTL_DATA_OUT, data.data(), 512);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(g_driver.calls[0].header.dxfer_direction, SG_DXFER_TO_DEV);
    g_driver.calls.clear();
    // The request says "data in" but carries no buffer and no length; the length decides, so the
    // direction must become SG_DXFER_NONE.
    o = Send(m_handle, {kOpTestUnitReady}, SCSI_IOCTL_DATA_IN, nullptr, 0);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(g_driver.calls[0].header.dxfer_direction, SG_DXFER_NONE);
}

TEST_F(SgIoFileTest, DriverAnswersMapBack)
{
    // CHECK CONDITION with sense data, and a residual: the call succeeds and reports both.
    g_driver.status = kStatusCheckCondition;
    // Fixed-format sense: byte 2 is the key, byte 12 the additional code, and byte 7 counts the
    // bytes that follow the first eight, so 8 + 10 = 18 bytes in all.
    g_driver.sense = {kSenseFixedCurrent, 0, kKeyMediumError, 0, 0, 0, 0, 10, 0, 0, 0, 0, kAscUnrecoveredReadError, 0x00, 0, 0, 0, 0};
    // The residual is what was not transferred: 4096 - 1024 leaves the 3072 bytes expected below.
    g_driver.resid = 1024;
    // This value merely says that sense data is there, so it must not fail the call, unlike the
    // driver time-out 0x06 in the table below.
    g_driver.driverStatus = 0x08;  // DRIVER_SENSE
    std::vector<BYTE> data(4096);
    auto o = Send(m_handle, Transfer10(kOpRead10, 7, 8), SCSI_IOCTL_DATA_IN, data.data(), 4096);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.request.sptd.ScsiStatus, kStatusCheckCondition);
    // The length written by the driver, not the 32 bytes of room offered to it.
    EXPECT_EQ(o.request.sptd.SenseInfoLength, 18);
    EXPECT_EQ(o.request.sptd.DataTransferLength, 3072u);
    EXPECT_EQ(o.returned, sizeof(SCSI_PASS_THROUGH_DIRECT) + 18);
    EXPECT_EQ(0, std::memcmp(o.request.sense, g_driver.sense.data(), 18));

    // Transport failures fail the call itself.
    struct Case {
        const char* name;
        // When this is not zero, host and driver play no part, as StandInIoctl returns before it
        // reports them.
        int fail;
        unsigned short host, driver;
        DWORD error;
    };
    const Case cases[] = {
        {"time-out in the host adapter", 0, 0x03, 0, ERROR_SEM_TIMEOUT},
        {"time-out in the driver", 0, 0, 0x06, ERROR_SEM_TIMEOUT},
        {"device no longer connected", 0, 0x01, 0, ERROR_DEVICE_NOT_CONNECTED},
        {"host adapter error", 0, 0x07, 0, ERROR_IO_DEVICE},
        {"ioctl: device gone", ENODEV, 0, 0, ERROR_DEVICE_NOT_CONNECTED},
        {"ioctl: I/O error", EIO, 0, 0, ERROR_IO_DEVICE},
        {"ioctl: not permitted", EPERM, 0, 0, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the CHECK CONDITION and sense data from above and the values of the previous case,
        // so that each failure comes from its own row alone.
        g_driver = SgDriver{};
        g_driver.fail = c.fail;
        g_driver.hostStatus = c.host;
        g_driver.driverStatus = c.driver;
        o = Send(m_handle, Transfer10(kOpRead10, 0, 1), SCSI_IOCTL_DATA_IN, data.data(), 512);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.request.sptd.DataTransferLength, 512u) << "a failed call leaves the request untouched";
    }
}

// The adapter's limit is the block layer's (BLKSECTGET), which a disk states in 512-byte sectors in
// an unsigned short and the SCSI generic driver in bytes in an int.
mode_t g_fileType = S_IFBLK;
// The errno LimitIoctl fails BLKSECTGET with; zero lets it succeed.
int g_sectGetFail = 0;

int StandInFstat(int, struct stat* out)
{
    *out = {};
    // The handle is really open on /dev/null, a character device, so the type has to be supplied
    // here for it to pass as a disk.
    out->st_mode = g_fileType | 0600;
    return 0;
}

int LimitIoctl(int, unsigned long request, void* arg)
{
    if (request != BLKSECTGET) {
        errno = ENOTTY;
        return -1;
    }
    if (g_sectGetFail) {
        errno = g_sectGetFail;
        return -1;
    }
    // Each branch writes just the width its kind of node uses. 240 * 512 = 122880 does not fit in
    // 16 bits, so reading the generic node's answer as an unsigned short would give 57344, and
    // taking it for sectors would make it 512 times too large.
    if (g_fileType == S_IFBLK) *static_cast<unsigned short*>(arg) = 2048;
    else *static_cast<int*>(arg) = 240 * 512;
    return 0;
}

TEST_F(SgIoFileTest, AdapterLimitIsTheBlockLayersInItsOwnUnits)
{
    // The handle was opened in SetUp, before these replacements, so the test relies on both calls
    // being looked up when the property is queried.
    platform::Sys().fstat = StandInFstat;
    platform::Sys().ioctl = LimitIoctl;
    struct Case {
        const char* name;
        mode_t type;
        int fail;
        BOOL ok;
        DWORD bytes;
        DWORD error;
    };
    const Case cases[] = {
        {"disk", S_IFBLK, 0, TRUE, 2048 * 512, 0},
        {"SCSI generic node", S_IFCHR, 0, TRUE, 240 * 512, 0},
        {"ioctl refused", S_IFBLK, ENOTTY, FALSE, 0, ERROR_INVALID_FUNCTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_fileType = c.type;
        g_sectGetFail = c.fail;
        STORAGE_PROPERTY_QUERY query{StorageAdapterProperty, PropertyStandardQuery, {}};
        STORAGE_ADAPTER_DESCRIPTOR adapter{};
        // Not zero, so that the check for 0 after a failure proves the call wrote it.
        DWORD returned = 99;
        SetLastError(0);
        const BOOL ok = DeviceIoControl(m_handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &adapter,
                                        sizeof adapter, &returned, nullptr);
        EXPECT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(returned, 0u);
            continue;
        }
        EXPECT_EQ(returned, sizeof adapter);
        EXPECT_EQ(adapter.Size, sizeof adapter);
        EXPECT_EQ(adapter.MaximumTransferLength, c.bytes);
        // The page count must cover the whole transfer: 2048 * 512 bytes need at least 256 pages
        // of 4096, and 240 * 512 need 30. The product is taken in 64 bits so that a large count
        // cannot wrap.
        EXPECT_GE(std::uint64_t{adapter.MaximumPhysicalPages} * 4096, adapter.MaximumTransferLength);
    }
}

// sg3-utils as an independent peer: on a removable disk that takes SG_IO, READ CAPACITY(10) and
// the first blocks must read the same through CreateFileW/DeviceIoControl as through sg_readcap
// and sg_dd. Image files and loop devices do not take SG_IO, so this needs real hardware.
TEST(SgIoPeerTest, MatchesSg3UtilsOnARealDevice)
{
    MIRAVEL_REQUIRE_TOOLS("sg_readcap", "sg_dd");
    std::string device;
    std::error_code ec;
    for (fs::directory_iterator it("/sys/class/scsi_generic", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path block = it->path() / "device/block";
        // A generic node without a disk has no such folder and leaves ec set; the outer increment
        // clears it again when it succeeds, so the search goes on.
        for (fs::directory_iterator d(block, ec), e; !ec && d != e; d.increment(ec)) {
            std::ifstream removable(d->path() / "removable");
            std::string value;
            removable >> value;
            // The search does not stop at a match, so with several removable disks the last one
            // found is used.
            if (value == "1") device = "/dev/" + d->path().filename().string();
        }
    }
    if (device.empty())
        GTEST_SKIP() << "no removable disk that takes SG_IO here (no /sys/class/scsi_generic entry with a removable "
                        "disk); the SG_IO mapping is covered by the stand-in tests above";

    const HANDLE h = CreateFileW(CString::FromUtf8(device), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError() << " " << platform::LastRefusalReason();
    BYTE reply[8] = {};
    auto o = Send(h, {kOpReadCapacity10}, SCSI_IOCTL_DATA_IN, reply, 8);
    ASSERT_TRUE(o.ok);
    // A command that ends with sense data still counts as a successful call, so o.ok alone does
    // not show that the capacity was read.
    if (o.request.sptd.SenseInfoLength != 0) {
        CloseHandle(h);
        GTEST_SKIP() << device << " has no medium";
    }
    // SCSI replies are big-endian. The bytes are widened before the shift, as a byte of 0x80 or
    // more shifted by 24 would not fit in an int.
    auto bigEndian32 = [](const BYTE* b) {
        return (static_cast<unsigned long>(b[0]) << 24) | (static_cast<unsigned long>(b[1]) << 16) |
               (static_cast<unsigned long>(b[2]) << 8) | b[3];
    };
    // Bytes 0 to 3 hold the address of the last block, not the number of blocks, hence the + 1 in
    // the comparison with sg_readcap; bytes 4 to 7 hold the block length.
    const unsigned long lastLba = bigEndian32(&reply[0]);
    std::vector<BYTE> ours(8 * 512);
    o = Send(h, Transfer10(kOpRead10, 0, 8), SCSI_IOCTL_DATA_IN, ours.data(), 4096);
    // Closed before the asserts, which leave the test on failure, and before the tools open the
    // same device.
    CloseHandle(h);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.request.sptd.SenseInfoLength, 0);

    const std::string out = (fs::temp_directory_path() / "miravel-sgdd.bin").string();
    ASSERT_EQ(std::system(("sg_dd if=" + device + " of=" + out + " bs=512 count=8 >/dev/null 2>&1").c_str()), 0);
    std::ifstream in(out, std::ios::binary);
    std::vector<BYTE> theirs(4096);
    in.read(reinterpret_cast<char*>(theirs.data()), 4096);
    fs::remove(out);
    EXPECT_EQ(ours, theirs);

    // The deleter runs pclose even when an assert below leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("sg_readcap -b " + device).c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    unsigned long blocks = 0, blockLength = 0;
    ASSERT_EQ(std::fscanf(pipe.get(), "%lx %lx", &blocks, &blockLength), 2);  // "-b": hex count and length
    EXPECT_EQ(blocks, lastLba + 1);
    EXPECT_EQ(blockLength, bigEndian32(&reply[4]));
}

}  // namespace
