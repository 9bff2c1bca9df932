// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's drive letters and the disks behind them, asked through the Win32 call table.
//
// Each volume is opened with no access at all: enough for the storage queries, and it neither
// spins a disk up nor keeps another program from locking the volume.
#include "platform/Drives.h"

#include <string>

#include "../Win32Calls.h"

namespace platform {
namespace {

constexpr std::uint32_t kIoctlDiskIsWritable = 0x00070024u;  // IOCTL_DISK_BASE, function 9
constexpr std::uint32_t kErrorWriteProtect = 19;            // ERROR_WRITE_PROTECT
constexpr std::uint32_t kShareReadWrite = 0x3;              // FILE_SHARE_READ | FILE_SHARE_WRITE
constexpr std::uint32_t kOpenExisting = 3;

DriveFacts AskDrive(char letter)
{
    DriveFacts facts;
    facts.letter = letter;
    const std::u16string volume = std::u16string(u"\\\\.\\") + static_cast<char16_t>(letter) + u":";
    void* handle = nullptr;
    if (win32::Win32().createFile(volume.c_str(), 0, kShareReadWrite, kOpenExisting, 0, &handle) != 0) return facts;

    win32::HandleFacts device;
    if (win32::Win32().handleFacts(handle, &device) == 0 && device.storageDevice) {
        facts.storageDevice = true;
        facts.deviceType = device.deviceType;
        facts.deviceNumber = device.deviceNumber;
        facts.bytes = device.size;
    }
    win32::StorageFacts storage;
    if (win32::Win32().storageFacts(handle, &storage) == 0) {
        facts.propertiesKnown = true;
        facts.removableMedia = storage.removableMedia;
        facts.busType = storage.busType;
        facts.vendor = storage.vendor;
        facts.product = storage.product;
    }
    std::uint32_t returned = 0;
    facts.writeProtected = facts.bytes > 0 && win32::Win32().deviceIoControl(handle, kIoctlDiskIsWritable, nullptr, 0,
                                                                             nullptr, 0, &returned) == kErrorWriteProtect;
    win32::Win32().closeHandle(handle);
    return facts;
}

}  // namespace

DriveListing ListDrives()
{
    DriveListing listing;
    std::uint32_t number = 0;
    if (win32::Win32().systemDiskNumber(&number) == 0) {
        listing.systemDiskKnown = true;
        listing.systemDiskNumber = number;
    }
    std::uint32_t mask = 0;
    if (win32::Win32().logicalDrives(&mask) != 0) return listing;
    for (int bit = 0; bit < 26; ++bit)
        if (mask & (1u << bit)) listing.drives.push_back(AskDrive(static_cast<char>('A' + bit)));
    return listing;
}

}  // namespace platform
