// SPDX-License-Identifier: GPL-3.0-or-later
// Drive-letter volumes on Windows: \\.\X: opened with the real call, locked and dismounted before
// the format writes, and the disk asked to read its new partition table when the job dismounts.
//
// A letter mapped in this process (an image file the command line formats) opens that file; there
// is no file system of the system's own on it to lock.
#include "platform/Volumes.h"

#include <memory>
#include <utility>
#include <vector>

#include "Descriptors.h"
#include "WindowsFiles.h"
#include "platform/CString.h"
#include "platform/FileApi.h"
#include "platform/FileObject.h"
#include "platform/SystemCalls.h"
#include "../Win32Calls.h"

namespace platform {
namespace {

HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorNotSupported = 50;

// Unlocks and closes the other volumes of the card's disk that were locked with it.
void ReleaseVolumes(std::vector<void*>& volumes)
{
    std::uint32_t returned = 0;
    for (void* other : volumes) {
        win32::Win32().deviceIoControl(other, kFsctlUnlockVolume, nullptr, 0, nullptr, 0, &returned);
        win32::Win32().closeHandle(other);
    }
    volumes.clear();
}

class VolumeObject final : public FileObject {
public:
    VolumeObject(int fd, bool locked, std::vector<void*> others = {})
        : m_fd(fd), m_bLocked(locked), m_others(std::move(others))
    {
    }
    ~VolumeObject() override
    {
        void* handle = HandleOfDescriptor(m_fd);
        std::uint32_t returned = 0;
        if (handle && m_bLocked)
            win32::Win32().deviceIoControl(handle, kFsctlUnlockVolume, nullptr, 0, nullptr, 0, &returned);
        ReleaseVolumes(m_others);
        Sys().close(m_fd);
    }
    VolumeObject(const VolumeObject&) = delete;
    VolumeObject& operator=(const VolumeObject&) = delete;

    int Descriptor() const override { return m_fd; }

    // The job dismounts once the card is written: what was written reaches the card, and the system
    // reads the new partition table (a volume of the system's own was locked and dismounted at open).
    BOOL IoControl(DWORD code, LPVOID, DWORD, LPVOID, DWORD, LPDWORD returned) override
    {
        if (returned) *returned = 0;
        if (code != FSCTL_DISMOUNT_VOLUME) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        void* handle = HandleOfDescriptor(m_fd);
        if (std::uint32_t error = win32::Win32().flushFile(handle)) {
            SetLastError(error);
            return FALSE;
        }
        if (!m_bLocked) return TRUE;  // an image file
        std::uint32_t count = 0;
        // A system that keeps no partition table of its own for the disk (Wine) has nothing to re-read.
        const std::uint32_t error =
            win32::Win32().deviceIoControl(handle, kIoctlDiskUpdateProperties, nullptr, 0, nullptr, 0, &count);
        if (error != 0 && error != kErrorNotSupported && error != kErrorInvalidFunction) {
            SetLastError(error);
            return FALSE;
        }
        return TRUE;
    }

private:
    int m_fd;
    bool m_bLocked;
    std::vector<void*> m_others;  // the disk's other volumes, locked while the card is written
};

void Refuse(const std::u16string& path, const std::string& reason, RefusalKind kind = RefusalKind::Other,
            const std::string& subject = std::string())
{
    const std::string name = Utf16ToUtf8(path);
    SetLastRefusalReason(name + ": " + reason, kind, subject.empty() ? name : subject);
}

HANDLE ResolveVolume(WCHAR driveLetter, DWORD dwDesiredAccess, DWORD, DWORD dwCreationDisposition, DWORD)
{
    if (driveLetter < u'A' || driveLetter > u'Z') return Fail(ERROR_INVALID_NAME);
    if (dwCreationDisposition != OPEN_EXISTING) return Fail(ERROR_ACCESS_DENIED);  // a volume is never created

    std::u16string path = Utf8ToUtf16(MappedPathOf(driveLetter));
    if (path.empty()) path = std::u16string(u"\\\\.\\") + driveLetter + u":";

    void* handle = nullptr;
    const std::uint32_t access = (dwDesiredAccess & GENERIC_WRITE) ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    if (std::uint32_t error = win32::Win32().createFile(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                        OPEN_EXISTING, 0, &handle))
        return Fail(error);
    auto closeOnFailure = [&](DWORD error) {
        win32::Win32().closeHandle(handle);
        return Fail(error);
    };
    win32::HandleFacts facts;
    if (std::uint32_t error = win32::Win32().handleFacts(handle, &facts)) return closeOnFailure(error);
    if (facts.directory) return closeOnFailure(ERROR_ACCESS_DENIED);
    // Another card or file behind the letter than the one the user confirmed: refused before its
    // volume is locked or dismounted.
    CardIdentity expected, now;
    std::string shownPath;
    if (ExpectedCardOf(driveLetter, &expected, &shownPath) &&
        (!IdentifyCardOfSystemHandle(handle, now) || !(now == expected))) {
        SetLastRefusalReason(shownPath + " is no longer the card or file that was confirmed", RefusalKind::Replaced,
                             shownPath);
        return closeOnFailure(ERROR_MEDIA_CHANGED);
    }

    bool locked = false;
    std::vector<void*> others;
    if (!facts.diskFile) {
        std::string reason;
        RefusalKind kind = RefusalKind::Other;
        if (!IsWritableCard(handle, reason, &kind)) {
            Refuse(path, reason, kind);
            return closeOnFailure(ERROR_ACCESS_DENIED);
        }
        // Nothing may write the card's file system while its sectors are replaced: the volume is
        // locked (which fails while any program has a file open on it) and its file system taken down.
        std::uint32_t returned = 0;
        if (std::uint32_t error =
                win32::Win32().deviceIoControl(handle, kFsctlLockVolume, nullptr, 0, nullptr, 0, &returned)) {
            Refuse(path,
                   "the volume is in use by another program and cannot be locked; close the programs and "
                   "windows that show files of the card, and try again",
                   RefusalKind::VolumeInUse);
            return closeOnFailure(error == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION);
        }
        locked = true;
        if (std::uint32_t error =
                win32::Win32().deviceIoControl(handle, kFsctlDismountVolume, nullptr, 0, nullptr, 0, &returned)) {
            win32::Win32().deviceIoControl(handle, kFsctlUnlockVolume, nullptr, 0, nullptr, 0, &returned);
            Refuse(path, "the system did not take the card's file system down");
            return closeOnFailure(error);
        }
        // Nor may another volume of the card's disk (a second partition the system mounted) be in
        // use while its sectors are replaced.
        std::string volume;
        if (!HoldOtherVolumes(handle, driveLetter, others, reason, volume)) {
            win32::Win32().deviceIoControl(handle, kFsctlUnlockVolume, nullptr, 0, nullptr, 0, &returned);
            Refuse(path, reason, RefusalKind::OtherVolumeInUse, volume);
            return closeOnFailure(ERROR_SHARING_VIOLATION);
        }
    }
    const int fd = AdoptHandle(handle);
    if (fd < 0) {
        ReleaseVolumes(others);
        return closeOnFailure(ERROR_TOO_MANY_OPEN_FILES);
    }
    return InsertHandle(std::make_shared<VolumeObject>(fd, locked, std::move(others)));
}

}  // namespace

void RegisterVolumeResolver() { SetVolumePathResolver(&ResolveVolume); }

}  // namespace platform
