// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's drive letters and the disks behind them, asked through the Win32 call table.
//
// Each volume is opened with no access at all: enough for the storage queries, and it neither
// spins a disk up nor keeps another program from locking the volume.
#include "platform/Drives.h"

#include <cstddef>
#include <string>

#include "../Win32Calls.h"

namespace platform {
namespace {

constexpr std::uint32_t kIoctlDiskIsWritable = 0x00070024u;  // IOCTL_DISK_BASE, function 9
// IOCTL_DISK_GET_DRIVE_GEOMETRY_EX (function 0x28, any access, unlike the length query, which needs
// read access): on a volume it answers for the whole disk, the card. DiskSize follows the 24-byte
// DISK_GEOMETRY.
constexpr std::uint32_t kIoctlDiskGetDriveGeometryEx = 0x000700A0u;
constexpr std::size_t kDiskSizeOffset = 24;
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
    }
    // An empty slot answers ERROR_NOT_READY: no medium, no size.
    std::uint8_t geometry[64] = {};
    std::uint32_t returned = 0;
    if (win32::Win32().deviceIoControl(handle, kIoctlDiskGetDriveGeometryEx, nullptr, 0, geometry, sizeof geometry,
                                       &returned) == 0 &&
        returned >= kDiskSizeOffset + 8) {
        for (int i = 7; i >= 0; --i) facts.bytes = facts.bytes << 8 | geometry[kDiskSizeOffset + static_cast<std::size_t>(i)];
    }
    win32::StorageFacts storage;
    if (win32::Win32().storageFacts(handle, &storage) == 0) {
        facts.propertiesKnown = true;
        facts.removableMedia = storage.removableMedia;
        facts.busType = storage.busType;
        facts.vendor = storage.vendor;
        facts.product = storage.product;
    }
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
