// SPDX-License-Identifier: GPL-3.0-or-later
// What the Windows file and volume code shares: the media rule and the system's control codes.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// STORAGE_BUS_TYPE values of the buses card readers sit on.
constexpr std::uint32_t kBusUsb = 7;
constexpr std::uint32_t kBusSd = 12;
constexpr std::uint32_t kBusMmc = 13;

// Control codes (winioctl.h numbering): CTL_CODE(device type, function, method, access).
constexpr std::uint32_t kFsctlLockVolume = 0x00090018u;     // FILE_DEVICE_FILE_SYSTEM, 6
constexpr std::uint32_t kFsctlUnlockVolume = 0x0009001Cu;   // FILE_DEVICE_FILE_SYSTEM, 7
constexpr std::uint32_t kFsctlDismountVolume = 0x00090020u; // FILE_DEVICE_FILE_SYSTEM, 8
constexpr std::uint32_t kIoctlDiskUpdateProperties = 0x00070140u;  // IOCTL_DISK_BASE, 0x50

// True when the disk or volume behind a Win32 handle is a memory card: removable media on a bus
// that card readers use (USB, SD, MMC). Otherwise false with the reason in reason.
bool IsWritableCard(void* handle, std::string& reason);

struct CardIdentity;
// The card a Win32 handle reaches: an image by its volume serial and file index, a disk or a
// volume of one by its device type and number. False when it reaches neither (a folder).
bool IdentifyCardOfSystemHandle(void* handle, CardIdentity& identity);

}  // namespace platform
