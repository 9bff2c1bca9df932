// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows media policy and the system's own drive letters under Wine, on disks and volumes faked
// through the Win32 call table: the other volumes of a card's disk, a system that keeps no storage
// properties, a system without a partition cache, the card behind a letter without the service, and
// the UI language the system names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <map>
#include <string>
#include <vector>

#include "Win32Calls.h"
#include "WindowsFiles.h"
#include "platform/CString.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/Locale.h"
#include "platform/ScsiPassThrough.h"
#include "platform/SystemDrives.h"
#include "platform/Volumes.h"

namespace {

using platform::win32::ScopedWin32Call;
using platform::win32::Win32CallTable;

constexpr std::uint32_t kNotSupported = 50;  // ERROR_NOT_SUPPORTED

// The volumes of a faked system, by drive letter: which disk each is on and what it answers. Every
// handle is the letter's own value; every control request is recorded with the letter it went to.
struct FakeSystem {
    struct Volume {
        std::uint32_t disk = 0;
        bool directory = false;      // a folder of the host (Wine's Z:), not a disk's volume
        bool mounted = false;
        std::uint32_t lockError = 0;
        std::uint32_t openError = 0;  // opening it for reading and writing
    };
    static inline std::map<char16_t, Volume> volumes;
    static inline std::vector<std::string> log;  // "F:lock", "G:unlock", "G:close", ...
    static inline std::uint32_t storageError = 0;
    static inline bool removable = true;         // what INQUIRY and the storage properties say
    static inline bool inquiryAnswers = true;
    static inline std::uint32_t updateError = 0;
    static inline std::uint32_t lastBlock = 131071, blockLength = 512;
    static inline bool writeProtected = false, capacityAnswers = true;

    static void Reset()
    {
        volumes.clear();
        log.clear();
        storageError = 0;
        removable = true;
        inquiryAnswers = true;
        updateError = 0;
        lastBlock = 131071;
        blockLength = 512;
        writeProtected = false;
        capacityAnswers = true;
    }
    static void* HandleOf(char16_t letter) { return reinterpret_cast<void*>(std::uintptr_t{0x8000} + letter); }
    static char16_t LetterOf(void* h) { return static_cast<char16_t>(reinterpret_cast<std::uintptr_t>(h) - 0x8000); }
    static std::string Name(void* h) { return std::string(1, static_cast<char>(LetterOf(h))) + ":"; }

    static std::uint32_t Create(const char16_t* path, std::uint32_t access, std::uint32_t, std::uint32_t, std::uint32_t,
                                void** h)
    {
        const std::u16string p(path);
        if (p.size() != 6 || p.compare(0, 4, u"\\\\.\\") != 0) return 2;
        const auto it = volumes.find(p[4]);
        if (it == volumes.end()) return 2;
        if ((access & GENERIC_WRITE) && it->second.openError) return it->second.openError;
        *h = HandleOf(p[4]);
        return 0;
    }
    static std::uint32_t Close(void* h)
    {
        log.push_back(Name(h) + "close");
        return 0;
    }
    static std::uint32_t Facts(void* h, platform::win32::HandleFacts* facts)
    {
        *facts = {};
        const Volume& v = volumes.at(LetterOf(h));
        facts->diskFile = v.directory;
        facts->directory = v.directory;
        facts->storageDevice = true;
        facts->deviceType = 7;
        facts->deviceNumber = v.disk;
        return 0;
    }
    static std::uint32_t Storage(void*, platform::win32::StorageFacts* facts)
    {
        *facts = {};
        facts->removableMedia = removable;
        facts->busType = platform::kBusUsb;
        return storageError;
    }
    static std::uint32_t SystemDisk(std::uint32_t* number)
    {
        *number = 0;
        return 0;
    }
    static std::uint32_t Drives(std::uint32_t* mask)
    {
        *mask = 0;
        for (const auto& [letter, v] : volumes) *mask |= 1u << (letter - u'A');
        return 0;
    }
    static std::uint32_t Mounted(const char16_t* root, bool* mounted)
    {
        *mounted = volumes.at(root[0]).mounted;
        return 0;
    }
    // Block commands answer from the fields above; lock, dismount, update and unlock are logged.
    static std::uint32_t Control(void* h, std::uint32_t code, void* in, std::uint32_t, void*, std::uint32_t,
                                 std::uint32_t* n)
    {
        *n = 0;
        if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
            auto* request = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
            auto* data = static_cast<BYTE*>(request->DataBuffer);
            std::memset(data, 0, request->DataTransferLength);
            log.push_back(Name(h) + "scsi");
            switch (request->Cdb[0]) {
            case 0x12:  // INQUIRY
                if (!inquiryAnswers) return 1;
                data[1] = removable ? 0x80 : 0;
                return 0;
            case 0x25:  // READ CAPACITY(10)
                if (!capacityAnswers) {
                    request->ScsiStatus = 2;
                    return 0;
                }
                for (int i = 0; i < 4; ++i) {
                    data[i] = static_cast<BYTE>(lastBlock >> (24 - 8 * i));
                    data[4 + i] = static_cast<BYTE>(blockLength >> (24 - 8 * i));
                }
                return 0;
            case 0x1A:  // MODE SENSE(6)
                data[0] = 3;
                data[2] = writeProtected ? 0x80 : 0;
                return 0;
            default:
                request->ScsiStatus = 2;
                return 0;
            }
        }
        const char* what = code == platform::kFsctlLockVolume        ? "lock"
                           : code == platform::kFsctlUnlockVolume    ? "unlock"
                           : code == platform::kFsctlDismountVolume  ? "dismount"
                           : code == platform::kIoctlDiskUpdateProperties ? "update"
                                                                     : "other";
        log.push_back(Name(h) + what);
        if (code == platform::kFsctlLockVolume) return volumes.at(LetterOf(h)).lockError;
        if (code == platform::kIoctlDiskUpdateProperties) return updateError;
        return 0;
    }
    static std::uint32_t Flush(void*) { return 0; }
};

class FakedSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeSystem::Reset();
        platform::RegisterVolumeResolver();
    }
    static HANDLE OpenVolume(const char16_t* path)
    {
        return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
    ScopedWin32Call<decltype(Win32CallTable::createFile)> m_create{&Win32CallTable::createFile, &FakeSystem::Create};
    ScopedWin32Call<decltype(Win32CallTable::closeHandle)> m_close{&Win32CallTable::closeHandle, &FakeSystem::Close};
    ScopedWin32Call<decltype(Win32CallTable::handleFacts)> m_facts{&Win32CallTable::handleFacts, &FakeSystem::Facts};
    ScopedWin32Call<decltype(Win32CallTable::storageFacts)> m_storage{&Win32CallTable::storageFacts,
                                                                       &FakeSystem::Storage};
    ScopedWin32Call<decltype(Win32CallTable::systemDiskNumber)> m_system{&Win32CallTable::systemDiskNumber,
                                                                          &FakeSystem::SystemDisk};
    ScopedWin32Call<decltype(Win32CallTable::logicalDrives)> m_drives{&Win32CallTable::logicalDrives,
                                                                       &FakeSystem::Drives};
    ScopedWin32Call<decltype(Win32CallTable::volumeMounted)> m_mounted{&Win32CallTable::volumeMounted,
                                                                        &FakeSystem::Mounted};
    ScopedWin32Call<decltype(Win32CallTable::deviceIoControl)> m_control{&Win32CallTable::deviceIoControl,
                                                                          &FakeSystem::Control};
    ScopedWin32Call<decltype(Win32CallTable::flushFile)> m_flush{&Win32CallTable::flushFile, &FakeSystem::Flush};
};

using Log = std::vector<std::string>;

// The card is F: on disk 3. Volumes of other disks, and a folder of the host that answers with the
// card's disk number (as Wine's Z: does), are no concern of the card's.
TEST_F(FakedSystem, OtherVolumesOfTheCardsDiskAreRefusedOrLockedWithIt)
{
    struct Case {
        const char* name;
        FakeSystem::Volume second;  // G:
        bool opens;
        Log log;  // from the card's lock on
    };
    const Case cases[] = {
        {"a mounted second volume", {3, false, true, 0, 0}, false,
         {"F:lock", "F:dismount", "G:close", "F:unlock", "F:close"}},
        {"a second volume in use", {3, false, false, 32, 0}, false,
         {"F:lock", "F:dismount", "G:close", "G:lock", "G:close", "F:unlock", "F:close"}},
        {"a second volume that cannot be opened", {3, false, false, 0, 5}, false,
         {"F:lock", "F:dismount", "G:close", "F:unlock", "F:close"}},
        {"a raw second volume", {3, false, false, 0, 0}, true, {"F:lock", "F:dismount", "G:close", "G:lock"}},
        {"a mounted volume of another disk", {5, false, true, 0, 0}, true, {"F:lock", "F:dismount", "G:close"}},
        {"a host folder with the card's number", {3, true, true, 0, 0}, true, {"F:lock", "F:dismount", "G:close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem::Reset();
        FakeSystem::volumes = {{u'C', {0, false, true, 0, 0}}, {u'F', {3}}, {u'G', c.second}};
        HANDLE volume = OpenVolume(u"\\\\.\\F:");
        ASSERT_EQ(volume != INVALID_HANDLE_VALUE, c.opens) << platform::LastRefusalReason();
        // C: is asked which disk it is on, and closed again, before anything of the card's disk.
        Log log = FakeSystem::log;
        std::erase(log, std::string("C:close"));
        EXPECT_EQ(log, c.log);
        if (!c.opens) {
            const platform::Refusal refusal = platform::LastRefusal();
            EXPECT_EQ(refusal.kind, platform::RefusalKind::OtherVolumeInUse);
            EXPECT_EQ(refusal.subject, "G:");
            EXPECT_NE(refusal.text.find("G:"), std::string::npos) << refusal.text;
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
            continue;
        }
        FakeSystem::log.clear();
        ASSERT_TRUE(CloseHandle(volume));
        Log expected = {"F:unlock"};
        if (std::string(c.name) == "a raw second volume") expected = {"F:unlock", "G:unlock", "G:close"};
        expected.push_back("F:close");
        EXPECT_EQ(FakeSystem::log, expected) << "what was locked with the card is let go with it";
    }
}

// The kind of each refusal names it to the user in the UI language.
TEST_F(FakedSystem, RefusalsCarryTheirKind)
{
    struct Case {
        const char* name;
        std::uint32_t disk;
        bool removable;
        std::uint32_t lockError;
        platform::RefusalKind kind;
    };
    const Case cases[] = {
        {"fixed disk", 3, false, 0, platform::RefusalKind::NotACard},
        {"the system's disk", 0, true, 0, platform::RefusalKind::SystemDisk},
        {"the card's volume in use", 3, true, ERROR_ACCESS_DENIED, platform::RefusalKind::VolumeInUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem::Reset();
        FakeSystem::removable = c.removable;
        FakeSystem::volumes = {{u'F', {c.disk, false, false, c.lockError, 0}}};
        EXPECT_EQ(OpenVolume(u"\\\\.\\F:"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(platform::LastRefusal().kind, c.kind);
        EXPECT_EQ(std::count(FakeSystem::log.begin(), FakeSystem::log.end(), "F:dismount"), 0);
    }
}

// Wine keeps no storage properties for a disk it knows only as a Linux device: the device's own
// INQUIRY decides, and anything but an answer naming a removable medium is refused.
TEST_F(FakedSystem, WithoutStoragePropertiesTheDevicesInquiryDecides)
{
    struct Case {
        const char* name;
        std::uint32_t storageError;
        bool inquiryAnswers;
        bool removable;
        bool writable;
        bool inquired;
    };
    const Case cases[] = {
        {"removable medium", kNotSupported, true, true, true, true},
        {"fixed medium", kNotSupported, true, false, false, true},
        {"no answer", kNotSupported, false, true, false, true},
        {"invalid function, removable", 1, true, true, true, true},
        {"another failure: the device is not asked", ERROR_ACCESS_DENIED, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem::Reset();
        FakeSystem::volumes = {{u'F', {3}}};
        FakeSystem::storageError = c.storageError;
        FakeSystem::inquiryAnswers = c.inquiryAnswers;
        FakeSystem::removable = c.removable;
        std::string reason;
        platform::RefusalKind kind = platform::RefusalKind::Other;
        EXPECT_EQ(platform::IsWritableCard(FakeSystem::HandleOf(u'F'), reason, &kind), c.writable) << reason;
        EXPECT_EQ(std::count(FakeSystem::log.begin(), FakeSystem::log.end(), "F:scsi"), c.inquired ? 1 : 0);
        if (!c.writable) {
            EXPECT_FALSE(reason.empty());
        }
        if (c.name == std::string("fixed medium")) {
            EXPECT_EQ(kind, platform::RefusalKind::NotACard);
        }
    }
}

// The job's dismount asks the system to read the new partition table; a system that keeps none of
// its own (Wine answers ERROR_NOT_SUPPORTED) has nothing to re-read, any other failure is reported.
TEST_F(FakedSystem, DismountToleratesOnlyASystemWithoutAPartitionCache)
{
    const std::pair<std::uint32_t, bool> cases[] = {{0, true}, {kNotSupported, true}, {1, true}, {31, false}};
    for (const auto& [error, ok] : cases) {
        SCOPED_TRACE(error);
        FakeSystem::Reset();
        FakeSystem::volumes = {{u'F', {3}}};
        FakeSystem::updateError = error;
        HANDLE volume = OpenVolume(u"\\\\.\\F:");
        ASSERT_NE(volume, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        EXPECT_EQ(DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE,
                  ok);
        if (!ok) {
            EXPECT_EQ(GetLastError(), 31u);
        }
        CloseHandle(volume);
    }
}

// Without the card-reader service, a letter of the system's own names a card when its volume is a
// disk's that answers READ CAPACITY; the disk becomes the device path.
TEST_F(FakedSystem, SystemDriveLetterGivesTheCardItsDiskSizeAndLock)
{
    FakeSystem::volumes = {{u'E', {4}}, {u'Z', {1, true}}};
    platform::SystemDriveCard card;
    ASSERT_TRUE(platform::FindSystemDriveCard(u'e', card));
    EXPECT_EQ(card.devicePath, "\\\\.\\PhysicalDrive4");
    EXPECT_EQ(card.sectors, 131072u);
    EXPECT_EQ(card.blockLength, 512u);
    EXPECT_FALSE(card.writeProtected);
    EXPECT_TRUE(card.refusal.empty()) << card.refusal.text;
    EXPECT_EQ(FakeSystem::log, (Log{"E:scsi", "E:scsi", "E:close"})) << "asked, never locked or written";

    // A fixed disk, and the system's, are found with the media rule's refusal for the front end.
    const std::pair<std::uint32_t, bool> disks[] = {{4, false}, {0, true}};
    for (const auto& [disk, removable] : disks) {
        FakeSystem::Reset();
        FakeSystem::volumes = {{u'E', {disk}}};
        FakeSystem::removable = removable;
        ASSERT_TRUE(platform::FindSystemDriveCard(u'E', card));
        EXPECT_EQ(card.refusal.kind, removable ? platform::RefusalKind::SystemDisk : platform::RefusalKind::NotACard);
        EXPECT_EQ(card.refusal.subject, "\\\\.\\E:");
    }

    FakeSystem::Reset();
    FakeSystem::volumes = {{u'E', {4}}};
    FakeSystem::writeProtected = true;
    FakeSystem::lastBlock = 2047;
    FakeSystem::blockLength = 4096;
    ASSERT_TRUE(platform::FindSystemDriveCard(u'E', card));
    EXPECT_TRUE(card.writeProtected);
    EXPECT_EQ(card.sectors, 2048u * 8);
    EXPECT_EQ(card.blockLength, 4096u);

    // A locked card that cannot be opened for writing is asked through a handle for reading.
    FakeSystem::Reset();
    FakeSystem::volumes = {{u'E', {4, false, false, 0, ERROR_WRITE_PROTECT}}, {u'G', {4, false, false, 0, 5}}};
    ASSERT_TRUE(platform::FindSystemDriveCard(u'E', card));
    EXPECT_TRUE(card.writeProtected);
    EXPECT_EQ(card.sectors, 131072u);
    EXPECT_FALSE(platform::FindSystemDriveCard(u'G', card)) << "access denied is no lock switch";

    FakeSystem::Reset();
    FakeSystem::volumes = {{u'E', {4}}, {u'Z', {1, true}}};
    FakeSystem::capacityAnswers = false;
    EXPECT_FALSE(platform::FindSystemDriveCard(u'E', card)) << "no size, no card";
    EXPECT_FALSE(platform::FindSystemDriveCard(u'Z', card)) << "a folder is no card";
    EXPECT_FALSE(platform::FindSystemDriveCard(u'Q', card)) << "no such letter";
    EXPECT_EQ(std::count(FakeSystem::log.begin(), FakeSystem::log.end(), "E:close") +
                  std::count(FakeSystem::log.begin(), FakeSystem::log.end(), "Z:close"),
              2) << "every volume opened is closed again";
}

// The Chinese texts are Simplified Chinese: the UI languages written that way choose them.
TEST(Win32UiLanguage, SimplifiedChineseChoosesTheChineseTexts)
{
    static std::uint16_t s_language;
    static std::uint32_t s_error;
    ScopedWin32Call<decltype(Win32CallTable::uiLanguage)> language{
        &Win32CallTable::uiLanguage, [](std::uint16_t* id) {
            *id = s_language;
            return s_error;
        }};
    const struct {
        std::uint16_t id;
        std::uint32_t error;
        bool chinese;
    } cases[] = {
        {0x0804, 0, true},  {0x1004, 0, true},  {0x0004, 0, true},   {0x7804, 0, true},   {0x0404, 0, false},
        {0x0C04, 0, false}, {0x0409, 0, false}, {0x0411, 0, false},  {0x0804, 1, false},
    };
    for (const auto& c : cases) {
        s_language = c.id;
        s_error = c.error;
        EXPECT_EQ(platform::UiLanguageIsChinese(), c.chinese) << std::hex << c.id;
    }
}

}  // namespace
