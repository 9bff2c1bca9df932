// SPDX-License-Identifier: GPL-3.0-or-later
// Which disks may be written on Windows: memory cards only, never the system's disk, and never a
// disk with another volume in use.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "WindowsFiles.h"
#include "platform/MediaSafety.h"
#include "platform/SystemCalls.h"
#include "platform/ScsiPassThrough.h"
#include "../Win32Calls.h"

namespace platform {
namespace {

constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorNotSupported = 50;

// INQUIRY's standard data: byte 0 the peripheral device type (0, a direct-access block device),
// byte 1 bit 7 RMB, the removable medium of card readers, floppies and USB sticks.
bool InquiryRemovable(void* handle, bool& removable)
{
    BYTE data[36] = {};
    const BYTE inquiry[6] = {0x12, 0, 0, 0, sizeof data, 0};
    if (!DeviceDataIn(handle, inquiry, sizeof inquiry, data, sizeof data)) return false;
    removable = (data[0] & 0x1F) == 0 && (data[1] & 0x80) != 0;
    return true;
}

}  // namespace

bool DeviceDataIn(void* handle, const BYTE* cdb, UCHAR cdbLength, BYTE* data, ULONG size)
{
    struct WithSense {
        SCSI_PASS_THROUGH_DIRECT request;
        BYTE sense[32];
    } record{};
    record.request.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    record.request.CdbLength = cdbLength;
    record.request.SenseInfoLength = sizeof record.sense;
    record.request.DataIn = SCSI_IOCTL_DATA_IN;
    record.request.DataTransferLength = size;
    record.request.TimeOutValue = 10;
    record.request.DataBuffer = data;
    record.request.SenseInfoOffset = offsetof(WithSense, sense);
    std::memcpy(record.request.Cdb, cdb, cdbLength);
    std::uint32_t returned = 0;
    return win32::Win32().deviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &record, sizeof record, &record,
                                          sizeof record, &returned) == 0 &&
           record.request.ScsiStatus == 0;
}

bool IsWritableCard(void* handle, std::string& reason, RefusalKind* kind)
{
    RefusalKind ignored;
    if (!kind) kind = &ignored;
    *kind = RefusalKind::Other;
    win32::StorageFacts storage;
    if (const std::uint32_t error = win32::Win32().storageFacts(handle, &storage)) {
        // A system that keeps no storage properties for the disk (Wine, some drivers) leaves the
        // question to the device: a removable medium is a card, a fixed one is not.
        bool removable = false;
        if (error != kErrorNotSupported && error != kErrorInvalidFunction) {
            reason = "the system does not say what kind of disk this is";
            return false;
        }
        if (!InquiryRemovable(handle, removable)) {
            reason = "neither the system nor the device says what kind of disk this is";
            return false;
        }
        if (!removable) {
            *kind = RefusalKind::NotACard;
            reason = "not a memory card (a fixed disk)";
            return false;
        }
    } else {
        const bool cardBus = storage.busType == kBusUsb || storage.busType == kBusSd || storage.busType == kBusMmc;
        if (!storage.removableMedia || !cardBus) {
            *kind = RefusalKind::NotACard;
            reason = "not a memory card (a fixed disk, or a disk on a bus card readers do not use)";
            return false;
        }
    }
    // A system started from removable media (a USB stick, a card) is still the running system.
    win32::HandleFacts facts;
    std::uint32_t systemDisk = 0;
    if (win32::Win32().handleFacts(handle, &facts) == 0 && facts.storageDevice &&
        win32::Win32().systemDiskNumber(&systemDisk) == 0 && facts.deviceNumber == systemDisk) {
        *kind = RefusalKind::SystemDisk;
        reason = "the disk holds the running system";
        return false;
    }
    return true;
}

bool IsWritableCard(void* handle, std::string& reason) { return IsWritableCard(handle, reason, nullptr); }

bool HoldOtherVolumes(void* card, WCHAR ownLetter, std::vector<void*>& held, std::string& reason,
                      std::string& volume)
{
    win32::HandleFacts own;
    std::uint32_t drives = 0;
    if (win32::Win32().handleFacts(card, &own) != 0 || !own.storageDevice) return true;  // not a disk's volume
    if (std::uint32_t error = win32::Win32().logicalDrives(&drives)) {
        reason = "the system does not list its volumes (error " + std::to_string(error) + ")";
        return false;
    }
    auto release = [&] {
        std::uint32_t returned = 0;
        for (void* h : held) {
            win32::Win32().deviceIoControl(h, kFsctlUnlockVolume, nullptr, 0, nullptr, 0, &returned);
            win32::Win32().closeHandle(h);
        }
        held.clear();
    };
    for (int i = 0; i < 26; ++i) {
        const auto letter = static_cast<char16_t>(u'A' + i);
        if (!(drives & (1u << i)) || letter == ownLetter) continue;
        const std::u16string path = std::u16string(u"\\\\.\\") + letter + u":";
        // Asking which disk a volume is on needs no access to its data; a volume that cannot be
        // asked (an empty drive) holds nothing of the card's disk.
        void* query = nullptr;
        if (win32::Win32().createFile(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, &query))
            continue;
        win32::HandleFacts facts;
        const bool sameDisk = win32::Win32().handleFacts(query, &facts) == 0 && facts.storageDevice &&
                              !facts.diskFile && !facts.directory && facts.deviceType == own.deviceType &&
                              facts.deviceNumber == own.deviceNumber;
        win32::Win32().closeHandle(query);
        if (!sameDisk) continue;
        volume = std::string(1, static_cast<char>('A' + i)) + ":";
        const std::u16string root = std::u16string(1, letter) + u":\\";
        bool mounted = false;
        if (win32::Win32().volumeMounted(root.c_str(), &mounted) != 0 || mounted) {
            release();
            reason = "the disk also holds the volume " + volume + ", which is mounted";
            return false;
        }
        // A volume without a file system of the system's is still the disk's: nothing may open it
        // while the card is written.
        void* other = nullptr;
        std::uint32_t returned = 0;
        if (win32::Win32().createFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      OPEN_EXISTING, 0, &other) != 0) {
            release();
            reason = "the disk also holds the volume " + volume + ", which cannot be opened";
            return false;
        }
        if (win32::Win32().deviceIoControl(other, kFsctlLockVolume, nullptr, 0, nullptr, 0, &returned) != 0) {
            win32::Win32().closeHandle(other);
            release();
            reason = "the disk also holds the volume " + volume + ", which is in use and cannot be locked";
            return false;
        }
        held.push_back(other);
    }
    volume.clear();
    return true;
}

BOOL CheckWritableMedia(int fd, std::string& reason)
{
    // A descriptor here is an image file: a card's disk is opened, and judged, only through its
    // drive letter's volume (IsWritableCard above).
    struct stat st {};
    if (Sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return TRUE;
    reason = "not an image file; a card is named by its drive letter";
    return FALSE;
}

}  // namespace platform
