// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux functions behind each entry of the system-call table.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/netlink.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/SystemCalls.h"

// Fills the table of function pointers through which callers reach Linux: a call goes through
// Sys() to the current entry and from there to a function here. Lambdas forward the plain calls,
// and the named helpers serve those that need a loop, a buffer, an argument block or another error
// convention. Error reporting differs by entry: AdviseDontNeed and AdviseRandom return -1 with
// errno set, while Spawn returns the error number itself.
extern char** environ;

namespace platform {
namespace {

// Appends to names without clearing it, in the order readdir gives, which is unsorted and includes
// "." and "..".
bool ListFolder(const char* path, std::vector<std::string>* names)
{
    DIR* folder = ::opendir(path);
    if (!folder) return false;
    while (dirent* entry = ::readdir(folder)) names->push_back(entry->d_name);
    ::closedir(folder);
    return true;
}

// Reads until end of file rather than asking for the size first, so it also works for /proc files,
// which report a size of 0. If the open fails, contents is left untouched; if a later read fails,
// it holds the bytes read so far.
bool ReadFile(const char* path, std::string* contents)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    contents->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that arrived before any data was read is no failure: the same read is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // close may overwrite errno, so the read's error is kept across it for the caller.
            const int error = errno;
            ::close(fd);
            errno = error;
            // Zero means end of file and success; a negative count is a read error. A 5000-byte
            // file typically takes reads of 4096, 904 and 0.
            return n == 0;
        }
        contents->append(buffer, static_cast<std::size_t>(n));
    }
}

int PunchHole(int fd, off_t offset, off_t length)
{
    // The kernel accepts PUNCH_HOLE only together with KEEP_SIZE: the blocks are freed and read
    // back as zeros, while the file's length stays the same.
    return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
}

int Discard(int fd, off_t offset, off_t length)
{
    // BLKDISCARD takes a start and a length in bytes, not a start and an end: offset 1048576 with
    // length 4096 is passed as {1048576, 4096}.
    std::uint64_t range[2] = {static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length)};
    return ::ioctl(fd, BLKDISCARD, range);
}

int AdviseDontNeed(int fd)
{
    // posix_fadvise returns its error number and leaves errno alone, so the result is turned into
    // the usual -1 with errno. Offset 0 and length 0 cover the whole file.
    const int error = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    errno = error;
    return error == 0 ? 0 : -1;
}

int AdviseRandom(int fd)
{
    const int error = ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    errno = error;
    return error == 0 ? 0 : -1;
}

// Returns 0 or an error number, not -1 with errno; *pid is written only on success. The path is
// used as given, with no search of PATH.
int Spawn(const std::string& path, const std::vector<std::string>& argv, const std::string& directory, int* pid)
{
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the call; the cast only satisfies
    // posix_spawn's parameter type.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No handle inheritance: everything above standard error stays with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The folder change happens in the child alone, so this process keeps its own working folder.
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t child = 0;
    int error = posix_spawn(&child, path.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error == 0) *pid = child;
    return error;
}

// Returns the child's pid once it has ended, -1 on error, or 0 when block is false and the child
// is still running.
int WaitChild(int pid, bool block, int* status)
{
    int result;
    do {
        result = ::waitpid(pid, status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    return result;
}

std::string ExecutablePath()
{
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminating null and cuts a long path silently. A result that fills all
    // 4096 bytes may therefore be cut, and gives an empty string like a failure does.
    return length > 0 && static_cast<std::size_t>(length) < sizeof buffer
               ? std::string(buffer, static_cast<std::size_t>(length))
               : std::string();
}

std::vector<std::string> CommandLineArgs()
{
    // The kernel ends each argument with a null byte, so splitting there keeps spaces and empty
    // arguments: "a", "" and "b" come back as three entries. The program's own name comes first.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

// SA_RESTART: a signal noted by its handler must not fail a transfer that another thread is making.
int CatchSignal(int signal, void (*handler)(int), void (**previous)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    if (::sigaction(signal, &action, &before) != 0) return -1;
    // Callers that only put a handler back pass null for previous. It is written only after
    // sigaction succeeds.
    if (previous) *previous = before.sa_handler;
    return 0;
}

int OpenDeviceEvents()
{
    // Non-blocking, so a receive with no event waiting returns at once; close-on-exec keeps the
    // socket out of started programs.
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's own broadcast group
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

const SystemCalls& DefaultSystemCalls()
{
    // Built once, on the first call, so each entry keeps the same address. Sys() starts as a copy
    // of this table, and IsReplaced compares its pointers with these. The designated initializers
    // must follow the order in which SystemCalls declares its members.
    static const SystemCalls calls = {
        .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        .close = [](int fd) { return ::close(fd); },
        .stat = [](const char* path, struct stat* out) { return ::stat(path, out); },
        .lstat = [](const char* path, struct stat* out) { return ::lstat(path, out); },
        .fstat = [](int fd, struct stat* out) { return ::fstat(fd, out); },
        .lseek = [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
        .pread = [](int fd, void* buffer, size_t count, off_t offset) { return ::pread(fd, buffer, count, offset); },
        .pwrite = [](int fd, const void* buffer, size_t count,
                     off_t offset) { return ::pwrite(fd, buffer, count, offset); },
        .ioctl = [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); },
        .fsync = [](int fd) { return ::fsync(fd); },
        .fdatasync = [](int fd) { return ::fdatasync(fd); },
        .flock = [](int fd, int operation) { return ::flock(fd, operation); },
        .ftruncate = [](int fd, off_t length) { return ::ftruncate(fd, length); },
        .realpath = [](const char* path, char* resolved) { return ::realpath(path, resolved); },
        .access = [](const char* path, int mode) { return ::access(path, mode); },
        .mkdir = [](const char* path, mode_t mode) { return ::mkdir(path, mode); },
        .listFolder = &ListFolder,
        .readFile = &ReadFile,
        .umount2 = [](const char* target, int flags) { return ::umount2(target, flags); },
        .dropCache = [](int fd) { return ::ioctl(fd, BLKFLSBUF); },
        .rereadPartitions = [](int fd) { return ::ioctl(fd, BLKRRPART); },
        .adviseDontNeed = &AdviseDontNeed,
        .adviseRandom = &AdviseRandom,
        .punchHole = &PunchHole,
        .discard = &Discard,
        .adviseLargePages = [](void* address, size_t length) { return ::madvise(address, length, MADV_HUGEPAGE); },
        .geteuid = [] { return ::geteuid(); },
        .getuid = [] { return ::getuid(); },
        .getenv = [](const char* name) -> const char* { return std::getenv(name); },
        .spawn = &Spawn,
        .waitChild = &WaitChild,
        .executablePath = &ExecutablePath,
        .commandLineArgs = &CommandLineArgs,
        .isTerminal = [](int stream) { return ::isatty(stream) == 1; },
        .startThread = &StartDetachedThread,
        .catchSignal = &CatchSignal,
        .raiseSignal = [](int signal) { return ::raise(signal); },
        .openDeviceEvents = &OpenDeviceEvents,
        .receive = [](int fd, char* buffer, unsigned long size) -> long { return ::recv(fd, buffer, size, MSG_DONTWAIT); },
    };
    return calls;
}

}  // namespace platform
