// SPDX-License-Identifier: GPL-3.0-or-later
// CreateFileW and DeviceIoControl over Linux files and devices, through a table tests can swap.
#include "platform/FileApi.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ErrnoMapping.h"
#include "ScsiTranslatorFile.h"
#include "SgIoFile.h"
#include "platform/CString.h"
#include "platform/FileObject.h"
#include "platform/MediaPolicy.h"
#include "platform/MediaSafety.h"
#include "platform/SystemCalls.h"
#include "platform/SystemRoots.h"
#include "platform/UDisks.h"

namespace platform {
namespace {

thread_local Refusal t_refusal;

VolumePathResolver& Resolver()
{
    static VolumePathResolver resolver = nullptr;
    return resolver;
}

// \\.\X: names a drive's volume.
bool IsVolumePath(const std::u16string& path)
{
    return path.size() == 6 && path.compare(0, 4, u"\\\\.\\") == 0 && path[5] == u':' &&
           ((path[4] >= u'A' && path[4] <= u'Z') || (path[4] >= u'a' && path[4] <= u'z'));
}

HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// A descriptor that is closed unless it is handed on.
struct Descriptor {
    int fd;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor()
    {
        if (fd >= 0) Sys().close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Release()
    {
        const int value = fd;
        fd = -1;
        return value;
    }
};

// A number the block layer states in one of the disk's queue attributes; 0 when it states none.
std::uint64_t QueueAttribute(const struct stat& st, const char* name)
{
    const std::filesystem::path disk = DiskDirectoryOf(Roots().sys, st.st_rdev, true);
    std::string text;
    if (disk.empty() || !Sys().readFile((disk / "queue" / name).c_str(), &text)) return 0;
    return std::strtoull(text.c_str(), nullptr, 10);
}

// What the translator makes of UNMAP on this medium. Any file system here that can punch holes
// (ext4, XFS, Btrfs, tmpfs) gives the space back and reads the holes as zeros; one that cannot
// refuses the first command, as a device without UNMAP does. A block device hands its blocks back
// as far as the block layer discards them (discard_max_bytes 0: not at all), and reads them as
// zeros only where the kernel says so (discard_zeroes_data, which current kernels leave at 0: an
// erased SD card may read as ones).
ScsiTranslatorFile::Unmapping UnmappingOf(const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return {~std::uint64_t{0}, true};
    const std::uint64_t maxBytes = QueueAttribute(st, "discard_max_bytes");
    if (maxBytes < 512) return {};
    return {maxBytes / 512, QueueAttribute(st, "discard_zeroes_data") == 1};
}

HANDLE OpenFile(LPCWSTR lpFileName, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    t_refusal = Refusal{};
    if (lpFileName == nullptr || *lpFileName == 0) return Fail(lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    const std::u16string wide(lpFileName);
    if (IsVolumePath(wide)) {
        const VolumePathResolver resolver = Resolver();
        if (resolver == nullptr) return Fail(ERROR_FILE_NOT_FOUND);
        const WCHAR letter = wide[4] >= u'a' ? static_cast<WCHAR>(wide[4] - u'a' + u'A') : wide[4];
        return resolver(letter, access, share, disposition, flags);
    }
    // Other names in the Windows device namespace have no counterpart here.
    if (wide.compare(0, 4, u"\\\\.\\") == 0 || wide.compare(0, 4, u"\\\\?\\") == 0) return Fail(ERROR_FILE_NOT_FOUND);

    const bool reading = (access & GENERIC_READ) != 0;
    const bool writing = (access & GENERIC_WRITE) != 0;
    int oflags = O_CLOEXEC | (writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY);
    switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
        if (!writing) return Fail(ERROR_INVALID_PARAMETER);
        oflags |= O_TRUNC;
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (flags & FILE_FLAG_NO_BUFFERING) oflags |= O_DIRECT;
    if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;

    const std::string path = Utf16ToUtf8(wide);
    // A card is written by one format at a time: a block device opened for writing is claimed with
    // O_EXCL (EBUSY while another holder claims it or a partition of it is mounted). Only a block
    // device: O_EXCL without O_CREAT means nothing for a file, and makes a SCSI generic node wait.
    // A node that cannot be looked at is not opened: it might be a block device left unclaimed.
    struct stat before {};
    bool claimBlockDevice = false;
    if (writing && disposition == OPEN_EXISTING) {
        if (Sys().stat(path.c_str(), &before) != 0) return Fail(WinErrorFromErrno(errno, path.c_str()));
        claimBlockDevice = S_ISBLK(before.st_mode);
    }
    if (claimBlockDevice) oflags |= O_EXCL;
    Descriptor fd(Sys().open(path.c_str(), oflags, 0666));
    if (fd.fd < 0) {
        const int openErrno = errno;
        // A desktop user may not open a card's device, but udisks2 may open it for them.
        struct stat node {};
        const bool denied = openErrno == EACCES || openErrno == EPERM;
        // An image on a read-only file system is not a locked card: the user unlocks nothing.
        if (openErrno == EROFS && Sys().stat(path.c_str(), &node) == 0 && S_ISREG(node.st_mode))
            t_refusal = {RefusalKind::ReadOnlyFileSystem, path, path + ": read-only file system"};
        if (!denied || disposition != OPEN_EXISTING || Sys().stat(path.c_str(), &node) != 0 || !S_ISBLK(node.st_mode))
            return Fail(WinErrorFromErrno(openErrno, path.c_str()));
        char resolved[PATH_MAX];
        const bool found = Sys().realpath(path.c_str(), resolved) != nullptr;
        const std::string kernelName = found ? std::filesystem::path(resolved).filename().string() : std::string();
        int given = -1;
        const UDisksResult result = UDisks().openDevice(kernelName, writing, &given);
        if (result.outcome != UDisksResult::Done) {
            t_refusal = {UDisksRefusalKind(result, false), path, path + ": " + UDisksRefusal(result, path)};
            return Fail(ERROR_ACCESS_DENIED);
        }
        fd.fd = given;
    }

    struct stat st {};
    if (Sys().fstat(fd.fd, &st) != 0) return Fail(WinErrorFromErrno(errno));
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);  // as for a folder without backup semantics
    // Checked on the open descriptor, so the path cannot be swapped between check and use.
    if (writing) {
        std::string reason;
        if (!CheckWritableMedia(fd.fd, reason)) {
            t_refusal = {RefusalKind::Other, path, path + ": " + reason};
            return Fail(ERROR_ACCESS_DENIED);
        }
    }

    // An image file, the card of a virtual reader, is held the same way through a lock of its own,
    // which lasts as long as the descriptor.
    if (writing && S_ISREG(st.st_mode) && Sys().flock(fd.fd, LOCK_EX | LOCK_NB) != 0)
        return Fail(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(errno));

    std::shared_ptr<DeviceFile> object;
    const bool device = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
    if (device && SgIoFile::Accepts(fd.fd)) {
        object = std::make_shared<SgIoFile>(fd.Release(), access);
    } else if (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode)) {
        auto translator = std::make_shared<ScsiTranslatorFile>(fd.fd, access, S_ISBLK(st.st_mode));
        fd.Release();
        translator->SetUnmapping([st] { return UnmappingOf(st); });
        object = std::move(translator);
    } else {
        object = std::make_shared<DeviceFile>(fd.Release(), access);
    }
    return InsertHandle(std::move(object));
}

HANDLE RealCreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                       LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE)
{
    // Linux has no share modes on open: files and devices take the access asked for, and only a
    // volume resolver may make something of the share mode.
    return OpenFile(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes);
}

BOOL RealDeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                         LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    if (lpOverlapped != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto object = ReferenceHandleAs<FileObject>(hDevice);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpBytesReturned != nullptr) *lpBytesReturned = 0;
    return object->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                             lpBytesReturned);
}

}  // namespace

const FileApiCalls& RealFileApi()
{
    static const FileApiCalls real = {RealCreateFileW, RealDeviceIoControl};
    return real;
}

FileApiCalls& FileApi()
{
    static FileApiCalls calls = RealFileApi();
    return calls;
}

VolumePathResolver SetVolumePathResolver(VolumePathResolver resolver)
{
    const VolumePathResolver previous = Resolver();
    Resolver() = resolver;
    return previous;
}

std::string LastRefusalReason() { return t_refusal.text; }

Refusal LastRefusal() { return t_refusal; }

void SetLastRefusalReason(const std::string& reason, RefusalKind kind, const std::string& subject)
{
    t_refusal = {kind, subject, reason};
}

}  // namespace platform

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    return platform::FileApi().CreateFileW(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                                           dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    return platform::FileApi().DeviceIoControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                               nOutBufferSize, lpBytesReturned, lpOverlapped);
}
