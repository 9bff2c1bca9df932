// SPDX-License-Identifier: GPL-3.0-or-later
// The SCSI block-command translator over image files: data round trips, the sense data of every
// failure, a card taken out in the middle of a transfer, and failing writes swept over k.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "PassThroughRequest.h"
#include "platform/CString.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiCodes.h"
#include "platform/SystemCallFaults.h"
#include "platform/StorageProperty.h"
#include "engine/BigEndian.h"
#include "platform/SystemCalls.h"

namespace {

using namespace scsi;

namespace fs = std::filesystem;
using testing_support::Cdb;
using testing_support::Outcome;
using testing_support::Send;
using testing_support::Transfer10;
using testing_support::Transfer16;

// In 512-byte blocks that is 2048 * 512 = 1048576 bytes, so the last valid address is 2047.
// Boundary cases are built from kBlocks, but several tests write fixed addresses up to 2047 and
// would need changing with it.
constexpr DWORD kBlocks = 2048;  // a 1 MiB card

// Fault injection state for the swapped system calls (the table holds plain function pointers).
struct Faults {
    // Both FaultyPread and FaultyPwrite count into calls and compare after incrementing, so 0 can
    // never match and everything passes through.
    int failCall = 0;     // the k-th pread/pwrite (1-based) fails; 0: none
    int calls = 0;
    int error = EIO;
    // The two fakes treat this differently: FaultyPread returns it as a short but successful read,
    // while FaultyPwrite moves it and then fails the following call. It replaces the caller's
    // count, so a test has to keep it within the size of its transfer.
    std::size_t partial = 0;  // bytes that the failing call still moves before it fails
    // Only FaultyPread looks at this; with a path set it takes precedence over error.
    std::string truncatePath; // truncated to nothing when the failing call comes (a card pulled)
    int syncs = 0;
    int syncError = 0;    // the flush fails with this errno; 0: it does not
    int advised = 0;  // times the cached pages were dropped, each after syncs flushes
    // Starts at -1 so that "never advised" differs from "advised with no flush before it", which
    // would give 0.
    int syncsBeforeAdvice = -1;
};
// The fakes have no context argument to carry state, so it has to be global. It outlives each
// test, which is why SetUp and the loops over cases assign a fresh Faults.
Faults g_faults;

// Copies the flush count at the moment of the call, which lets a test prove the order of the two
// operations and not merely that both happened.
int CountingAdvise(int fd)
{
    ++g_faults.advised;
    g_faults.syncsBeforeAdvice = g_faults.syncs;
    return platform::DefaultSystemCalls().adviseDontNeed(fd);
}

// Hands every call but the chosen one to the default table. The chosen one ends in one of three
// ways: a short read followed by truncation, a plain short read, or -1 with errno set.
ssize_t FaultyPread(int fd, void* buf, size_t count, off_t offset)
{
    if (++g_faults.calls != g_faults.failCall) return platform::DefaultSystemCalls().pread(fd, buf, count, offset);
    if (!g_faults.truncatePath.empty()) {
        // The first part arrives, then the medium is gone: the next read finds no data.
        const ssize_t n = platform::DefaultSystemCalls().pread(fd, buf, g_faults.partial, offset);
        // Cutting the file after the read matters: the bytes of the first part still come from the
        // intact image, and the next pread starts past the end and returns 0.
        fs::resize_file(g_faults.truncatePath, 0);
        return n;
    }
    if (g_faults.partial) return platform::DefaultSystemCalls().pread(fd, buf, g_faults.partial, offset);
    errno = g_faults.error;
    return -1;
}

// A partial failure takes two calls. With failCall 1 and partial 1636, the first call writes 1636
// bytes and puts calls back to 0; the caller's second call, for the rest, brings calls to 1 again,
// finds partial cleared and returns -1.
ssize_t FaultyPwrite(int fd, const void* buf, size_t count, off_t offset)
{
    if (++g_faults.calls != g_faults.failCall) return platform::DefaultSystemCalls().pwrite(fd, buf, count, offset);
    if (g_faults.partial) {
        const std::size_t part = g_faults.partial;
        // Without clearing this, the next matching call would take the partial branch again and
        // the error would never be delivered.
        g_faults.partial = 0;
        --g_faults.calls;  // the rest of this transfer is the failing call
        return platform::DefaultSystemCalls().pwrite(fd, buf, part, offset);
    }
    errno = g_faults.error;
    return -1;
}

// Counts the attempt before deciding whether to fail it, so syncs includes flushes that returned
// an error.
int CountingFdatasync(int fd)
{
    ++g_faults.syncs;
    if (g_faults.syncError != 0) {
        errno = g_faults.syncError;
        return -1;
    }
    return platform::DefaultSystemCalls().fdatasync(fd);
}

// Gives each test its own patterned image and an open handle to it. Commands go through the
// handle, while WriteImage and ImageBytes use the system calls directly, so the image is set up
// and checked without the translator or the swapped table.
class ScsiTranslatorTest : public ::testing::Test {
protected:
    // As a fixture member it is constructed before SetUp and destroyed after TearDown, so its
    // scope encloses the test's changes to platform::Sys() and the closing of the handle.
    platform::ScopedSystemCallTable m_systemCalls;
    void SetUp() override
    {
        g_faults = Faults{};
        // The process id and the test name keep tests that run in parallel processes from writing
        // to each other's image.
        m_path = fs::temp_directory_path() /
                 (std::string("miravel-translator-") + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".img");
        WriteImage(kBlocks * 512);
        // The image has to be written first, because Open uses OPEN_EXISTING and does not create
        // it.
        m_handle = Open();
        ASSERT_NE(m_handle, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void TearDown() override
    {
        // Tests that reopen the image store the new handle back in m_handle, so the one closed
        // here is the current one.
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
        // One test deletes the image itself; fs::remove merely returns false for a missing file,
        // so that is no error here.
        fs::remove(m_path);
    }

    // Every byte of the image holds a value derived from its position, so misplaced data shows.
    void WriteImage(std::size_t size)
    {
        std::vector<BYTE> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = Pattern(i);
        // O_TRUNC empties the existing file but keeps the same inode, so a handle that is already
        // open sees the rewritten content. The write-failure sweep depends on this when it
        // restores the image between rounds.
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), size, 0), static_cast<ssize_t>(size));
        ::close(fd);
    }
    // The product alone repeats every 256 bytes and would make all blocks equal; adding the block
    // number makes block n start with n mod 256. Blocks 256 apart are still identical, so a
    // misplacement by exactly that distance would not show.
    static BYTE Pattern(std::size_t offset) { return static_cast<BYTE>(offset * 13 + offset / 512); }

    // Returns INVALID_HANDLE_VALUE on failure and leaves the check to the caller. Both access
    // rights are requested because the tests send transfers in both directions through one handle.
    HANDLE Open() const
    {
        const CString path = CString::FromUtf8(m_path.string());
        return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }

    // Reads the image through a descriptor of its own, past any fakes a test has installed.
    std::vector<BYTE> ImageBytes(std::size_t offset, std::size_t length) const
    {
        std::vector<BYTE> bytes(length);
        const int fd = ::open(m_path.c_str(), O_RDONLY);
        const ssize_t n = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
        ::close(fd);
        // Shrinks the result to what was really read, and to nothing on an error. Otherwise the
        // zeros the vector starts with could pass for data from the image.
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }

    // Sizes the buffer to match the block count in the command, since the translator refuses a
    // mismatch. The 0xEE fill makes bytes that were never delivered stand out from image data.
    Outcome Read(DWORD lba, WORD blocks, std::vector<BYTE>& buffer)
    {
        buffer.assign(std::size_t{blocks} * 512, 0xEE);
        return Send(m_handle, Transfer10(kOpRead10, lba, blocks), SCSI_IOCTL_DATA_IN, buffer.data(),
                    static_cast<DWORD>(buffer.size()));
    }
    // The block count comes from the data, so its size must be a multiple of 512 and at most 65535
    // blocks, the limit of the 16-bit field.
    Outcome Write(DWORD lba, std::vector<BYTE>& data, BYTE flags = 0)
    {
        return Send(m_handle, Transfer10(kOpWrite10, lba, static_cast<WORD>(data.size() / 512), flags),
                    SCSI_IOCTL_DATA_OUT, data.data(), static_cast<DWORD>(data.size()));
    }

    fs::path m_path;
    // Starts invalid so that TearDown has nothing to close if SetUp stops before Open succeeds.
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// The request is passed as both input and output, so these fields hold what the call wrote back:
// Send offered 32 sense bytes, and a good command brings that down to 0. An ASSERT here leaves
// only this helper; the calling test goes on.
void ExpectGood(const Outcome& o, DWORD transferred)
{
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.request.sptd.ScsiStatus, 0);
    EXPECT_EQ(o.request.sptd.SenseInfoLength, 0);
    EXPECT_EQ(o.request.sptd.DataTransferLength, transferred);
    EXPECT_EQ(o.returned, sizeof(SCSI_PASS_THROUGH_DIRECT));
}

// CHECK CONDITION with 18 bytes of fixed-format sense data: the call itself succeeds.
void ExpectSense(const Outcome& o, BYTE key, BYTE asc, BYTE ascq)
{
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.request.sptd.ScsiStatus, kStatusCheckCondition);
    ASSERT_EQ(o.request.sptd.SenseInfoLength, 18);
    // The returned size covers the structure plus the sense bytes stored right behind it, where
    // SenseInfoOffset points.
    EXPECT_EQ(o.returned, sizeof(SCSI_PASS_THROUGH_DIRECT) + 18);
    // The mask removes the top bit, which differs between errors: it is set only where the
    // INFORMATION field holds a valid block address.
    EXPECT_EQ(o.request.sense[0] & kSenseResponseCodeMask, kSenseFixedCurrent);
    // Byte 7 counts the bytes that follow the 8-byte header: 18 - 8 = 10.
    EXPECT_EQ(o.request.sense[7], 10);
    EXPECT_EQ(o.SenseKey(), key);
    EXPECT_EQ(o.Asc(), asc);
    EXPECT_EQ(o.Ascq(), ascq);
}

// Checks the valid bit and then reads bytes 3 to 6 as a big-endian number; 00 00 00 43 gives 67.
// Each byte is widened to DWORD before the shift, because a BYTE promotes to int and one of 0x80
// or more would run into the sign bit.
DWORD SenseInformation(const Outcome& o)
{
    const BYTE* s = o.request.sense;
    EXPECT_EQ(s[0] & 0x80, 0x80) << "INFORMATION not marked valid";
    return (DWORD{s[3]} << 24) | (DWORD{s[4]} << 16) | (DWORD{s[5]} << 8) | s[6];
}

TEST_F(ScsiTranslatorTest, ReadCapacityReportsLastBlockOfWholeBlocks)
{
    BYTE reply[8] = {};
    // Cdb is a 16-byte array, so the bytes after the opcode are filled with zeros.
    Outcome o = Send(m_handle, {kOpReadCapacity10}, SCSI_IOCTL_DATA_IN, reply, 8);
    ExpectGood(o, 8);
    const BYTE expected[8] = {0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x02, 0x00};  // 2047, 512
    EXPECT_EQ(0, std::memcmp(reply, expected, 8));

    // A tail shorter than a block is not part of the medium.
    CloseHandle(m_handle);
    // 3 * 512 + 100 = 1636 bytes hold three whole blocks, so the last address reported is 2. The
    // handle is closed first and reopened afterwards so that it starts with the new size.
    WriteImage(3 * 512 + 100);
    m_handle = Open();
    o = Send(m_handle, {kOpReadCapacity10}, SCSI_IOCTL_DATA_IN, reply, 8);
    ExpectGood(o, 8);
    EXPECT_EQ(reply[3], 2);
}

// An image past 2^32 blocks: READ CAPACITY(10) sends the host on to READ CAPACITY(16), and the 16-byte
// transfers reach the blocks the 10-byte ones cannot, and refuse what lies past the end.
TEST_F(ScsiTranslatorTest, SixteenByteCommandsReachPastTwoTiB)
{
    // Eight blocks past 2^32 make 2^32 + 7 the last address, which needs 33 bits.
    constexpr std::uint64_t kBig = (1ull << 32) + 8;
    CloseHandle(m_handle);
    // Extending with truncate leaves a hole, so on a file system with sparse files the image has a
    // size of over 2 TiB without taking up that space.
    ASSERT_EQ(::truncate(m_path.c_str(), static_cast<off_t>(kBig * 512)), 0);
    m_handle = Open();
    ASSERT_NE(m_handle, INVALID_HANDLE_VALUE);

    BYTE reply[32] = {};
    ExpectGood(Send(m_handle, {kOpReadCapacity10}, SCSI_IOCTL_DATA_IN, reply, 8), 8);
    // The last address does not fit into 32 bits, so the field holds all ones, the value that
    // tells the host to ask with the 16-byte command.
    const BYTE capped[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00};
    EXPECT_EQ(0, std::memcmp(reply, capped, 8));
    // The allocation length (bytes 10-13) bounds the reply: 12 bytes of 32, then all 32.
    for (const DWORD allocation : {12u, 32u}) {
        // Refilled each round so that byte 12 shows where the reply stopped: untouched at 0xEE for
        // 12 bytes, overwritten with 0 for 32.
        std::memset(reply, 0xEE, sizeof reply);
        const Cdb cdb = {kOpServiceActionIn16, kActionReadCapacity16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         static_cast<BYTE>(allocation)};
        ExpectGood(Send(m_handle, cdb, SCSI_IOCTL_DATA_IN, reply, sizeof reply), allocation);
        const BYTE expected[12] = {0, 0, 0, 0x01, 0, 0, 0, 0x07, 0x00, 0x00, 0x02, 0x00};  // 2^32 + 7, 512
        EXPECT_EQ(0, std::memcmp(reply, expected, 12));
        EXPECT_EQ(reply[12], allocation == 32 ? 0 : 0xEE);
    }

    // Two blocks written just past 2^32 land there, and read back with READ(16).
    std::vector<BYTE> data(1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + 1);
    // If the address lost its upper bits, 2^32 + 2 would become block 2. Saving those blocks
    // beforehand exposes such a write.
    const std::vector<BYTE> low = ImageBytes(2 * 512, 1024);
    ExpectGood(Send(m_handle, Transfer16(kOpWrite16, (1ull << 32) + 2, 2), SCSI_IOCTL_DATA_OUT, data.data(), 1024),
               1024);
    EXPECT_EQ(ImageBytes(((1ull << 32) + 2) * 512, 1024), data);
    EXPECT_EQ(ImageBytes(2 * 512, 1024), low) << "the address wrapped to 32 bits";
    std::vector<BYTE> back(1024, 0xEE);
    ExpectGood(Send(m_handle, Transfer16(kOpRead16, (1ull << 32) + 2, 2), SCSI_IOCTL_DATA_IN, back.data(), 1024), 1024);
    EXPECT_EQ(back, data);

    const struct {
        const char* name;
        Cdb cdb;
        UCHAR dataIn;
        BYTE asc;
        int fieldPointer;  // -1: an address error, which names no block past 32 bits
    } refused[] = {
        {"READ(16) across the last block", Transfer16(kOpRead16, kBig - 1, 2), SCSI_IOCTL_DATA_IN, kAscLbaOutOfRange, -1},
        {"WRITE(16) whose end wraps past 2^64", Transfer16(kOpWrite16, ~0ull, 2), SCSI_IOCTL_DATA_OUT, kAscLbaOutOfRange, -1},
        {"READ(16) of a length the buffer does not have", Transfer16(kOpRead16, 0, 1), SCSI_IOCTL_DATA_IN,
         kAscInvalidFieldInCdb, 10},
        {"another service action", {kOpServiceActionIn16, 0x11}, SCSI_IOCTL_DATA_IN, kAscInvalidFieldInCdb, 1},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        // Every case offers 1024 bytes. The two-block commands match that and so reach the address
        // check, while the one-block READ(16) describes 512 bytes and is refused for its length
        // field at byte 10.
        const Outcome o = Send(m_handle, r.cdb, r.dataIn, data.data(), 1024);
        ExpectSense(o, kKeyIllegalRequest, r.asc, 0);
        EXPECT_EQ(o.request.sptd.DataTransferLength, 0u);
        if (r.fieldPointer >= 0) EXPECT_EQ(o.request.sense[16] * 256 + o.request.sense[17], r.fieldPointer);
        else EXPECT_EQ(o.request.sense[0] & 0x80, 0) << "INFORMATION cannot hold the block";
    }
    // A refused WRITE(16) past the end must not have extended the file.
    EXPECT_EQ(fs::file_size(m_path), kBig * 512);
}

// The adapter property query: what one READ(10) or WRITE(10) can say (65535 blocks), the header alone
// into a short buffer, and the ways a query itself is wrong.
TEST_F(ScsiTranslatorTest, AdapterQueryAnswersTheLongestTransfer)
{
    STORAGE_PROPERTY_QUERY query{StorageAdapterProperty, PropertyStandardQuery, {}};
    STORAGE_ADAPTER_DESCRIPTOR adapter{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(m_handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &adapter, sizeof adapter,
                                &returned, nullptr));
    EXPECT_EQ(returned, sizeof adapter);
    EXPECT_EQ(adapter.Version, sizeof adapter);
    // 65535 * 512 = 33553920 bytes, the most that the 16-bit block count of a ten-byte command can
    // express.
    EXPECT_EQ(adapter.MaximumTransferLength, 0xFFFFu * 512);
    // A mask with its low nine bits set demands addresses that are multiples of 512.
    EXPECT_EQ(adapter.AlignmentMask & 511u, 511u) << "uncached files take whole blocks only";

    BYTE header[8] = {};
    ASSERT_TRUE(DeviceIoControl(m_handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, header, sizeof header,
                                &returned, nullptr));
    EXPECT_EQ(returned, 8u);
    // Size is the second DWORD of the header, so on a little-endian machine its low byte is at
    // offset 4. It states the full descriptor size although only 8 bytes were returned.
    EXPECT_EQ(header[4], sizeof adapter) << "the header's Size says how much there is";

    struct Case {
        const char* name;
        DWORD property, type, inSize, outSize;
        DWORD error;
    };
    const Case cases[] = {
        {"another property", 0 /* StorageDeviceProperty */, PropertyStandardQuery, sizeof query, sizeof adapter,
         ERROR_NOT_SUPPORTED},
        {"an existence query", StorageAdapterProperty, 1 /* PropertyExistsQuery */, sizeof query, sizeof adapter,
         ERROR_NOT_SUPPORTED},
        {"no room for the header", StorageAdapterProperty, PropertyStandardQuery, sizeof query, 4,
         ERROR_INSUFFICIENT_BUFFER},
        {"a query cut short", StorageAdapterProperty, PropertyStandardQuery, 4, sizeof adapter, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        query.PropertyId = c.property;
        query.QueryType = c.type;
        // A value that no case expects, so the 0 checked below must have been written by the
        // failing call.
        returned = 99;
        EXPECT_FALSE(DeviceIoControl(m_handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, c.inSize, &adapter, c.outSize,
                                     &returned, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(returned, 0u);
    }
}

// Uses 128 blocks at address 1000, so blocks 1000 to 1127 change; the neighbours checked are the
// last byte of block 999 and the first byte of block 1128.
TEST_F(ScsiTranslatorTest, WritesLandWhereAddressedAndReadBack)
{
    platform::Sys().fdatasync = CountingFdatasync;
    std::vector<BYTE> data(128 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(0xA5 ^ (i * 31));
    ExpectGood(Write(1000, data), 65536);
    // A write without FUA must not flush. This also gives the count of 1 after the FUA write below
    // its meaning.
    EXPECT_EQ(g_faults.syncs, 0);
    EXPECT_EQ(ImageBytes(1000 * 512, data.size()), data);
    // Neighbours stay as they were.
    EXPECT_EQ(ImageBytes(999 * 512 + 511, 1)[0], Pattern(999 * 512 + 511));
    EXPECT_EQ(ImageBytes(1128 * 512, 1)[0], Pattern(1128 * 512));

    std::vector<BYTE> back;
    ExpectGood(Read(1000, 128, back), 65536);
    EXPECT_EQ(back, data);
    ExpectGood(Read(kBlocks - 1, 1, back), 512);
    EXPECT_EQ(back[0], Pattern((kBlocks - 1) * 512));

    // FUA (byte 1, bit 3) reaches the medium before the command completes.
    std::vector<BYTE> one(512, 0x11);
    ExpectGood(Write(5, one, 0x08), 512);
    EXPECT_EQ(g_faults.syncs, 1);

    // Zero blocks is a valid command that moves nothing.
    ExpectGood(Send(m_handle, Transfer10(kOpRead10, 0, 0), SCSI_IOCTL_DATA_IN, nullptr, 0), 0);
    EXPECT_EQ(fs::file_size(m_path), kBlocks * 512u);
}

// Before written sectors are read back, they are flushed and their cached pages dropped, so the
// reads reach the medium; an image whose size changed, or a flush that fails, fails it instead.
TEST_F(ScsiTranslatorTest, DroppingTheCacheFlushesFirstAndNoticesAChangedImage)
{
    platform::Sys().fdatasync = CountingFdatasync;
    platform::Sys().adviseDontNeed = CountingAdvise;
    std::vector<BYTE> data(8 * 512, 0x5A);
    ExpectGood(Write(100, data), 4096);
    ASSERT_TRUE(platform::DropCachedSectors(m_handle)) << GetLastError();
    EXPECT_EQ(g_faults.advised, 1);
    EXPECT_EQ(g_faults.syncsBeforeAdvice, 1);
    std::vector<BYTE> back;
    ExpectGood(Read(100, 8, back), 4096);
    EXPECT_EQ(back, data);

    // Cleared so that the 0 expected after the failing flush shows that the cached pages were
    // kept: dropping them depends on the flush having succeeded.
    g_faults.advised = 0;
    ExpectGood(Write(100, data), 4096);
    g_faults.syncError = EIO;
    EXPECT_FALSE(platform::DropCachedSectors(m_handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
    EXPECT_EQ(g_faults.advised, 0);
    // The flush has to work again, or the next failure could come from it and not from the changed
    // size.
    g_faults.syncError = 0;

    // 256 bytes per block halve the image to 524288 bytes while the handle is open.
    fs::resize_file(m_path, kBlocks * 256);
    EXPECT_FALSE(platform::DropCachedSectors(m_handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MEDIA_CHANGED));

    // Clears the error left by the previous call, so the code read below must come from this one.
    SetLastError(0);
    EXPECT_FALSE(platform::DropCachedSectors(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ScsiTranslatorTest, CommandsItCannotCarryOutEndInSenseData)
{
    std::vector<BYTE> buffer(512);
    // Large enough for 65535 blocks. The command that wraps past 2^32 needs a buffer of matching
    // length, or it would be refused for the length and never test the address.
    std::vector<BYTE> big(std::size_t{0xFFFF} * 512);
    struct Case {
        const char* name;
        Cdb cdb;
        UCHAR dataIn;
        BYTE* data;
        DWORD length;
        BYTE key, asc, ascq;
        int fieldPointer;  // -1: none expected
    };
    const Case cases[] = {
        {"the standard INQUIRY data is not served", {kOpInquiry, 0, 0, 0, 36}, SCSI_IOCTL_DATA_IN, buffer.data(), 36, kKeyIllegalRequest, kAscInvalidFieldInCdb, 0x00, 1},
        {"nor a VPD page other than the provisioning ones", {kOpInquiry, kInquiryEvpd, 0x80, 0, 36}, SCSI_IOCTL_DATA_IN, buffer.data(), 36, kKeyIllegalRequest, kAscInvalidFieldInCdb, 0x00, 2},
        {"TEST UNIT READY is not served", {kOpTestUnitReady}, SCSI_IOCTL_DATA_IN, nullptr, 0, kKeyIllegalRequest, kAscInvalidOperationCode, 0x00, 0},
        {"READ(10) across the last block", Transfer10(kOpRead10, kBlocks - 1, 2), SCSI_IOCTL_DATA_IN, big.data(), 1024,
         kKeyIllegalRequest, kAscLbaOutOfRange, 0x00, -1},
        {"READ(10) whose end wraps past 2^32", Transfer10(kOpRead10, 0xFFFFFFFF, 0xFFFF), SCSI_IOCTL_DATA_IN, big.data(),
         0xFFFF * 512, kKeyIllegalRequest, kAscLbaOutOfRange, 0x00, -1},
        {"WRITE(10) starting past the end", Transfer10(kOpWrite10, kBlocks, 1), SCSI_IOCTL_DATA_OUT, buffer.data(), 512,
         kKeyIllegalRequest, kAscLbaOutOfRange, 0x00, -1},
        {"transfer length larger than the buffer", Transfer10(kOpRead10, 0, 8), SCSI_IOCTL_DATA_IN, buffer.data(), 512,
         kKeyIllegalRequest, kAscInvalidFieldInCdb, 0x00, 7},
        {"transfer length smaller than the buffer", Transfer10(kOpWrite10, 0, 1), SCSI_IOCTL_DATA_OUT, big.data(), 1024,
         kKeyIllegalRequest, kAscInvalidFieldInCdb, 0x00, 7},
        {"WRPROTECT asks for protection information", Transfer10(kOpWrite10, 0, 1, 0x20), SCSI_IOCTL_DATA_OUT,
         buffer.data(), 512, kKeyIllegalRequest, kAscInvalidFieldInCdb, 0x00, 1},
        {"READ CAPACITY(10) with an LBA but no PMI", {kOpReadCapacity10, 0, 0, 0, 0, 1}, SCSI_IOCTL_DATA_IN, buffer.data(), 8, kKeyIllegalRequest,
         kAscInvalidFieldInCdb, 0x00, 2},
    };
    const auto before = ImageBytes(0, kBlocks * 512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Send(m_handle, c.cdb, c.dataIn, c.data, c.length);
        ExpectSense(o, c.key, c.asc, c.ascq);
        EXPECT_EQ(o.request.sptd.DataTransferLength, 0u);
        if (c.fieldPointer >= 0) {
            // 0x80 marks the field pointer as valid and 0x40 says that it points into the command
            // block and not into the parameter data.
            EXPECT_EQ(o.request.sense[15], 0xC0);  // SKSV, in the CDB
            EXPECT_EQ(o.request.sense[16] * 256 + o.request.sense[17], c.fieldPointer);
        } else {
            // For an address error INFORMATION repeats the start address of the command, not the
            // first block outside the medium. The read of two blocks at 2047 reports 2047,
            // although that block itself exists.
            EXPECT_EQ(SenseInformation(o), DWORD{c.cdb[2]} << 24 | DWORD{c.cdb[3]} << 16 | DWORD{c.cdb[4]} << 8 | c.cdb[5]);
        }
    }
    // Nothing refused has touched the image.
    EXPECT_EQ(fs::file_size(m_path), kBlocks * 512u);
    EXPECT_EQ(ImageBytes(0, kBlocks * 512), before);
}

// Each case checks both the classification of an errno and the count of whole blocks moved. For
// 1636 bytes written before EIO, 1636 / 512 gives 3 whole blocks, so 1536 bytes are reported and
// the first lost block is 64 + 3 = 67.
TEST_F(ScsiTranslatorTest, FailingSystemCallsBecomeMediumAndNotReadyErrors)
{
    struct Case {
        const char* name;
        bool write;
        int error;
        std::size_t partial;
        BYTE key, asc;
        DWORD transferred;
    };
    const Case cases[] = {
        {"read I/O error", false, EIO, 0, kKeyMediumError, kAscUnrecoveredReadError, 0},
        {"write I/O error", true, EIO, 0, kKeyMediumError, kAscWriteError, 0},
        {"write I/O error after 3 whole blocks and a part", true, EIO, 3 * 512 + 100, kKeyMediumError, kAscWriteError, 3 * 512},
        {"read finds no medium", false, ENOMEDIUM, 0, kKeyNotReady, kAscMediumNotPresent, 0},
        {"write finds the device gone", true, ENODEV, 4096, kKeyNotReady, kAscMediumNotPresent, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh handle each time: one that found its medium gone keeps reporting so.
        CloseHandle(m_handle);
        m_handle = Open();
        // FaultyPwrite changes calls and partial as it runs, so each case needs fresh state.
        // Resetting after the reopen also makes call 1 the first one of the transfer itself.
        g_faults = Faults{};
        g_faults.failCall = 1;
        g_faults.error = c.error;
        // For reads a non-zero value would turn the first call into a successful short read, and
        // the error would never be raised.
        g_faults.partial = c.write ? c.partial : 0;
        platform::Sys().pread = FaultyPread;
        platform::Sys().pwrite = FaultyPwrite;
        std::vector<BYTE> data(16 * 512, 0x5A);
        const Outcome o = c.write ? Write(64, data) : Read(64, 16, data);
        ExpectSense(o, c.key, c.asc, 0x00);
        EXPECT_EQ(o.request.sptd.DataTransferLength, c.transferred);
        if (c.key == 0x03) {
            EXPECT_EQ(SenseInformation(o), 64 + c.transferred / 512);  // the first block lost
        }
    }
}

// A full file system (or quota) behind an image is the host's failure, not a damaged medium: the
// call itself fails with the system's error, as a request the system could not carry out does.
TEST_F(ScsiTranslatorTest, FullFileSystemBehindAnImageFailsTheCallNotTheMedium)
{
    for (int error : {ENOSPC, EDQUOT}) {
        SCOPED_TRACE(error);
        CloseHandle(m_handle);
        m_handle = Open();
        g_faults = Faults{};
        g_faults.failCall = 1;
        g_faults.error = error;
        // 1031 bytes, two whole blocks and a part, reach the image first. The call must still fail
        // as a whole and not report a partial transfer with sense data.
        g_faults.partial = 2 * 512 + 7;
        platform::Sys().pwrite = FaultyPwrite;
        std::vector<BYTE> data(16 * 512, 0x5A);
        const Outcome o = Write(64, data);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, ERROR_DISK_FULL);
    }
}

TEST_F(ScsiTranslatorTest, CardTakenOutDuringAndBeforeTransfers)
{
    // Mid-transfer: the first 4 KiB arrive, then the image is cut to nothing.
    g_faults.failCall = 1;
    // The command asks for 128 blocks, 65536 bytes, so the translator has to read on after these
    // 4096 and then meets the end of the emptied file.
    g_faults.partial = 4096;
    g_faults.truncatePath = m_path.string();
    platform::Sys().pread = FaultyPread;
    std::vector<BYTE> buffer;
    Outcome o = Read(0, 128, buffer);
    ExpectSense(o, kKeyNotReady, kAscMediumNotPresent, 0x00);
    EXPECT_EQ(o.request.sptd.DataTransferLength, 4096u);
    for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(buffer[i], Pattern(i)) << i;

    // Later commands find no medium, and a write does not grow the image back.
    std::vector<BYTE> data(512, 1);
    ExpectSense(Write(0, data), kKeyNotReady, kAscMediumNotPresent, 0x00);
    // Writing at offset 0 would have made the file 512 bytes long again if the command had reached
    // it.
    EXPECT_EQ(fs::file_size(m_path), 0u);
    BYTE reply[8];
    ExpectSense(Send(m_handle, {kOpReadCapacity10}, SCSI_IOCTL_DATA_IN, reply, 8), kKeyNotReady, kAscMediumNotPresent, 0x00);

    // A card whose image is deleted while open is gone as well, from the next READ CAPACITY on.
    platform::ResetSystemCalls();
    // The new image lies at the same path, but the handle must be reopened as well, because one
    // that has found its medium gone keeps reporting that.
    WriteImage(kBlocks * 512);
    CloseHandle(m_handle);
    m_handle = Open();
    ExpectGood(Read(0, 1, buffer), 512);
    // Removing the name does not end the file while a descriptor is open, so its data stays
    // readable through the handle. The READ CAPACITY has to come before the write, as it is the
    // command that notices the deletion.
    fs::remove(m_path);
    ExpectSense(Send(m_handle, {kOpReadCapacity10}, SCSI_IOCTL_DATA_IN, reply, 8), kKeyNotReady, kAscMediumNotPresent, 0x00);
    ExpectSense(Write(0, data), kKeyNotReady, kAscMediumNotPresent, 0x00);
}

// The k-th write of a sequence fails: the commands before it have written their blocks, the
// failing one reports where, and nothing is written once the caller stops.
TEST_F(ScsiTranslatorTest, FailingKthWriteSweep)
{
    constexpr int kCommands = 4;
    // The last round sets k to 5 with only four writes issued, so no fault strikes and all four
    // commands must complete.
    for (int k = 1; k <= kCommands + 1; ++k) {
        SCOPED_TRACE("failing write " + std::to_string(k));
        WriteImage(kBlocks * 512);
        // Declared inside the loop, so each round gets a new object and its own count of writes.
        platform::SystemCallFaults faults;
        faults.FailNth(platform::SystemCall::pwrite, static_cast<unsigned long>(k), EIO);
        int completed = 0;
        for (int i = 0; i < kCommands; ++i) {
            std::vector<BYTE> data(8 * 512, static_cast<BYTE>(0x40 + i));
            const Outcome o = Write(static_cast<DWORD>(100 + 8 * i), data);
            ASSERT_TRUE(o.ok);
            // The call succeeds even when the medium fails; a sense length other than 0 is what
            // tells the two apart.
            if (o.request.sptd.SenseInfoLength != 0) {
                EXPECT_EQ(o.SenseKey(), 0x03);
                EXPECT_EQ(SenseInformation(o), static_cast<DWORD>(100 + 8 * i));
                break;
            }
            ++completed;
        }
        // With k = 3 two commands complete before the failure; with k = 5 the minimum caps the
        // count at 4.
        EXPECT_EQ(completed, std::min(k - 1, kCommands));
        for (int i = 0; i < kCommands; ++i) {
            const auto bytes = ImageBytes(static_cast<std::size_t>(100 + 8 * i) * 512, 8 * 512);
            if (i < completed) {
                EXPECT_EQ(bytes, std::vector<BYTE>(8 * 512, static_cast<BYTE>(0x40 + i))) << i;
            } else {
                // One byte is enough: the four ranges begin with pattern values 100, 108, 116 and
                // 124, while the data written is 0x40 to 0x43, that is 64 to 67.
                EXPECT_EQ(bytes[0], Pattern(static_cast<std::size_t>(100 + 8 * i) * 512)) << i;
            }
        }
    }
}

// Builds the request by hand because Send always offers 32 sense bytes. An INQUIRY without the
// EVPD bit is a command the translator refuses, which produces the sense data to be cut to 8
// bytes.
TEST_F(ScsiTranslatorTest, ShortSenseAreaGetsTheBeginningOfTheSenseData)
{
    testing_support::Request r{};
    r.sptd.Length = sizeof r.sptd;
    r.sptd.CdbLength = 10;
    r.sptd.SenseInfoLength = 8;
    r.sptd.SenseInfoOffset = sizeof r.sptd;
    r.sptd.DataIn = SCSI_IOCTL_DATA_IN;
    r.sptd.Cdb[0] = kOpInquiry;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(m_handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, sizeof r, &r, sizeof r, &returned, nullptr));
    EXPECT_EQ(r.sptd.SenseInfoLength, 8);
    EXPECT_EQ(returned, sizeof r.sptd + 8);
    EXPECT_EQ(r.sense[0], kSenseFixedCurrent);
    EXPECT_EQ(r.sense[2], kKeyIllegalRequest);
    EXPECT_EQ(r.sense[8], 0);  // nothing beyond the 8 bytes asked for
}

// Blocks handed back: the provisioning pages promise UNMAP and zeros, and an unmapped range is a
// hole in the image that reads as zeros while its neighbours keep their data.
std::uint64_t AllocatedBytes(const fs::path& path)
{
    // st_blocks counts units of 512 bytes whatever the block size of the file system, so it drops
    // when a hole is punched while the file size stays the same. A failed stat gives 0.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// The length of the parameter list goes into bytes 7 and 8, high byte first; the command itself
// names no blocks.
Cdb Unmap10(WORD listLength) { return {kOpUnmap, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(listLength >> 8), static_cast<BYTE>(listLength)}; }

// Lays out an 8-byte header and 16 bytes per range: address, block count and four bytes left at
// zero. Two ranges make 40 bytes; the first length field says 38, leaving out its own two bytes,
// and the second says 32, the descriptors alone. The total must fit into 16 bits.
std::vector<BYTE> UnmapList(const std::vector<std::pair<std::uint64_t, DWORD>>& ranges)
{
    std::vector<BYTE> list(8 + 16 * ranges.size());
    const auto length = static_cast<WORD>(list.size());
    list[0] = static_cast<BYTE>((length - 2) >> 8);
    list[1] = static_cast<BYTE>(length - 2);
    list[2] = static_cast<BYTE>((length - 8) >> 8);
    list[3] = static_cast<BYTE>(length - 8);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        BYTE* d = list.data() + 8 + 16 * i;
        for (int b = 0; b < 8; ++b) d[b] = static_cast<BYTE>(ranges[i].first >> (56 - 8 * b));
        for (int b = 0; b < 4; ++b) d[8 + b] = static_cast<BYTE>(ranges[i].second >> (24 - 8 * b));
    }
    return list;
}

// The address takes bytes 2 to 9 and the block count bytes 10 to 13, both big-endian. The unmap
// bit is set unless a caller passes other flags, since the translator refuses the command without
// it.
Cdb WriteSame16(std::uint64_t lba, DWORD blocks, BYTE flags = kWriteSameUnmap)
{
    Cdb cdb{kOpWriteSame16, flags};
    for (int b = 0; b < 8; ++b) cdb[2 + b] = static_cast<BYTE>(lba >> (56 - 8 * b));
    for (int b = 0; b < 4; ++b) cdb[10 + b] = static_cast<BYTE>(blocks >> (24 - 8 * b));
    return cdb;
}

TEST_F(ScsiTranslatorTest, ImageStatesItHandsBlocksBackAsZeros)
{
    BYTE page[64] = {};
    Outcome o = Send(m_handle, {kOpInquiry, kInquiryEvpd, kVpdSupportedPages, 0, 64}, SCSI_IOCTL_DATA_IN, page, 64);
    // Four header bytes plus one byte for each of the three pages listed.
    ExpectGood(o, 7);
    const BYTE listed[7] = {0, 0, 0, 3, kVpdSupportedPages, kVpdBlockLimits, kVpdLogicalBlockProvisioning};
    EXPECT_EQ(0, std::memcmp(page, listed, 7));

    o = Send(m_handle, {kOpInquiry, kInquiryEvpd, kVpdLogicalBlockProvisioning, 0, 64}, SCSI_IOCTL_DATA_IN, page, 64);
    ExpectGood(o, 8);
    EXPECT_EQ(page[1], kVpdLogicalBlockProvisioning);
    EXPECT_EQ(page[VPDB2_Flags], kVpdB2Lbpu | kVpdB2Lbpws | 0x04);  // LBPRZ

    // The allocation length cuts the page short.
    o = Send(m_handle, {kOpInquiry, kInquiryEvpd, kVpdBlockLimits, 0, 24}, SCSI_IOCTL_DATA_IN, page, 64);
    ExpectGood(o, 24);
    o = Send(m_handle, {kOpInquiry, kInquiryEvpd, kVpdBlockLimits, 0, 64}, SCSI_IOCTL_DATA_IN, page, 64);
    ExpectGood(o, 64);
    // The page length leaves out the 4-byte header: 0x3C is 60, and 60 + 4 = 64.
    EXPECT_EQ(page[3], 0x3C);
    EXPECT_EQ(LoadBe32(page, VPDB0_MaxUnmapLbaCount), 0xFFFFFFFFu);
    // The refusal test relies on this limit when it sends a list of 65 ranges.
    EXPECT_EQ(LoadBe32(page, VPDB0_MaxUnmapDescriptorCount), 64u);
    EXPECT_EQ(LoadBe64(page, VPDB0_MaxWriteSameLength), 0xFFFFFFFFu);
}

TEST_F(ScsiTranslatorTest, UnmapAndWriteSamePunchHolesThatReadAsZeros)
{
    CloseHandle(m_handle);
    fs::resize_file(m_path, 0);
    WriteImage(kBlocks * 512);
    ASSERT_EQ(::truncate(m_path.c_str(), kBlocks * 512), 0);
    m_handle = Open();
    const std::uint64_t before = AllocatedBytes(m_path);
    // The later check measures how much allocation falls, which means something only if every
    // block was allocated to begin with.
    ASSERT_GE(before, kBlocks * 512u) << "the image must start fully allocated";

    // Two ranges in one UNMAP, one by WRITE SAME(16); each 64 KiB on 4 KiB boundaries.
    std::vector<BYTE> list = UnmapList({{128, 128}, {1024, 128}});
    ExpectGood(Send(m_handle, Unmap10(static_cast<WORD>(list.size())), SCSI_IOCTL_DATA_OUT, list.data(),
                    static_cast<DWORD>(list.size())),
               static_cast<DWORD>(list.size()));
    std::vector<BYTE> zeros(512, 0);
    // WRITE SAME carries a single block of data however many blocks it covers, so 512 bytes are
    // transferred for a range of 128 blocks.
    ExpectGood(Send(m_handle, WriteSame16(1920, 128), SCSI_IOCTL_DATA_OUT, zeros.data(), 512), 512);
    // Three ranges of 128 * 512 = 65536 bytes must have been freed, 196608 bytes in all.
    EXPECT_LE(AllocatedBytes(m_path), before - 3 * 128 * 512);

    std::vector<BYTE> data;
    // The blocks on both sides of each range's edges, where an error of one block would show. The
    // third range ends with the image, 1920 + 128 = 2048, so it has no block after it.
    for (DWORD lba : {127u, 128u, 255u, 256u, 1023u, 1024u, 1151u, 1152u, 1919u, 1920u, 2047u}) {
        SCOPED_TRACE(lba);
        ExpectGood(Read(lba, 1, data), 512);
        const bool handedBack = (lba >= 128 && lba < 256) || (lba >= 1024 && lba < 1152) || lba >= 1920;
        if (handedBack) {
            EXPECT_EQ(data, zeros);
        } else {
            // The first byte would not do: block 256 starts with pattern value 0, just like a
            // hole. At offsets 5 and 511 the pattern is non-zero in each of the kept blocks tested
            // here.
            EXPECT_EQ(data[5], Pattern(std::size_t{lba} * 512 + 5));
            EXPECT_EQ(data[511], Pattern(std::size_t{lba} * 512 + 511));
        }
    }
    EXPECT_EQ(fs::file_size(m_path), kBlocks * 512u);  // the card keeps its size
}

// Compares the whole image after all the refusals, so a command has to be checked completely
// before its first block is handed back.
TEST_F(ScsiTranslatorTest, RefusedUnmapsChangeNothing)
{
    std::vector<BYTE> zeros(512, 0), ones(512, 0xFF);
    // The first range is valid; the second starts at 2040 and its 9 blocks end one past the last.
    // Blocks 0 to 7 must survive, although their own descriptor is in order.
    std::vector<BYTE> pastEnd = UnmapList({{0, 8}, {kBlocks - 8, 9}});
    std::vector<BYTE> tooMany = UnmapList(std::vector<std::pair<std::uint64_t, DWORD>>(65, {0, 1}));
    struct Case {
        const char* name;
        Cdb cdb;
        std::vector<BYTE>* data;
        DWORD length;
        BYTE key, asc;
    };
    const Case cases[] = {
        {"UNMAP with a range past the end, after a good one", Unmap10(static_cast<WORD>(pastEnd.size())), &pastEnd,
         static_cast<DWORD>(pastEnd.size()), kKeyIllegalRequest, kAscLbaOutOfRange},
        {"UNMAP with more descriptors than stated", Unmap10(static_cast<WORD>(tooMany.size())), &tooMany,
         static_cast<DWORD>(tooMany.size()), kKeyIllegalRequest, kAscInvalidFieldInParameterList},
        {"UNMAP whose list is longer than the data", Unmap10(400), &pastEnd, static_cast<DWORD>(pastEnd.size()),
         kKeyIllegalRequest, kAscInvalidFieldInCdb},
        {"WRITE SAME(16) without the unmap bit", WriteSame16(0, 8, 0), &zeros, 512, kKeyIllegalRequest, kAscInvalidFieldInCdb},
        {"WRITE SAME(16) of a block that is not zeros", WriteSame16(0, 8), &ones, 512, kKeyIllegalRequest, kAscInvalidFieldInCdb},
        {"WRITE SAME(16) of no blocks", WriteSame16(0, 0), &zeros, 512, kKeyIllegalRequest, kAscInvalidFieldInCdb},
        {"WRITE SAME(16) past the end", WriteSame16(kBlocks - 1, 2), &zeros, 512, kKeyIllegalRequest, kAscLbaOutOfRange},
        {"WRITE SAME(16) whose end wraps past 2^64", WriteSame16(~std::uint64_t{0}, 2), &zeros, 512, kKeyIllegalRequest,
         kAscLbaOutOfRange},
    };
    const auto before = ImageBytes(0, kBlocks * 512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSense(Send(m_handle, c.cdb, SCSI_IOCTL_DATA_OUT, c.data->data(), c.length), c.key, c.asc, 0);
    }
    EXPECT_EQ(ImageBytes(0, kBlocks * 512), before);
}

int g_punchError = 0;
// Fails without touching the file, with the errno that the test has put into g_punchError.
int FailingPunchHole(int, off_t, off_t)
{
    errno = g_punchError;
    return -1;
}

// The same failing operation is classified by errno: a file system without hole punching looks
// like a device that lacks the command, other errors like a fault of the medium. ENODEV comes last
// because the cases share one handle, and one that has lost its medium keeps saying so.
TEST_F(ScsiTranslatorTest, AFileSystemThatCannotPunchRefusesAsADeviceWithoutUnmap)
{
    platform::Sys().punchHole = FailingPunchHole;
    std::vector<BYTE> zeros(512, 0);
    const struct {
        int error;
        BYTE key, asc;
    } cases[] = {
        {EOPNOTSUPP, kKeyIllegalRequest, kAscInvalidOperationCode},
        {EIO, kKeyMediumError, kAscWriteError},
        {ENODEV, kKeyNotReady, kAscMediumNotPresent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        g_punchError = c.error;
        // The range is valid and the data block is zeros, so the command passes its checks and
        // reaches the hole punching.
        ExpectSense(Send(m_handle, WriteSame16(8, 8), SCSI_IOCTL_DATA_OUT, zeros.data(), 512), c.key, c.asc, 0);
    }
}

// A device that did not answer within the block layer's time-out (ETIMEDOUT) fails the call as a
// pass-through request that timed out does, for a transfer and for a hand-back alike: no sense data
// that would make the caller try the blocks again one by one.
TEST_F(ScsiTranslatorTest, ARequestThatTimedOutFailsTheCallAsATimeOut)
{
    std::vector<BYTE> data(16 * 512, 0x5A);
    std::vector<BYTE> zeros(512, 0);
    platform::Sys().pread = FaultyPread;
    platform::Sys().pwrite = FaultyPwrite;
    platform::Sys().punchHole = FailingPunchHole;
    g_punchError = ETIMEDOUT;
    for (const char* what : {"READ(10)", "WRITE(10)", "WRITE SAME(16)"}) {
        SCOPED_TRACE(what);
        // The read and the write each count as call 1, so calls has to start again at 0 for every
        // command.
        g_faults = Faults{};
        g_faults.failCall = 1;
        g_faults.error = ETIMEDOUT;
        // Comparing the const char pointers with == would compare addresses; a std::string
        // compares the text.
        const std::string command = what;
        // Only the chosen branch runs, so one command is sent per round. Read refills data but
        // keeps it at 16 blocks, so the write that follows has the same length.
        const Outcome o = command == "READ(10)"    ? Read(64, 16, data)
                          : command == "WRITE(10)" ? Write(64, data)
                                                   : Send(m_handle, WriteSame16(8, 8), SCSI_IOCTL_DATA_OUT, zeros.data(), 512);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    }
}

}  // namespace
