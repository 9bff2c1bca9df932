// SPDX-License-Identifier: GPL-3.0-or-later
// CreateFileW and DeviceIoControl: opening files and devices and sending them control requests.
//
// On Linux a path is a file, a block device (/dev/sdX, /dev/mmcblkN, a loop device) or a SCSI generic
// node (/dev/sgN). A handle opened on one remembers, from the moment it is opened, which backend
// serves IOCTL_SCSI_PASS_THROUGH_DIRECT: the kernel's SG_IO pass-through for devices that take it,
// otherwise an in-process SCSI block-command translator over pread/pwrite.
//
// Paths of the form \\.\X: (a drive letter) are not opened here; they go to the resolver that the
// format job's library registers with SetVolumePathResolver.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ScopedTable.h"
#include "platform/WinTypes.h"

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004u;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;

// Control code that dismounts the file system of a volume handle (0x90020: FILE_DEVICE_FILE_SYSTEM 9,
// function 8, METHOD_BUFFERED, any access).
constexpr DWORD FSCTL_DISMOUNT_VOLUME = 0x00090020u;

// Error codes that only the device calls report (winerror.h numbering).
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Synchronous only: a non-null lpOverlapped fails with ERROR_INVALID_PARAMETER.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);

namespace platform {

// The table the two calls above go through. A test replaces an entry (a recording DeviceIoControl,
// one that fails the k-th transfer) for a scope with ScopedTableEntry (platform/ScopedTable.h).
struct FileApiCalls {
    HANDLE (*CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL (*DeviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
};
FileApiCalls& FileApi();
const FileApiCalls& RealFileApi();
template <>
struct TableInUse<FileApiCalls> {
    static FileApiCalls& Get() { return FileApi(); }
};

// Opens \\.\X: for CreateFileW. driveLetter is the upper-case letter; the other arguments are
// CreateFileW's. Returns a handle (usually of a FileObject of the resolver's own class), or
// INVALID_HANDLE_VALUE with the last error set. With no resolver registered such paths fail with
// ERROR_FILE_NOT_FOUND. Returns the resolver it replaces.
using VolumePathResolver = HANDLE (*)(WCHAR driveLetter, DWORD dwDesiredAccess, DWORD dwShareMode,
                                      DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes);
VolumePathResolver SetVolumePathResolver(VolumePathResolver resolver);

// TRUE when the two handles reach the same card: the same image file, or the same whole disk (a
// SCSI generic node stands for its disk; a partition is never the card). FALSE with
// ERROR_MEDIA_CHANGED when they reach different things, ERROR_INVALID_HANDLE when either has no
// file behind it. The format job asks this before its first write: the device it unmounted and the
// device it writes must both be the card the user confirmed.
BOOL HandlesReachSameCard(HANDLE first, HANDLE second);

// What a card is, to tell it from another one behind the same name: an image file by its file
// system and file number (inode, file index), a disk by its device number.
struct CardIdentity {
    std::uint64_t fileSystem = 0;  // 0 for a disk
    std::uint64_t number = 0;
    bool operator==(const CardIdentity&) const = default;
};
// The card a path reaches now, links followed, or an open handle reaches; FALSE with the last error
// set when it reaches nothing that could be a card (a folder, a partition of a disk).
BOOL IdentifyCardPath(const std::string& path, CardIdentity* identity);
BOOL IdentifyCardHandle(HANDLE handle, CardIdentity* identity);

// Makes the reads that follow on a device handle come from the card itself rather than from what the
// system kept of the writes: what is still cached is written back, then dropped. TRUE at once for a
// handle whose commands pass the system's cache by (SG_IO). FALSE with the last error set when the
// write-back fails or the handle has no device behind it.
BOOL DropCachedSectors(HANDLE device);

// Why the last CreateFileW on this thread refused to open a device for writing (ERROR_ACCESS_DENIED
// because it is not a memory card or an image file, holds a mounted system file system, or the
// system did not let this user open it through udisks2);
// empty when the last call on this thread was not refused for that reason.
std::string LastRefusalReason();

// The refusals a caller may want to say in its own words (the UI language) rather than pass on.
enum class RefusalKind {
    Other,                // only LastRefusalReason's text says why
    NoUDisksToOpen,       // this user may not open the device and udisks2 is not there to do it
    NotAllowedToOpen,     // udisks2 is there, but polkit did not allow this user to open it
    NoUDisksToUnmount,    // a mount of the card needs udisks2 to be removed, and it is not there
    NotAllowedToUnmount,  // polkit did not allow this user to remove a mount of the card
    ReadOnlyFileSystem,   // an image file on a file system mounted read-only (no lock switch to slide)
    ForeignFolder,        // the drive-letter folder belongs to another user or others may change it
    NotACard,             // the device behind a drive letter is no card reader's and no image file
    Replaced,             // what the drive letter reaches is not the card or file the user confirmed
    SystemDisk,           // the disk holds the running system (Windows: its Windows folder's volume)
    VolumeInUse,          // the card's volume could not be locked: a program has files of it open
    OtherVolumeInUse,     // the card's disk holds another volume (the subject) that is mounted or in use
};
struct Refusal {
    RefusalKind kind = RefusalKind::Other;
    std::string subject;  // the device path, or the mount point for an unmount
    std::string text;     // LastRefusalReason
    bool empty() const { return text.empty(); }
};
Refusal LastRefusal();
// Lets a volume resolver give the reason for its own refusal (an unmount udisks2 did not do).
void SetLastRefusalReason(const std::string& reason, RefusalKind kind = RefusalKind::Other,
                          const std::string& subject = std::string());

}  // namespace platform
