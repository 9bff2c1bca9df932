// SPDX-License-Identifier: GPL-3.0-or-later
// The service's card slots on Windows, found from what the storage queries of the Win32 call table
// answer: a machine's drive letters faked call by call (Wine's own disks describe no card reader).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "Win32Calls.h"
#include "platform/Drives.h"
#include "server/DriveCardScanner.h"

namespace {

using platform::win32::ScopedWin32Call;
using platform::win32::Win32CallTable;

constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorWriteProtect = 19;
constexpr std::uint32_t kIoctlDiskIsWritable = 0x00070024u;
constexpr std::uint32_t kIoctlDiskGetDriveGeometryEx = 0x000700A0u;
constexpr std::uint32_t kErrorNotReady = 21;

struct FakeDisk {
    std::uint32_t number;
    std::uint64_t bytes;
    std::uint32_t bus;
    bool removable;
    const char* product;
    bool locked;
};

// C: the system disk, E: a USB reader's SD slot with a locked card, F: an empty built-in SD slot,
// G: a USB hard disk, Z: a letter whose volume cannot be opened (a network share).
std::map<char16_t, FakeDisk>& Disks()
{
    static std::map<char16_t, FakeDisk> disks = {
        {u'C', {0, 256ull << 30, 11, false, "SATA SSD", false}},
        {u'E', {1, 7744512ull * 512, 7, true, "USB SD Reader", true}},
        {u'F', {2, 0, 12, true, "", false}},
        {u'G', {3, 1ull << 40, 7, false, "USB HDD", false}},
    };
    return disks;
}

struct Calls {
    int opened = 0;
    int closed = 0;
    std::uint32_t lastAccess = 0xFFFFFFFFu;
    bool systemDiskKnown = true;
};
Calls g_calls;

const FakeDisk& DiskOf(void* handle) { return Disks().at(static_cast<char16_t>(reinterpret_cast<std::uintptr_t>(handle))); }

std::uint32_t FakeLogicalDrives(std::uint32_t* mask)
{
    *mask = 0;
    for (char letter : {'C', 'E', 'F', 'G', 'Z'}) *mask |= 1u << (letter - 'A');
    return 0;
}

std::uint32_t FakeCreateFile(const char16_t* path, std::uint32_t access, std::uint32_t, std::uint32_t, std::uint32_t,
                             void** handle)
{
    const std::u16string name(path);
    if (name.size() != 6 || name.compare(0, 4, u"\\\\.\\") != 0 || name[5] != u':') return kErrorPathNotFound;
    if (!Disks().count(name[4])) return kErrorPathNotFound;
    g_calls.lastAccess = access;
    ++g_calls.opened;
    *handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(name[4]));
    return 0;
}

std::uint32_t FakeCloseHandle(void*)
{
    ++g_calls.closed;
    return 0;
}

std::uint32_t FakeHandleFacts(void* handle, platform::win32::HandleFacts* facts)
{
    *facts = {};
    facts->storageDevice = true;
    facts->deviceType = platform::kDeviceTypeDisk;
    facts->deviceNumber = DiskOf(handle).number;
    return 0;
}

std::uint32_t FakeStorageFacts(void* handle, platform::win32::StorageFacts* facts)
{
    *facts = {};
    facts->busType = DiskOf(handle).bus;
    facts->removableMedia = DiskOf(handle).removable;
    facts->product = DiskOf(handle).product;
    return 0;
}

std::uint32_t FakeDeviceIoControl(void* handle, std::uint32_t code, void*, std::uint32_t, void* out, std::uint32_t outSize,
                                  std::uint32_t* returned)
{
    *returned = 0;
    const FakeDisk& disk = DiskOf(handle);
    if (code == kIoctlDiskIsWritable) return disk.locked ? kErrorWriteProtect : 0;
    if (code != kIoctlDiskGetDriveGeometryEx) return 1;  // ERROR_INVALID_FUNCTION
    if (disk.bytes == 0) return kErrorNotReady;           // an empty slot
    if (outSize < 32) return 122;                         // ERROR_INSUFFICIENT_BUFFER
    // DISK_GEOMETRY_EX: the 24-byte geometry, then the disk's size in bytes.
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::fill(bytes, bytes + 32, std::uint8_t{0});
    for (int i = 0; i < 8; ++i) bytes[24 + i] = static_cast<std::uint8_t>(disk.bytes >> (8 * i));
    *returned = 32;
    return 0;
}

std::uint32_t FakeSystemDiskNumber(std::uint32_t* number)
{
    *number = 0;
    return g_calls.systemDiskKnown ? 0 : kErrorPathNotFound;
}

class DriveDiscovery : public ::testing::Test {
protected:
    void SetUp() override { g_calls = Calls{}; }

    ScopedWin32Call<decltype(Win32CallTable::logicalDrives)> m_drives{&Win32CallTable::logicalDrives, &FakeLogicalDrives};
    ScopedWin32Call<decltype(Win32CallTable::createFile)> m_open{&Win32CallTable::createFile, &FakeCreateFile};
    ScopedWin32Call<decltype(Win32CallTable::closeHandle)> m_close{&Win32CallTable::closeHandle, &FakeCloseHandle};
    ScopedWin32Call<decltype(Win32CallTable::handleFacts)> m_facts{&Win32CallTable::handleFacts, &FakeHandleFacts};
    ScopedWin32Call<decltype(Win32CallTable::storageFacts)> m_storage{&Win32CallTable::storageFacts, &FakeStorageFacts};
    ScopedWin32Call<decltype(Win32CallTable::deviceIoControl)> m_ioctl{&Win32CallTable::deviceIoControl,
                                                                         &FakeDeviceIoControl};
    ScopedWin32Call<decltype(Win32CallTable::systemDiskNumber)> m_system{&Win32CallTable::systemDiskNumber,
                                                                          &FakeSystemDiskNumber};
};

TEST_F(DriveDiscovery, CardSlotsAreTheRemovableUsbAndSdDisks)
{
    const platform::DriveListing listing = platform::ListDrives();
    ASSERT_EQ(listing.drives.size(), 5u);  // every letter is asked, the one that cannot be opened too
    EXPECT_TRUE(listing.systemDiskKnown);
    EXPECT_FALSE(listing.drives[4].storageDevice);  // Z:
    // The volumes were only asked: opened with no access, and each handle closed again.
    EXPECT_EQ(g_calls.lastAccess, 0u);
    EXPECT_EQ(g_calls.opened, 4);
    EXPECT_EQ(g_calls.closed, g_calls.opened);

    pellor::CDriveCardScanner scanner(&platform::ListDrives);
    const std::vector<pellor::CardSlot> slots = scanner.Scan();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].fixedLetter, 'E');
    EXPECT_TRUE(slots[0].present);
    EXPECT_TRUE(slots[0].writeProtected);  // the card's lock switch
    EXPECT_EQ(slots[0].sectors, 7744512u);
    EXPECT_EQ(slots[0].cardType, pellor::kTypeSD);
    EXPECT_EQ(slots[0].devicePath, "\\\\.\\PhysicalDrive1");
    EXPECT_EQ(slots[1].fixedLetter, 'F');
    EXPECT_FALSE(slots[1].present);
    EXPECT_FALSE(slots[1].writeProtected);
}

TEST_F(DriveDiscovery, TheSystemDiskIsNeverASlotEvenWhenRemovable)
{
    // A system started from a USB stick: its disk is removable and on USB, and still not a card.
    Disks()[u'C'] = {0, 64ull << 30, 7, true, "USB Stick", false};
    const std::vector<pellor::CardSlot> slots = pellor::CDriveCardScanner::SlotsOf(platform::ListDrives());
    Disks()[u'C'] = {0, 256ull << 30, 11, false, "SATA SSD", false};
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].fixedLetter, 'E');

    // When the system disk cannot be told, such a disk would count: the listing says it is unknown.
    g_calls.systemDiskKnown = false;
    EXPECT_FALSE(platform::ListDrives().systemDiskKnown);
}

}  // namespace
