// SPDX-License-Identifier: GPL-3.0-or-later
// What the Windows file and volume code shares: the media rule and the system's control codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileApi.h"
#include "platform/WinTypes.h"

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
// The same, with the kind of refusal that names it to the user (NotACard, SystemDisk, Other).
bool IsWritableCard(void* handle, std::string& reason, RefusalKind* kind);

// Every other volume on the disk of the card's volume handle (ownLetter is the card's own drive
// letter) is opened and locked into held, so that nothing writes it while the card is written. False,
// with nothing held, when one of them is mounted or cannot be locked: reason says why, volume names
// it ("F:").
bool HoldOtherVolumes(void* card, WCHAR ownLetter, std::vector<void*>& held, std::string& reason,
                      std::string& volume);

// A SCSI command that reads size bytes into data, sent through the system's pass-through request on
// a Win32 handle. True when the device answered GOOD.
bool DeviceDataIn(void* handle, const BYTE* cdb, UCHAR cdbLength, BYTE* data, ULONG size);

// How long a built-in slot's SD stack is given to answer each request of an ask or an erase
// (SdSlotErase.h), in milliseconds; past it the request is cancelled and answered with
// ERROR_SEM_TIMEOUT. A test shortens them.
struct SdSlotAnswerTimes {
    std::uint32_t dwCommandMs;        // the channel's hold and release, the commands that name blocks
    std::uint32_t dwErasePerRangeMs;  // the ERASE: this much more per 64 MiB erased
    std::uint32_t dwCancelMs;         // a cancelled request's end
};
SdSlotAnswerTimes& SdSlotAnswerTimesInUse();

struct CardIdentity;
// The card a Win32 handle reaches: an image by its volume serial and file index, a disk or a
// volume of one by its device type and number. False when it reaches neither (a folder).
bool IdentifyCardOfSystemHandle(void* handle, CardIdentity& identity);

}  // namespace platform
