// SPDX-License-Identifier: GPL-3.0-or-later
// CreateFileW and DeviceIoControl as callers meet them: error codes, the volume resolver hook, the
// refusal to write anything but media, request validation and dispatch to the handle's object.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "PassThroughRequest.h"
#include "platform/CString.h"
#include "platform/FileApi.h"
#include "platform/FileObject.h"
#include "platform/Handles.h"
#include "platform/SystemCallFaults.h"
#include "platform/ScsiPassThrough.h"
#include "platform/ScsiCodes.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Send;

// Takes the path as UTF-8 and opens it with both share flags set, so a sharing violation in these
// tests does not come from a caller who asked for exclusive use. By default it asks for read and
// write access, which is what makes a plain OpenPath(path) count as opening for writing.
HANDLE OpenPath(const std::string& path, DWORD access = GENERIC_READ | GENERIC_WRITE, DWORD disposition = OPEN_EXISTING)
{
    const CString wide = CString::FromUtf8(path);
    return CreateFileW(wide, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, 0, nullptr);
}

// Gives each test a fresh image of 4096 zero bytes, which is 8 blocks of 512, in a folder of its
// own, and checks afterwards that the test closed as many handles as it opened.
class FileApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time out of each other's folder.
        m_dir = fs::temp_directory_path() / ("miravel-fileapi-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        m_image = (m_dir / "card.img").string();
        std::ofstream(m_image, std::ios::binary) << std::string(4096, '\0');
        // A baseline instead of an assumed zero, so handles that were open before the test do not
        // count as leaks.
        m_handles = platform::OpenHandleCount();
    }
    void TearDown() override
    {
        // The resolver outlives a test. An ASSERT that ends a test early would otherwise leave it
        // registered, and the row that expects a volume with no resolver would depend on the order
        // of the tests.
        platform::SetVolumePathResolver(nullptr);
        fs::remove_all(m_dir);
        EXPECT_EQ(platform::OpenHandleCount(), m_handles) << "a handle leaked";
    }

    fs::path m_dir;
    std::string m_image;
    std::size_t m_handles = 0;
};

TEST_F(FileApiTest, OpenFailuresGiveTheWindowsErrorCodes)
{
    struct Case {
        const char* name;
        std::string path;
        DWORD disposition;
        int injected;  // errno the open call fails with; 0: the real call
        DWORD error;
    };
    // The rows with an errno name the existing image, so without the injected failure they would
    // open and the expected code can come from nowhere else.
    const Case cases[] = {
        {"missing file in an existing folder", (m_dir / "absent.img").string(), OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"missing folder", (m_dir / "absent" / "card.img").string(), OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {"a folder", m_dir.string(), OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {"creating what exists", m_image, CREATE_NEW, 0, ERROR_FILE_EXISTS},
        {"no such disposition", m_image, 9, 0, ERROR_INVALID_PARAMETER},
        {"no permission", m_image, OPEN_EXISTING, EACCES, ERROR_ACCESS_DENIED},
        {"held exclusively", m_image, OPEN_EXISTING, EBUSY, ERROR_SHARING_VIOLATION},
        {"no medium in the drive", m_image, OPEN_EXISTING, ENOMEDIUM, ERROR_NOT_READY},
        {"empty name", "", OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {"device namespace name without a volume", "\\\\.\\PhysicalDrive0", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"volume with no resolver registered", "\\\\.\\E:", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so a failure is set up just for the row that asks for one.
        platform::SystemCallFaults faults;
        if (c.injected) faults.FailNth(platform::SystemCall::open, 1, c.injected);
        // Neighbouring rows can expect the same code, as the last two do with
        // ERROR_FILE_NOT_FOUND. Without the reset, a failure that set no code would pass on the
        // one left by the row before.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenPath(c.path, GENERIC_READ | GENERIC_WRITE, c.disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Called directly because OpenPath cannot express a null name. Null is a bad parameter, while
    // the empty name in the table is a path that is not found.
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileApiTest, CreateDispositions)
{
    const std::string path = (m_dir / "new.img").string();
    HANDLE h = OpenPath(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(CloseHandle(h));
    h = OpenPath(m_image, GENERIC_READ | GENERIC_WRITE, TRUNCATE_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The image held 4096 bytes from SetUp, so a size of 0 shows that the open itself truncated
    // it.
    EXPECT_EQ(fs::file_size(m_image), 0u);
    EXPECT_TRUE(CloseHandle(h));
    // Truncating needs write access.
    EXPECT_EQ(OpenPath(path, GENERIC_READ, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    // The file exists since the CREATE_NEW above, so the failure is about the missing write access
    // and not about the name.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileApiTest, WritingIsRefusedForAnythingButMediaOrImages)
{
    // /dev/null is neither an image file nor a disk: reading is fine, writing is refused.
    HANDLE h = OpenPath("/dev/null", GENERIC_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(platform::LastRefusalReason().empty());
    CloseHandle(h);

    // The default access adds GENERIC_WRITE, the one difference in access from the open that
    // succeeded above.
    EXPECT_EQ(OpenPath("/dev/null"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Kept as a copy, because the successful open further down clears the stored reason.
    const std::string reason = platform::LastRefusalReason();
    EXPECT_NE(reason.find("/dev/null"), std::string::npos) << reason;
    EXPECT_NE(reason.find("neither an image file nor a disk"), std::string::npos) << reason;

    // The next open that is not refused clears the reason.
    h = OpenPath(m_image);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(platform::LastRefusalReason().empty());
    CloseHandle(h);
}

// One writer at a time: a second open of an image for writing, here or in another program, is refused
// while the first holds it; readers are not held off.
TEST_F(FileApiTest, AnImageOpenForWritingIsHeldExclusively)
{
    HANDLE first = OpenPath(m_image);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenPath(m_image), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // With -n, flock gives up at once with a non-zero exit status instead of waiting for the lock,
    // so the test cannot hang while the first handle holds it.
    EXPECT_NE(std::system(("flock -n " + m_image + " true").c_str()), 0) << "another program sees the lock";
    HANDLE reader = OpenPath(m_image, GENERIC_READ);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    CloseHandle(first);
    HANDLE again = OpenPath(m_image);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the hold ends with the handle";
    CloseHandle(again);
}

TEST_F(FileApiTest, PassThroughNeedsReadAndWriteAccess)
{
    HANDLE h = OpenPath(m_image, GENERIC_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BYTE reply[8];
    // READ CAPACITY changes nothing on the medium, yet it is refused: the access check looks at
    // the handle and not at what the command does.
    const auto o = Send(h, {scsi::kOpReadCapacity10}, SCSI_IOCTL_DATA_IN, reply, 8);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, ERROR_ACCESS_DENIED);
    CloseHandle(h);
}

TEST_F(FileApiTest, MalformedRequestsAndHandlesFailTheCall)
{
    HANDLE h = OpenPath(m_image);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BYTE data[512];
    using Mutate = void (*)(testing_support::Request&, DWORD& inSize, DWORD& outSize);
    struct Case {
        const char* name;
        Mutate mutate;
    };
    // Each row spoils one thing in a request that is otherwise well formed. For example, a sense
    // offset of 60 with 32 bytes of sense ends at byte 92, past the output, and an offset of 8
    // would put the sense data over the record's own fields.
    const Case cases[] = {
        {"record length of the 32-bit layout", [](auto& r, DWORD&, DWORD&) { r.sptd.Length = 44; }},
        {"no command block", [](auto& r, DWORD&, DWORD&) { r.sptd.CdbLength = 0; }},
        {"command block longer than 16", [](auto& r, DWORD&, DWORD&) { r.sptd.CdbLength = 17; }},
        {"unknown direction", [](auto& r, DWORD&, DWORD&) { r.sptd.DataIn = 3; }},
        {"data length without a buffer", [](auto& r, DWORD&, DWORD&) { r.sptd.DataBuffer = nullptr; }},
        {"sense area beyond the output", [](auto& r, DWORD&, DWORD&) { r.sptd.SenseInfoOffset = 60; }},
        {"sense area inside the record", [](auto& r, DWORD&, DWORD&) { r.sptd.SenseInfoOffset = 8; }},
        {"input shorter than the record", [](auto&, DWORD& in, DWORD&) { in = 44; }},
        {"output shorter than the record", [](auto&, DWORD&, DWORD& out) { out = 40; }},
        {"data flowing against READ(10)", [](auto& r, DWORD&, DWORD&) { r.sptd.DataIn = SCSI_IOCTL_DATA_OUT; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::Request r{};
        r.sptd.Length = sizeof r.sptd;
        r.sptd.CdbLength = 16;
        r.sptd.SenseInfoLength = 32;
        r.sptd.SenseInfoOffset = sizeof r.sptd;
        r.sptd.DataIn = SCSI_IOCTL_DATA_IN;
        r.sptd.DataTransferLength = 512;
        r.sptd.DataBuffer = data;
        r.sptd.Cdb[0] = scsi::kOpRead10;
        // Bytes 7 and 8 of READ(10) hold the block count, high byte first. One block is 512 bytes,
        // which matches DataTransferLength, so the unspoiled request is consistent.
        r.sptd.Cdb[8] = 1;
        DWORD in = sizeof r, out = sizeof r;
        c.mutate(r, in, out);
        // Taken after the mutation and before the call, so the comparison below shows what the
        // call changed and not what the row did.
        const auto copy = r;
        DWORD returned = 77;
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, in, &r, out, &returned, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(0, std::memcmp(&r, &copy, sizeof r)) << "a failed call must leave the request as it was";
    }

    // Control codes the file does not know, a dismount on a file, an overlapped call.
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(h, 0x12345678, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // An image file has no volume to dismount, so the code is answered like an unknown one; the
    // volume object in the last test accepts it.
    EXPECT_FALSE(DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, nullptr, 0, nullptr, 0, &returned,
                                 reinterpret_cast<LPOVERLAPPED>(&returned)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A closed handle, INVALID_HANDLE_VALUE and a handle that is no file.
    ASSERT_TRUE(CloseHandle(h));
    // The inserted object is a valid handle of the wrong kind. This relies on its value differing
    // from the just closed h: if the value were reused, the loop would not close it and the second
    // CloseHandle(h) below would succeed.
    for (HANDLE bad : {h, INVALID_HANDLE_VALUE, platform::InsertHandle(std::make_shared<platform::KernelObject>())}) {
        EXPECT_FALSE(Send(bad, {scsi::kOpReadCapacity10}, SCSI_IOCTL_DATA_IN, data, 8).ok);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        // The inserted handle is the one still open here; left open, it would fail the leak check
        // in TearDown.
        if (bad != h && bad != INVALID_HANDLE_VALUE) CloseHandle(bad);
    }
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The hooks the format job builds its volume handle on.
struct VolumeCall {
    WCHAR letter = 0;
    DWORD access = 0, share = 0, disposition = 0, flags = 0;
    DWORD code = 0;
};
// Global because the resolver is a plain function that gets no context pointer, so the test has no
// other way to see what it was called with.
VolumeCall g_volume;

// Accepts whatever control code arrives and records it, so a code in g_volume proves that
// DeviceIoControl reached this object.
class TestVolume : public platform::FileObject {
public:
    BOOL IoControl(DWORD code, LPVOID, DWORD, LPVOID, DWORD, LPDWORD returned) override
    {
        g_volume.code = code;
        if (returned) *returned = 0;
        return TRUE;
    }
};

HANDLE ResolveVolume(WCHAR letter, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    // Replaces the whole record and sets the code to 0, so a code found there later came after
    // this open. The new handle belongs to the caller of CreateFileW, who has to close it.
    g_volume = {letter, access, share, disposition, flags, 0};
    return platform::InsertHandle(std::make_shared<TestVolume>());
}

TEST_F(FileApiTest, VolumePathsGoToTheRegisteredResolver)
{
    // Registering returns the resolver that was set before; it is null here because TearDown
    // clears it after every test.
    EXPECT_EQ(platform::SetVolumePathResolver(ResolveVolume), nullptr);
    HANDLE h = CreateFileW(u"\\\\.\\e:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The path says e: in lower case, and the resolver gets the letter in upper case.
    EXPECT_EQ(g_volume.letter, u'E');
    EXPECT_EQ(g_volume.access, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(g_volume.share, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(g_volume.disposition, OPEN_EXISTING);
    EXPECT_EQ(g_volume.flags, FILE_FLAG_NO_BUFFERING);

    // DeviceIoControl reaches the resolver's own object.
    DWORD returned = 1;
    EXPECT_TRUE(DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(g_volume.code, FSCTL_DISMOUNT_VOLUME);
    CloseHandle(h);

    // Only exactly \\.\X: is a volume path.
    g_volume = {};
    EXPECT_EQ(CreateFileW(u"\\\\.\\E:\\", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(u"\\\\.\\1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    // The record was reset just before, so a letter of 0 means that neither the trailing backslash
    // nor the digit reached the resolver.
    EXPECT_EQ(g_volume.letter, 0);
    EXPECT_EQ(platform::SetVolumePathResolver(nullptr), ResolveVolume);
}

}  // namespace
