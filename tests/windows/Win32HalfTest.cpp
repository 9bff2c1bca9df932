// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows half of the platform under Wine: image files through the Win32 calls and the SCSI
// translator, volumes locked and dismounted in the right order, refusals with their reasons, code
// pages, and failures of single Win32 calls injected through the call table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../platform/kernel/files/tests/PassThroughRequest.h"
#include "Win32Calls.h"
#include "WindowsFiles.h"
#include "platform/CString.h"
#include "platform/CodePage.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/Volumes.h"

namespace {

using namespace testing_support;
using platform::win32::ScopedWin32Call;
using platform::win32::Win32CallFault;
using platform::win32::Win32CallTable;

// SCSI operation codes: 0x28 is READ(10) and 0x2A is WRITE(10), the ten-byte commands that carry a
// start block and a block count.
constexpr BYTE kRead10 = 0x28;
constexpr BYTE kWrite10 = 0x2A;
constexpr DWORD kError_WriteFault = 29;

// An image file of blocks sectors in a folder of its own, removed with it.
class ImageFile {
public:
    // Creates an empty file and then grows it to blocks * 512 bytes, so a new image reads as
    // zeros. The count is widened to 64 bits before the multiplication, because 8388608 blocks are
    // already 2^32 bytes.
    explicit ImageFile(std::uint32_t blocks, const char* name = "card.img")
    {
        // The counter gives each image of the process its own folder. Two images can therefore
        // live in one test, and the destructor of one does not remove the file of the other.
        m_folder = std::filesystem::temp_directory_path() / ("miravel-win32-" + std::to_string(++s_count));
        std::filesystem::create_directories(m_folder);
        m_path = m_folder / name;
        // resize_file needs an existing file. Opening the stream creates it, or cuts an old one to
        // zero length, and it is closed before the size changes.
        std::ofstream(m_path, std::ios::binary).close();
        std::filesystem::resize_file(m_path, std::uint64_t{blocks} * 512);
    }
    ~ImageFile()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    std::u16string Wide() const { return m_path.u16string(); }
    std::string Utf8() const { return platform::Utf16ToUtf8(Wide()); }
    // Reads through a C++ stream instead of the Win32 calls under test, so it checks the file
    // independently of them. The buffer starts zeroed: bytes beyond the end of the file come back
    // as 0, without an error.
    std::vector<char> Bytes(std::uint64_t offset, std::size_t count) const
    {
        std::vector<char> data(count);
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(data.data(), static_cast<std::streamsize>(count));
        return data;
    }

private:
    static inline int s_count = 0;
    std::filesystem::path m_folder;
    std::filesystem::path m_path;
};

// Opens an existing image and never creates one. Both share modes are granted, so several handles
// to one image can be open at a time. The result is INVALID_HANDLE_VALUE on failure; otherwise the
// caller closes it.
HANDLE OpenForWriting(const std::u16string& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

TEST(Win32Files, ImageAnswersBlockCommandsThroughTheRealCalls)
{
    ImageFile image(64);
    HANDLE h = OpenForWriting(image.Wide());
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();

    // READ CAPACITY(10) answers with eight bytes: the address of the last block, high byte first,
    // then the block length. Byte 3 is thus the low byte of the address, and 64 blocks give 63.
    BYTE capacity[8] = {};
    const Outcome cap = Send(h, {0x25}, SCSI_IOCTL_DATA_IN, capacity, sizeof capacity);
    ASSERT_TRUE(cap.ok) << cap.error;
    EXPECT_EQ(cap.request.sptd.ScsiStatus, 0);
    EXPECT_EQ(capacity[3], 63) << "last block of a 64-block image";

    std::vector<BYTE> out(1024);
    // The cast wraps the pattern at 256: index 36 gives 253 and index 37 gives 260, stored as 4.
    // Neighbouring bytes differ, so data shifted by one byte does not compare equal.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<BYTE>(i * 7 + 1);
    // Blocks 62 and 63 are the last two of the image, so this transfer ends exactly at its limit.
    const Outcome written = Send(h, Transfer10(kWrite10, 62, 2), SCSI_IOCTL_DATA_OUT, out.data(), 1024);
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.request.sptd.ScsiStatus, 0);

    std::vector<BYTE> in(1024);
    const Outcome read = Send(h, Transfer10(kRead10, 62, 2), SCSI_IOCTL_DATA_IN, in.data(), 1024);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(in, out);

    // One block past the end is refused by the device, not written into a longer file.
    const Outcome past = Send(h, Transfer10(kWrite10, 63, 2), SCSI_IOCTL_DATA_OUT, out.data(), 1024);
    // A refusal by the device is still a completed request: the call succeeds, and the failure is
    // found in the SCSI status and the sense data.
    ASSERT_TRUE(past.ok);
    // Block 63 exists and block 64 does not. Status 2 is CHECK CONDITION, sense key 5 is ILLEGAL
    // REQUEST and code 0x21 is a block address out of range.
    EXPECT_EQ(past.request.sptd.ScsiStatus, 2);
    EXPECT_EQ(past.SenseKey(), 0x05);
    EXPECT_EQ(past.Asc(), 0x21);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(image.Wide())), 64u * 512);
    const std::vector<char> onDisk = image.Bytes(62 * 512, 1024);
    // Plain char may be signed, so a byte such as 0xFF would compare as -1 against 255 without the
    // cast.
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), out.begin(), [](char a, BYTE b) { return static_cast<BYTE>(a) == b; }));
}

// A write that the system fails on its k-th WriteFile ends in CHECK CONDITION with a medium error
// naming the first block not written; the blocks before it are on the image, none after it.
TEST(Win32Files, WriteFailureSweepReportsTheFirstBlockNotWritten)
{
    // The write covers blocks 4 to 11 of the 16. Failing calls 1 to 8 in turn hits each block
    // once, and round 9 finds no call left to fail.
    ImageFile image(16);
    const std::size_t handlesBefore = platform::OpenHandleCount();
    std::vector<BYTE> data(8 * 512, 0xA5);
    bool reachedEnd = false;
    // The bound of 16 only stops a sweep that would not end by itself; the check on reachedEnd
    // after the loop tells the two endings apart.
    for (unsigned k = 1; !reachedEnd && k < 16; ++k) {
        HANDLE h = OpenForWriting(image.Wide());
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Taken before the entry is replaced in this round. If it held the wrapper below, that
        // wrapper would call itself without end.
        std::uint32_t (*const real)(void*, const void*, std::uint32_t, std::uint64_t, std::uint32_t*) =
            platform::win32::Win32().writeAt;
        // One block per WriteFile, so that the k-th call is the k-th block.
        static std::uint32_t (*s_real)(void*, const void*, std::uint32_t, std::uint64_t, std::uint32_t*);
        // The table holds plain function pointers, and only a lambda without captures converts to
        // one. The lambda therefore reaches the real call through a static variable.
        s_real = real;
        ScopedWin32Call blockwise(&Win32CallTable::writeAt,
                                  [](void* f, const void* b, std::uint32_t n, std::uint64_t o, std::uint32_t* d) {
                                      // Cutting the count to 512 makes a short write, reported
                                      // through d; the caller has to come back for the rest at the
                                      // next offset.
                                      return s_real(f, b, n < 512 ? n : 512, o, d);
                                  });
        // Set after the blockwise wrapper, so it sits in front of it and counts the calls as the
        // translator makes them. In the other order the wrapper would hide the injected failure.
        Win32CallFault<&Win32CallTable::writeAt> fault(k, kError_WriteFault);
        const Outcome outcome = Send(h, Transfer10(kWrite10, 4, 8), SCSI_IOCTL_DATA_OUT, data.data(), 8 * 512);
        ASSERT_TRUE(outcome.ok);
        // Fewer than k calls means that the fault never fired. With eight blocks this first
        // happens at k = 9, and the write must then have succeeded.
        if (fault.Calls() < k) {
            reachedEnd = true;  // every block went out before the k-th call
            EXPECT_EQ(outcome.request.sptd.ScsiStatus, 0);
        } else {
            EXPECT_EQ(outcome.request.sptd.ScsiStatus, 2) << "k=" << k;
            EXPECT_EQ(outcome.SenseKey(), 0x03) << "k=" << k;  // MEDIUM ERROR
            // In fixed-format sense data INFORMATION is bytes 3 to 6, high byte first, so byte 6
            // is enough for small addresses. For k = 3 blocks 4 and 5 are written, the field holds
            // 6 and the transfer length is 1024.
            EXPECT_EQ(outcome.request.sense[6], 4 + (k - 1)) << "INFORMATION: the first block not written";
            EXPECT_EQ(outcome.request.sptd.DataTransferLength, (k - 1) * 512);
            EXPECT_EQ(fault.Calls(), k) << "nothing is written after the failure";
        }
        CloseHandle(h);
    }
    EXPECT_TRUE(reachedEnd);
    EXPECT_EQ(platform::OpenHandleCount(), handlesBefore);
}

// A fake disk behind \\.\F: that records the control requests it receives.
struct FakeVolume {
    // All state is static because the call table takes functions without a context argument. It
    // outlives a test, so SetUp has to reset what the next one relies on.
    static inline std::vector<std::uint32_t> controls;
    static inline bool fixedDisk = false;
    static inline std::uint32_t lockError = 0;
    static inline std::u16string openedPath;
    static inline int closed = 0;

    // An arbitrary value that is only compared, never followed as a pointer.
    static void* Handle() { return reinterpret_cast<void*>(std::uintptr_t{0x7700}); }
    static std::uint32_t Create(const char16_t* path, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, void** h)
    {
        openedPath = path;
        *h = Handle();
        return 0;
    }
    // Counts only closes of the fake handle. Any other handle gets 6, the Win32 code for an
    // invalid handle.
    static std::uint32_t Close(void* h) { return h == Handle() ? (++closed, 0u) : 6u; }
    static std::uint32_t Facts(void*, platform::win32::HandleFacts* facts)
    {
        *facts = {};
        facts->storageDevice = true;
        facts->deviceType = 7;
        // Disk number 3 is what the system disk number is compared with: systemDisk = 3 turns the
        // card into the system's own disk, while the default 0 keeps them apart.
        facts->deviceNumber = 3;
        return 0;
    }
    static std::uint32_t Storage(void*, platform::win32::StorageFacts* facts)
    {
        *facts = {};
        facts->removableMedia = !fixedDisk;
        facts->busType = fixedDisk ? 11 : platform::kBusUsb;  // 11: SATA
        return 0;
    }
    static std::uint32_t Control(void*, std::uint32_t code, void*, std::uint32_t, void*, std::uint32_t, std::uint32_t* n)
    {
        // Recorded before the answer is chosen, so a lock that fails still appears in the list.
        // Codes other than the lock succeed.
        controls.push_back(code);
        *n = 0;
        return code == platform::kFsctlLockVolume ? lockError : 0;
    }
    static std::uint32_t Flush(void*) { return 0; }
    static inline std::uint32_t systemDisk = 0;
    static std::uint32_t SystemDisk(std::uint32_t* number)
    {
        *number = systemDisk;
        return 0;
    }
};

// The members replace the table entries while the fixture is constructed, before SetUp registers
// the resolver and before the test body runs. A volume handle must be closed inside the test,
// while the fake close is still in place.
class Win32Volumes : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeVolume::controls.clear();
        FakeVolume::fixedDisk = false;
        FakeVolume::lockError = 0;
        FakeVolume::closed = 0;
        FakeVolume::systemDisk = 0;
        platform::RegisterVolumeResolver();
    }
    HANDLE OpenVolume()
    {
        return CreateFileW(u"\\\\.\\F:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
    ScopedWin32Call<decltype(Win32CallTable::createFile)> m_create{&Win32CallTable::createFile, &FakeVolume::Create};
    ScopedWin32Call<decltype(Win32CallTable::closeHandle)> m_close{&Win32CallTable::closeHandle, &FakeVolume::Close};
    ScopedWin32Call<decltype(Win32CallTable::handleFacts)> m_facts{&Win32CallTable::handleFacts, &FakeVolume::Facts};
    ScopedWin32Call<decltype(Win32CallTable::storageFacts)> m_storage{&Win32CallTable::storageFacts, &FakeVolume::Storage};
    ScopedWin32Call<decltype(Win32CallTable::deviceIoControl)> m_control{&Win32CallTable::deviceIoControl,
                                                                          &FakeVolume::Control};
    ScopedWin32Call<decltype(Win32CallTable::flushFile)> m_flush{&Win32CallTable::flushFile, &FakeVolume::Flush};
    ScopedWin32Call<decltype(Win32CallTable::systemDiskNumber)> m_system{&Win32CallTable::systemDiskNumber,
                                                                          &FakeVolume::SystemDisk};
    // The faked system has no volume but the card's.
    ScopedWin32Call<decltype(Win32CallTable::logicalDrives)> m_drives{&Win32CallTable::logicalDrives,
                                                                       [](std::uint32_t* mask) {
                                                                           *mask = 1u << ('F' - 'A');
                                                                           // The mask above has bit 5 set, 0x20, since bit 0
                                                                           // stands for A. The u suffix matters: a plain 0
                                                                           // would make the lambda return int, and it would no
                                                                           // longer convert to the table's function type.
                                                                           return 0u;
                                                                       }};
};

// Locked and dismounted before anything is written; the new table read at the job's dismount; unlocked at close.
TEST_F(Win32Volumes, CardVolumeIsLockedDismountedThenUpdatedAndUnlocked)
{
    HANDLE volume = OpenVolume();
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(FakeVolume::openedPath, u"\\\\.\\F:");
    // Both requests were made by the open itself, before the caller has sent anything.
    EXPECT_EQ(FakeVolume::controls, (std::vector<std::uint32_t>{platform::kFsctlLockVolume, platform::kFsctlDismountVolume}));
    DWORD returned = 0;
    // The volume is already dismounted, so this request adds no second dismount to the list; the
    // properties update appears in its place.
    ASSERT_TRUE(DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    ASSERT_TRUE(CloseHandle(volume));
    EXPECT_EQ(FakeVolume::controls,
              (std::vector<std::uint32_t>{platform::kFsctlLockVolume, platform::kFsctlDismountVolume,
                                          platform::kIoctlDiskUpdateProperties, platform::kFsctlUnlockVolume}));
    EXPECT_EQ(FakeVolume::closed, 1);
}

TEST_F(Win32Volumes, RefusalsSayWhyAndTouchNothing)
{
    struct Case {
        const char* name;
        bool fixedDisk;
        std::uint32_t systemDisk;
        std::uint32_t lockError;
        // A part of the expected refusal text. The error code is the same for each row, so only
        // this text tells the cases apart.
        const char* reason;
        // The requests expected up to the refusal. The first two rows are refused before a lock is
        // tried; in the third the lock is sent and fails.
        std::vector<std::uint32_t> controls;
    };
    // The fake card is disk 3.
    const Case cases[] = {
        {"fixed disk", true, 0, 0, "not a memory card", {}},
        {"system started from the card", false, 3, 0, "holds the running system", {}},
        {"volume in use", false, 0, ERROR_ACCESS_DENIED, "in use by another program", {platform::kFsctlLockVolume}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test and not per row, so each row clears the records and sets all
        // three switches itself.
        FakeVolume::controls.clear();
        FakeVolume::closed = 0;
        FakeVolume::fixedDisk = c.fixedDisk;
        FakeVolume::systemDisk = c.systemDisk;
        FakeVolume::lockError = c.lockError;
        EXPECT_EQ(OpenVolume(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_NE(platform::LastRefusalReason().find(c.reason), std::string::npos) << platform::LastRefusalReason();
        EXPECT_EQ(FakeVolume::controls, c.controls) << "no dismount after a refusal";
        EXPECT_EQ(FakeVolume::closed, 1) << "the volume handle is closed again";
    }
    // The device itself is refused for writing the same way.
    FakeVolume::fixedDisk = true;
    HANDLE disk = CreateFileW(u"\\\\.\\PhysicalDrive3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(disk, INVALID_HANDLE_VALUE);
    // The last row of the loop left a different reason, so this text can only come from the
    // refusal just made.
    EXPECT_NE(platform::LastRefusalReason().find("not a memory card"), std::string::npos);
}

TEST(Win32MappedImage, MappedImageReachesItsOwnCardOnly)
{
    ImageFile card(32), other(32, "other.img");
    platform::RegisterVolumeResolver();
    platform::MapDriveLetter(u'G', card.Utf8());
    HANDLE volume = CreateFileW(u"\\\\.\\G:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE same = OpenForWriting(card.Wide());
    HANDLE different = OpenForWriting(other.Wide());
    ASSERT_NE(same, INVALID_HANDLE_VALUE);
    ASSERT_NE(different, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(platform::HandlesReachSameCard(volume, same));
    EXPECT_FALSE(platform::HandlesReachSameCard(volume, different));
    // The last error belongs to the failed comparison directly above; another Win32 call in
    // between could overwrite it.
    EXPECT_EQ(GetLastError(), ERROR_MEDIA_CHANGED);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    for (HANDLE h : {volume, same, different}) EXPECT_TRUE(CloseHandle(h));
    platform::MapDriveLetter(u'G', "");
}

TEST(Win32CodePages, ConversionsOfTheSystem)
{
    struct Case {
        UINT codePage;
        std::u16string text;
        std::string bytes;
        bool usedDefault;
    };
    // Code page 936 takes two bytes for each of its two characters. Code page 437 lacks the
    // character in its row, so a question mark stands in and the flag is set. In 1252 the euro
    // sign is the single byte 0x80.
    const Case cases[] = {
        {1252, u"Caf\u00e9", "Caf\xe9", false},
        {936, u"\u4e2d\u6587", "\xd6\xd0\xce\xc4", false},
        {437, u"\u4e2d", "?", true},
        {1252, u"A\u20ac", "A\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        const int units = static_cast<int>(c.text.size());
        // With no output buffer the call only returns the size needed. The length is passed
        // explicitly, so no terminating null is counted: four characters in 1252 give 4.
        EXPECT_EQ(WideCharToMultiByte(c.codePage, 0, c.text.c_str(), units, nullptr, 0, nullptr, nullptr),
                  static_cast<int>(c.bytes.size()));
        char out[16] = {};
        BOOL used = FALSE;
        const int n = WideCharToMultiByte(c.codePage, 0, c.text.c_str(), units, out, sizeof out, nullptr, &used);
        EXPECT_EQ(std::string(out, n > 0 ? n : 0), c.bytes);
        EXPECT_EQ(used != FALSE, c.usedDefault);
        WCHAR back[16] = {};
        // A replaced character cannot be converted back, so only rows without a default take the
        // return trip.
        if (!c.usedDefault) {
            const int m = MultiByteToWideChar(c.codePage, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), back, 16);
            EXPECT_EQ(std::u16string(back, m > 0 ? m : 0), c.text);
        }
    }
    char small[2];
    // Four bytes are needed and two are offered: the call returns 0 instead of a shortened text.
    EXPECT_EQ(WideCharToMultiByte(936, 0, u"\u4e2d\u6587", 2, small, sizeof small, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    WCHAR wide[4];
    // The byte 0xFF occurs nowhere in valid UTF-8, and the flag asks for an error instead of a
    // replacement character.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xff", 1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(Win32CallTableTest, FaultInjectorFailsOnlyTheKthCallAndRestoresTheEntry)
{
    const auto before = platform::win32::Win32().codePages;
    {
        // The inner block ends the life of the injector, so the comparison after it sees the table
        // as it was before.
        Win32CallFault<&Win32CallTable::codePages> fault(2, ERROR_NOT_SUPPORTED);
        std::uint32_t a = 0, o = 0;
        EXPECT_EQ(platform::win32::Win32().codePages(&a, &o), 0u);
        EXPECT_EQ(platform::win32::Win32().codePages(&a, &o), ERROR_NOT_SUPPORTED);
        EXPECT_EQ(platform::win32::Win32().codePages(&a, &o), 0u);
        // The failed call counts too: one before it, the failure itself and one after it make 3.
        EXPECT_EQ(fault.Calls(), 3u);
    }
    EXPECT_EQ(platform::win32::Win32().codePages, before);
    EXPECT_EQ(platform::win32::kWin32CallNames[0], "createFile");
}

}  // namespace
