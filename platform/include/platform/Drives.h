// SPDX-License-Identifier: GPL-3.0-or-later
// The drive letters of a Windows machine and what the system says of the disk behind each: where
// the card-reader service finds the card slots there. (Linux finds them in sysfs instead.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// STORAGE_BUS_TYPE values of the storage device properties.
inline constexpr std::uint32_t kBusTypeUsb = 7;
inline constexpr std::uint32_t kBusTypeSd = 12;
inline constexpr std::uint32_t kBusTypeMmc = 13;
// FILE_DEVICE_DISK, the device type IOCTL_STORAGE_GET_DEVICE_NUMBER gives a disk and its volumes.
inline constexpr std::uint32_t kDeviceTypeDisk = 7;

struct DriveFacts {
    char letter = 0;
    // IOCTL_STORAGE_GET_DEVICE_NUMBER answered: which disk the letter's volume is on.
    bool storageDevice = false;
    std::uint32_t deviceType = 0;
    std::uint32_t deviceNumber = 0;
    // IOCTL_STORAGE_QUERY_PROPERTY (StorageDeviceProperty) answered.
    bool propertiesKnown = false;
    bool removableMedia = false;
    std::uint32_t busType = 0;
    std::string vendor;
    std::string product;
    // The medium's size (IOCTL_DISK_GET_LENGTH_INFO); 0 when the slot is empty.
    std::uint64_t bytes = 0;
    // IOCTL_DISK_IS_WRITABLE answered ERROR_WRITE_PROTECT (the card's lock switch).
    bool writeProtected = false;
};

struct DriveListing {
    std::vector<DriveFacts> drives;  // in letter order
    bool systemDiskKnown = false;    // the disk that holds the Windows folder
    std::uint32_t systemDiskNumber = 0;
};

// Every drive letter the system has, each asked without opening it for reading or writing.
DriveListing ListDrives();

}  // namespace platform
