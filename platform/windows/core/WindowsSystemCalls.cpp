// SPDX-License-Identifier: GPL-3.0-or-later
// The entries of the system-call table on Windows. The calls the shared code makes (files and
// devices by descriptor, threads, the program's own file and command line, the console) are answered
// over the Win32 table: a descriptor stands for a Win32 handle. The rest are Linux's own (mounts,
// partition re-reads, users, processes by pid, device events); nothing on Windows calls them, and
// they fail as an unsupported call would.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "../Win32Calls.h"
#include "../files/Descriptors.h"
#include "platform/CString.h"
#include "platform/Process.h"
#include "platform/SystemCalls.h"

namespace platform {
namespace {

struct DescriptorTable {
    std::mutex lock;
    std::map<int, void*> handles;
    int next = 3;  // 0, 1 and 2 are the standard streams
};

DescriptorTable& Descriptors()
{
    static DescriptorTable table;
    return table;
}

// Win32 error codes (winerror.h numbering) that the mapping below tells apart.
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kPathNotFound = 3;
constexpr std::uint32_t kTooManyOpenFiles = 4;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kInvalidHandle = 6;
constexpr std::uint32_t kNotEnoughMemory = 8;
constexpr std::uint32_t kWriteProtect = 19;
constexpr std::uint32_t kNotReady = 21;
constexpr std::uint32_t kSharingViolation = 32;
constexpr std::uint32_t kLockViolation = 33;
constexpr std::uint32_t kNotSupported = 50;
constexpr std::uint32_t kDevNotExist = 55;
constexpr std::uint32_t kFileExists = 80;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kDiskFull = 112;
constexpr std::uint32_t kInvalidName = 123;
constexpr std::uint32_t kAlreadyExists = 183;
constexpr std::uint32_t kFilenameTooLong = 206;
constexpr std::uint32_t kNoMediaInDrive = 1112;
constexpr std::uint32_t kDeviceNotConnected = 1167;
constexpr std::uint32_t kInvalidFunction = 1;

std::uint32_t Disposition(int flags)
{
    // CREATE_NEW 1, CREATE_ALWAYS 2, OPEN_EXISTING 3, OPEN_ALWAYS 4, TRUNCATE_EXISTING 5
    if ((flags & O_CREAT) && (flags & O_EXCL)) return 1;
    if ((flags & O_CREAT) && (flags & O_TRUNC)) return 2;
    if (flags & O_CREAT) return 4;
    if (flags & O_TRUNC) return 5;
    return 3;
}

int Fail(int error)
{
    errno = error;
    return -1;
}

int OpenCall(const char* path, int flags, mode_t)
{
    const std::uint32_t access = (flags & O_ACCMODE) == O_RDONLY ? 0x80000000u
                                 : (flags & O_ACCMODE) == O_WRONLY ? 0x40000000u
                                                                   : 0xC0000000u;
    const std::u16string wide = Utf8ToUtf16(path);
    void* handle = nullptr;
    // FILE_SHARE_READ | FILE_SHARE_WRITE: as open(2), which leaves other openers alone.
    if (std::uint32_t error = win32::Win32().createFile(wide.c_str(), access, 3, Disposition(flags), 0x80, &handle))
        return Fail(ErrnoFromWin32(error));
    const int fd = AdoptHandle(handle);
    if (fd < 0) win32::Win32().closeHandle(handle);
    return fd;
}

int CloseCall(int fd)
{
    void* handle = nullptr;
    {
        DescriptorTable& table = Descriptors();
        std::lock_guard guard(table.lock);
        auto it = table.handles.find(fd);
        if (it == table.handles.end()) return Fail(EBADF);
        handle = it->second;
        table.handles.erase(it);
    }
    if (std::uint32_t error = win32::Win32().closeHandle(handle)) return Fail(ErrnoFromWin32(error));
    return 0;
}

int FstatCall(int fd, struct stat* st)
{
    void* handle = HandleOfDescriptor(fd);
    if (!handle) return -1;
    win32::HandleFacts facts;
    if (std::uint32_t error = win32::Win32().handleFacts(handle, &facts)) return Fail(ErrnoFromWin32(error));
    *st = {};
    st->st_mode = facts.directory ? S_IFDIR : facts.diskFile ? S_IFREG : S_IFCHR;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(facts.size);
    return 0;
}

int StatCall(const char* path, struct stat* st)
{
    const std::u16string wide = Utf8ToUtf16(path);
    std::uint32_t attributes = 0;
    if (std::uint32_t error = win32::Win32().fileAttributes(wide.c_str(), &attributes))
        return Fail(ErrnoFromWin32(error));
    *st = {};
    st->st_mode = (attributes & 0x10u) ? S_IFDIR : S_IFREG;  // FILE_ATTRIBUTE_DIRECTORY
    // Everyone may read; whoever may open it may write, unless it is marked read-only
    // (FILE_ATTRIBUTE_READONLY), as the C runtime's own stat says.
    st->st_mode |= S_IRUSR | S_IRGRP | S_IROTH;
    if (!(attributes & 0x1u)) st->st_mode |= S_IWUSR | S_IWGRP | S_IWOTH;
    st->st_nlink = 1;
    // A file's size, from a handle that may only read its attributes (FILE_READ_ATTRIBUTES 0x80),
    // which needs no right to read the file itself; share read, write and delete; OPEN_EXISTING.
    void* handle = nullptr;
    if (S_ISREG(st->st_mode) && win32::Win32().createFile(wide.c_str(), 0x80u, 7, 3, 0x80, &handle) == 0) {
        win32::HandleFacts facts;
        if (win32::Win32().handleFacts(handle, &facts) == 0) st->st_size = static_cast<off_t>(facts.size);
        win32::Win32().closeHandle(handle);
    }
    return 0;
}

// One transfer moves at most what a DWORD counts; the shared code loops over partial transfers.
std::uint32_t Chunk(size_t count) { return count > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(count); }

ssize_t PreadCall(int fd, void* buffer, size_t count, off_t offset)
{
    void* handle = HandleOfDescriptor(fd);
    if (!handle) return -1;
    if (offset < 0) return Fail(EINVAL);
    std::uint32_t done = 0;
    if (std::uint32_t error = win32::Win32().readAt(handle, buffer, Chunk(count), static_cast<std::uint64_t>(offset), &done))
        return Fail(ErrnoFromWin32(error));
    return static_cast<ssize_t>(done);
}

ssize_t PwriteCall(int fd, const void* buffer, size_t count, off_t offset)
{
    void* handle = HandleOfDescriptor(fd);
    if (!handle) return -1;
    if (offset < 0) return Fail(EINVAL);
    std::uint32_t done = 0;
    if (std::uint32_t error = win32::Win32().writeAt(handle, buffer, Chunk(count), static_cast<std::uint64_t>(offset), &done))
        return Fail(ErrnoFromWin32(error));
    return static_cast<ssize_t>(done);
}

// No Linux control request has a meaning on a Win32 handle.
int IoctlCall(int fd, unsigned long, void*) { return HandleOfDescriptor(fd) ? Fail(ENOTTY) : -1; }

int FdatasyncCall(int fd)
{
    void* handle = HandleOfDescriptor(fd);
    if (!handle) return -1;
    if (std::uint32_t error = win32::Win32().flushFile(handle)) return Fail(ErrnoFromWin32(error));
    return 0;
}

// A Windows file is held against other writers by the share mode it was opened with, which
// CreateFileW sets; there is nothing left to lock here.
int FlockCall(int fd, int) { return HandleOfDescriptor(fd) ? 0 : -1; }

// Only the end of the file is asked for (its size); the reads and writes carry their own offsets.
off_t LseekCall(int fd, off_t offset, int whence)
{
    if (whence != SEEK_END || offset != 0) return Fail(EINVAL);
    void* handle = HandleOfDescriptor(fd);
    if (!handle) return -1;
    win32::HandleFacts facts;
    if (std::uint32_t error = win32::Win32().handleFacts(handle, &facts)) return Fail(ErrnoFromWin32(error));
    return static_cast<off_t>(facts.size);
}

// Win32 has no call that drops a file's cached pages. The translator only serves image files here,
// whose cached pages are the image itself (a card is reached through its own device), and the
// flush before this has written them out; so there is nothing to drop, and read-ahead is the system's
// own business.
int AdviseCall(int fd) { return HandleOfDescriptor(fd) ? 0 : -1; }

int AccessCall(const char* path, int)
{
    const std::u16string wide = Utf8ToUtf16(path);
    std::uint32_t attributes = 0;
    if (std::uint32_t error = win32::Win32().fileAttributes(wide.c_str(), &attributes))
        return Fail(ErrnoFromWin32(error));
    return 0;
}

bool ReadFileCall(const char* path, std::string* contents)
{
    const int fd = OpenCall(path, O_RDONLY, 0);
    if (fd < 0) return false;
    contents->clear();
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = PreadCall(fd, buffer, sizeof buffer, at);
        if (n <= 0) {
            const int error = errno;
            CloseCall(fd);
            errno = error;
            return n == 0;
        }
        contents->append(buffer, static_cast<std::size_t>(n));
        at += static_cast<off_t>(n);
    }
}

// The C runtime's signal(): Ctrl-C (SIGINT) and SIGTERM exist on Windows, SIGHUP does not.
int CatchSignal(int signal, void (*handler)(int), void (**previous)(int))
{
    const auto before = std::signal(signal, handler);
    if (before == SIG_ERR) return Fail(EINVAL);
    if (previous) *previous = before;
    return 0;
}

std::string ExecutablePath()
{
    std::u16string path;
    win32::Win32().modulePath(&path);
    return Utf16ToUtf8(path);
}

std::vector<std::string> CommandLineArgs()
{
    std::u16string line;
    win32::Win32().commandLine(&line);
    std::vector<std::string> args;
    for (const std::u16string& arg : SplitCommandLine(line)) args.push_back(Utf16ToUtf8(arg));
    return args;
}

bool IsTerminal(int stream)
{
    bool console = false;
    return win32::Win32().isConsole(stream, &console) == 0 && console;
}

}  // namespace

int AdoptHandle(void* handle)
{
    DescriptorTable& table = Descriptors();
    std::lock_guard guard(table.lock);
    if (table.next == INT_MAX) return Fail(EMFILE);
    const int fd = table.next++;
    table.handles.emplace(fd, handle);
    return fd;
}

void* HandleOfDescriptor(int fd)
{
    DescriptorTable& table = Descriptors();
    std::lock_guard guard(table.lock);
    auto it = table.handles.find(fd);
    if (it == table.handles.end()) {
        errno = EBADF;
        return nullptr;
    }
    return it->second;
}

int ErrnoFromWin32(std::uint32_t error)
{
    switch (error) {
    case kFileNotFound: return ENOENT;
    case kPathNotFound: return ENOTDIR;
    case kTooManyOpenFiles: return EMFILE;
    case kAccessDenied: return EACCES;
    case kInvalidHandle: return EBADF;
    case kNotEnoughMemory: return ENOMEM;
    case kWriteProtect: return EROFS;
    case kNotReady:
    case kNoMediaInDrive: return ENOMEDIUM;
    case kSharingViolation:
    case kLockViolation: return EBUSY;
    case kNotSupported:
    case kInvalidFunction: return ENOTTY;
    case kDevNotExist:
    case kDeviceNotConnected: return ENODEV;
    case kFileExists:
    case kAlreadyExists: return EEXIST;
    case kInvalidParameter:
    case kInvalidName: return EINVAL;
    case kDiskFull: return ENOSPC;
    case kFilenameTooLong: return ENAMETOOLONG;
    default: return EIO;
    }
}

const SystemCalls& DefaultSystemCalls()
{
    static const SystemCalls calls = {
        .open = &OpenCall,
        .close = &CloseCall,
        .stat = &StatCall,
        .lstat = &StatCall,  // no symbolic links are followed anywhere the Windows half looks
        .fstat = &FstatCall,
        .lseek = &LseekCall,
        .pread = &PreadCall,
        .pwrite = &PwriteCall,
        .ioctl = &IoctlCall,
        .fsync = &FdatasyncCall,
        .fdatasync = &FdatasyncCall,
        .flock = &FlockCall,
        .ftruncate = [](int, off_t) { return Fail(ENOSYS); },
        .realpath = [](const char*, char*) -> char* {
            errno = ENOSYS;
            return nullptr;
        },
        .access = &AccessCall,
        .mkdir = [](const char*, mode_t) { return Fail(ENOSYS); },
        .listFolder = [](const char*, std::vector<std::string>*) {
            errno = ENOSYS;
            return false;
        },
        .readFile = &ReadFileCall,
        .umount2 = [](const char*, int) { return Fail(ENOSYS); },
        .dropCache = [](int fd) { return HandleOfDescriptor(fd) ? Fail(ENOTTY) : -1; },
        .rereadPartitions = [](int fd) { return HandleOfDescriptor(fd) ? Fail(ENOTTY) : -1; },
        .adviseDontNeed = &AdviseCall,
        .adviseRandom = &AdviseCall,
        // An image's space stays allocated (a sparse NTFS file would need FSCTL_SET_ZERO_DATA), and a
        // disk is reached by the SCSI commands themselves.
        .punchHole = [](int fd, off_t, off_t) { return HandleOfDescriptor(fd) ? Fail(EOPNOTSUPP) : -1; },
        .discard = [](int fd, off_t, off_t) { return HandleOfDescriptor(fd) ? Fail(ENOTTY) : -1; },
        // Large pages take a privilege an ordinary user lacks (SeLockMemoryPrivilege) and memory
        // set aside for them: the system's own pages serve.
        .adviseLargePages = [](void*, size_t) { return Fail(ENOTSUP); },
        .geteuid = []() -> uid_t { return 0; },
        .getuid = []() -> uid_t { return 0; },
        .getenv = [](const char* name) -> const char* { return std::getenv(name); },
        .spawn = [](const std::string&, const std::vector<std::string>&, const std::string&, int*) { return ENOSYS; },
        .waitChild = [](int, bool, int*) { return Fail(ENOSYS); },
        .executablePath = &ExecutablePath,
        .commandLineArgs = &CommandLineArgs,
        .isTerminal = &IsTerminal,
        .startThread = &StartDetachedThread,
        .catchSignal = &CatchSignal,
        .raiseSignal = [](int signal) { return std::raise(signal); },
        .openDeviceEvents = [] { return Fail(ENOSYS); },
        .receive = [](int, char*, unsigned long) -> long { return Fail(ENOSYS); },
    };
    return calls;
}

}  // namespace platform
