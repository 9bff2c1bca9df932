// SPDX-License-Identifier: GPL-3.0-or-later
// The \\.\X: resolver: drive letter -> card, unmounting the card, and the volume handle's dismount.
#include "platform/Volumes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/FileApi.h"
#include "platform/FileObject.h"
#include "platform/Handles.h"
#include "platform/MediaPolicy.h"
#include "platform/PrivateFolder.h"
#include "platform/SystemCalls.h"
#include "platform/SystemRoots.h"
#include "platform/UDisks.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;  // a read-only disk: a card with its lock switch on
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV: return ERROR_FILE_NOT_FOUND;
    case EBUSY: return ERROR_BUSY;
    case ENOMEDIUM: return ERROR_NOT_READY;
    case EIO: return ERROR_IO_DEVICE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_GEN_FAILURE;
    }
}

HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

std::string ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The card behind a drive letter: the device numbers and kernel names of everything of it that could
// be mounted (the disk, its partitions, what is stacked on them; for an image, the loop devices
// over it), and whether the media policy calls it a card.
struct CardDevices {
    DiskDevices devices;
    bool card = false;
};

void Merge(const DiskDevices& from, CardDevices& into)
{
    into.devices.names.insert(from.names.begin(), from.names.end());
    into.devices.numbers.insert(from.numbers.begin(), from.numbers.end());
}

// Loop devices whose backing file is `image`: a mounted image is mounted through one of them.
void AddLoopDevicesOf(const std::string& image, CardDevices& card)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Roots().sys + "/block", ec)) {
        if (entry.path().filename().string().rfind("loop", 0) != 0) continue;
        // losetup records the path it was given; compare canonical forms.
        if (fs::weakly_canonical(ReadLine((entry.path() / "loop" / "backing_file").string()), ec).string() != image)
            continue;
        Merge(DevicesOfDisk(fs::canonical(entry.path(), ec)), card);
    }
    card.card = true;  // an image file is always a virtual card
}

// Mounts of the card, in the order of the mount table (later mounts lie on top of earlier ones).
// False when the table cannot be read.
bool MountsOf(const CardDevices& card, std::vector<MountEntry>& mounts)
{
    mounts.clear();
    std::vector<MountEntry> table;
    if (!ReadMountTable(Roots().proc, table)) return false;
    for (const MountEntry& mount : table)
        if (MountIsOn(mount, card.devices)) mounts.push_back(mount);
    return true;
}

// The kernel name of a block device (sdb1) from its number, as sysfs knows it; empty if unknown.
std::string KernelNameOf(dev_t device)
{
    std::error_code ec;
    const fs::path node = fs::canonical(Roots().sys + "/dev/block/" + std::to_string(major(device)) +
                                            ":" + std::to_string(minor(device)), ec);
    return ec ? std::string() : node.filename().string();
}

// A mount this process may not remove itself (it is not root) goes through udisks2, which asks polkit.
DWORD UnmountOne(const MountEntry& mount)
{
    // Whatever happens below, the mount table read before it no longer holds.
    MountsChanged();
    if (Sys().umount2(mount.target.c_str(), 0) == 0 || errno == EINVAL) return 0;
    const int error = errno;
    if (error != EPERM && error != EACCES) return ErrorFromErrno(error);
    const UDisksResult result = UDisks().unmount(KernelNameOf(mount.device));
    if (result.outcome == UDisksResult::Done) return 0;
    SetLastRefusalReason(mount.target + " cannot be unmounted: " + UDisksRefusal(result, mount.source),
                         UDisksRefusalKind(result, true), mount.target);
    return result.outcome == UDisksResult::Failed ? ERROR_BUSY : ERROR_ACCESS_DENIED;
}

// Unmounts every mount of the card, topmost first, until the mount table holds none. 0 or an error code.
DWORD UnmountCard(const CardDevices& card)
{
    // Each pass removes what the table showed; a mount that was stacked over another shows up again
    // on the next pass. Eight passes are more than any card holds.
    std::vector<MountEntry> mounts;
    for (int pass = 0; pass < 8; ++pass) {
        if (!MountsOf(card, mounts)) return ERROR_ACCESS_DENIED;
        if (mounts.empty()) return 0;
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            if (DWORD error = UnmountOne(*it)) return error;
    }
    return MountsOf(card, mounts) && mounts.empty() ? 0 : ERROR_BUSY;
}

// A folder of symlinks that decide which device gets unmounted and dismounted must belong to this
// user and be writable by nobody else (the fallback lives under the world-writable /tmp).
bool IsPrivateFolder(const std::string& path)
{
    struct stat st {};
    const SystemCalls& calls = Sys();
    if (calls.lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return (st.st_uid == calls.geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

class VolumeObject final : public FileObject {
public:
    // udisksName: the kernel name of the card when udisks2 opened it for this user, else empty.
    VolumeObject(int fd, bool blockDevice, std::string udisksName)
        : m_fd(fd), m_bBlockDevice(blockDevice), m_strUDisksName(std::move(udisksName)) {}
    ~VolumeObject() override { Sys().close(m_fd); }

    int Descriptor() const override { return m_fd; }

    BOOL IoControl(DWORD code, LPVOID, DWORD, LPVOID, DWORD, LPDWORD returned) override
    {
        if (returned) *returned = 0;
        if (code != FSCTL_DISMOUNT_VOLUME) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        const SystemCalls& calls = Sys();
        if (calls.fsync(m_fd) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        if (!m_strUDisksName.empty()) {
            // Without CAP_SYS_ADMIN the two ioctls below fail even on udisks2's descriptor. Dropping
            // the cached pages needs no privilege; the table is re-read by udev when the job's
            // writable descriptor closes, and Rescan makes udisks2 (and with it the desktop) look
            // at once. A refused Rescan changes nothing on the card, so it does not fail the format.
            if (calls.adviseDontNeed(m_fd) != 0) {
                SetLastError(ErrorFromErrno(errno));
                return FALSE;
            }
            UDisks().rescan(m_strUDisksName);
            return TRUE;
        }
        // Commands sent by SG_IO passed the kernel's cache of the device: what it cached before (the
        // old partition table among it) goes, so that the table is read from the card itself.
        if (m_bBlockDevice && calls.dropCache(m_fd) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        // EINVAL: the device cannot hold partitions (a loop device without partition scanning), so
        // there is no table for the kernel to read again.
        if (m_bBlockDevice && calls.rereadPartitions(m_fd) != 0 && errno != EINVAL) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        return TRUE;
    }

private:
    int m_fd;
    bool m_bBlockDevice;
    std::string m_strUDisksName;
};

// The card path behind a letter: mapped in this process, else published by the service. Empty with
// the last error set when there is none that can be trusted.
std::string CardPathOfLetter(WCHAR driveLetter)
{
    std::string link = MappedPathOf(driveLetter);
    if (link.empty()) {
        const std::string folder = DosDevicesFolder();
        const std::string parent = fs::path(folder).parent_path().string();
        if (!IsPrivateFolder(folder) || !IsPrivateFolder(parent)) {
            // No trustworthy drive letters: no drive. A folder that is there but not this user's
            // alone is said as such; one that is missing means no service published any letter.
            for (const std::string& path : {parent, folder}) {
                struct stat st {};
                if (Sys().lstat(path.c_str(), &st) == 0 && !IsPrivateFolder(path)) {
                    SetLastRefusalReason(path + " belongs to another user or may be changed by others",
                                         RefusalKind::ForeignFolder, path);
                    SetLastError(ERROR_ACCESS_DENIED);
                    return {};
                }
            }
            SetLastError(ERROR_FILE_NOT_FOUND);
            return {};
        }
        link = folder + "/" + static_cast<char>(driveLetter - u'A' + 'a') + ":";
    }
    char resolved[PATH_MAX];
    if (!Sys().realpath(link.c_str(), resolved)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    return resolved;
}

// A device behind the letter that no card reader serves (a fixed disk, a terminal, a folder): access
// is refused whoever asks, root included, so the reason is what it is, not a missing permission.
HANDLE RefuseNotACard(const std::string& target)
{
    SetLastRefusalReason(target + " is not a memory card", RefusalKind::NotACard, target);
    return Fail(ERROR_ACCESS_DENIED);
}

HANDLE RefuseReplaced(const std::string& shownPath)
{
    SetLastRefusalReason(shownPath + " is no longer the card or file that was confirmed", RefusalKind::Replaced,
                         shownPath);
    return Fail(ERROR_MEDIA_CHANGED);
}

HANDLE ResolveVolume(WCHAR driveLetter, DWORD dwDesiredAccess, DWORD, DWORD dwCreationDisposition, DWORD)
{
    if (driveLetter < u'A' || driveLetter > u'Z') return Fail(ERROR_INVALID_NAME);
    if (dwCreationDisposition != OPEN_EXISTING) return Fail(ERROR_ACCESS_DENIED);  // a volume is never created

    const std::string target = CardPathOfLetter(driveLetter);
    if (target.empty()) return INVALID_HANDLE_VALUE;

    const SystemCalls& calls = Sys();
    struct stat st {};
    if (calls.stat(target.c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND);
    // The refusals and the unmounting below look at one reading of sysfs, the mount table and the
    // swap areas; the table is read again only to confirm what was unmounted.
    ScopedMediaSnapshot snapshot;
    // Another card or file behind the letter than the one confirmed: refused before its mounts are
    // touched. The descriptor opened below is compared again, for a swap in between.
    CardIdentity expected, now;
    std::string shownPath;
    const bool confirmed = ExpectedCardOf(driveLetter, &expected, &shownPath);
    if (confirmed && (!IdentifyCardPath(target, &now) || !(now == expected))) return RefuseReplaced(shownPath);
    CardDevices card;
    const bool blockDevice = S_ISBLK(st.st_mode);
    if (S_ISREG(st.st_mode)) {
        AddLoopDevicesOf(target, card);
    } else if (blockDevice || S_ISCHR(st.st_mode)) {
        // A SCSI generic node stands for the disk the sd driver made of it; without one it is no card.
        const fs::path disk = DiskDirectoryOf(Roots().sys, st.st_rdev, blockDevice);
        if (disk.empty() && blockDevice) return Fail(ERROR_FILE_NOT_FOUND);
        if (disk.empty()) return RefuseNotACard(target);
        card.card = CardReaderOf(disk) != CardReaderKind::None;
        Merge(DevicesOfDisk(disk), card);
    } else {
        return RefuseNotACard(target);
    }

    if (!card.card) return RefuseNotACard(target);
    if (!SystemUseOf(card.devices, Roots().proc, calls.stat).empty()) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD error = UnmountCard(card)) return Fail(error);

    const int flags = (dwDesiredAccess & GENERIC_WRITE) ? O_RDWR : O_RDONLY;
    int fd = calls.open(target.c_str(), flags | O_CLOEXEC, 0);
    std::string udisksName;
    if (fd < 0 && blockDevice && (errno == EACCES || errno == EPERM)) {
        // The volume handle only flushes and drops the cache at the end, so reading is all it needs
        // from udisks2; the job's own open asks for writing (and for the card to itself).
        udisksName = KernelNameOf(st.st_rdev);
        const UDisksResult result = UDisks().openDevice(udisksName, false, &fd);
        if (result.outcome != UDisksResult::Done) {
            SetLastRefusalReason(target + ": " + UDisksRefusal(result, target), UDisksRefusalKind(result, false),
                                 target);
            return Fail(ERROR_ACCESS_DENIED);
        }
    }
    if (fd < 0 && errno == EROFS && S_ISREG(st.st_mode)) {
        // An image on a read-only file system: no lock switch to slide.
        SetLastRefusalReason(target + ": read-only file system", RefusalKind::ReadOnlyFileSystem, target);
        return Fail(ERROR_WRITE_PROTECT);
    }
    if (fd < 0) return Fail(ErrorFromErrno(errno));
    const HANDLE volume = InsertHandle(std::make_shared<VolumeObject>(fd, blockDevice, udisksName));
    if (confirmed && (!IdentifyCardHandle(volume, &now) || !(now == expected))) {
        CloseHandle(volume);
        return RefuseReplaced(shownPath);
    }
    return volume;
}

}  // namespace

void RegisterVolumeResolver() { SetVolumePathResolver(&ResolveVolume); }

}  // namespace platform
