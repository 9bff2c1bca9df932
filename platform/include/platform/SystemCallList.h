// SPDX-License-Identifier: GPL-3.0-or-later
// The system calls Miravel's shared code makes, in their POSIX form, as one list that
// platform/SystemCalls.h turns into a table. Linux answers them directly (core/LinuxSystemCalls.cpp);
// a Windows half answers them over Win32 and keeps its own Win32 calls in a list of its own.
//
// Each row: X(name, how a failure is reported, return type, (parameters)). The styles are
//   Errno         -1 (a null pointer, false) with errno set
//   ErrnoAfter    as Errno, having taken effect: Linux frees a descriptor even when close reports an error
//   ReturnsError  the error number itself, errno untouched (posix_spawn's convention)
//   Never         the call cannot fail (getuid) or has no failure of its own (getenv's null)
// A few rows are one request of a larger call (ioctl(BLKRRPART), posix_fadvise(DONTNEED)) under its
// own name, so that a test can fail that step alone; a few gather several calls that only make sense
// together (posix_spawn with its file actions, opendir/readdir/closedir).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <vector>

#define MIRAVEL_SYSTEM_CALL_LIST(X)                                                                     \
    /* files and devices */                                                                             \
    X(open, Errno, int, (const char* path, int flags, mode_t mode))                                     \
    X(close, ErrnoAfter, int, (int fd))                                                                      \
    X(stat, Errno, int, (const char* path, struct stat* out))                                           \
    X(lstat, Errno, int, (const char* path, struct stat* out))                                          \
    X(fstat, Errno, int, (int fd, struct stat* out))                                                    \
    X(lseek, Errno, off_t, (int fd, off_t offset, int whence))                                          \
    X(pread, Errno, ssize_t, (int fd, void* buffer, size_t count, off_t offset))                        \
    X(pwrite, Errno, ssize_t, (int fd, const void* buffer, size_t count, off_t offset))                 \
    X(ioctl, Errno, int, (int fd, unsigned long request, void* argument))                               \
    X(fsync, Errno, int, (int fd))                                                                      \
    X(fdatasync, Errno, int, (int fd))                                                                  \
    X(flock, Errno, int, (int fd, int operation))                                                       \
    X(ftruncate, Errno, int, (int fd, off_t length))                                                    \
    X(realpath, Errno, char*, (const char* path, char* resolved)) /* resolved holds PATH_MAX bytes */   \
    X(access, Errno, int, (const char* path, int mode))                                                 \
    X(mkdir, Errno, int, (const char* path, mode_t mode))                                               \
    /* the names in a folder, "." and ".." among them (opendir, readdir, closedir) */                   \
    X(listFolder, Errno, bool, (const char* path, std::vector<std::string>* names))                     \
    /* a whole small file (a configuration, a sysfs attribute) */                                       \
    X(readFile, Errno, bool, (const char* path, std::string* contents))                                 \
    /* a card's volume: unmounting, dropping cached pages, re-reading its partition table */            \
    X(umount2, Errno, int, (const char* target, int flags))                                             \
    X(dropCache, Errno, int, (int fd))        /* ioctl(fd, BLKFLSBUF) */                                \
    X(rereadPartitions, Errno, int, (int fd)) /* ioctl(fd, BLKRRPART) */                                \
    X(adviseDontNeed, Errno, int, (int fd))   /* posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) */        \
    X(adviseRandom, Errno, int, (int fd))     /* posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM) */          \
    /* handing a card's blocks back: holes punched in an image, the block layer's discard of a device */ \
    X(punchHole, Errno, int, (int fd, off_t offset, off_t length)) /* fallocate PUNCH_HOLE|KEEP_SIZE */  \
    X(discard, Errno, int, (int fd, off_t offset, off_t length))   /* ioctl(fd, BLKDISCARD) */          \
    /* memory: madvise(address, length, MADV_HUGEPAGE), a hint that changes only speed */               \
    X(adviseLargePages, Errno, int, (void* address, size_t length))                                     \
    /* users and the environment */                                                                     \
    X(geteuid, Never, uid_t, ())                                                                        \
    X(getuid, Never, uid_t, ()) /* the real user, whose home folder the password database names */     \
    X(getenv, Never, const char*, (const char* name))                                                   \
    /* processes and threads */                                                                         \
    X(spawn, ReturnsError, int,                                                                         \
      (const std::string& path, const std::vector<std::string>& argv, const std::string& directory,     \
       int* pid))                                                                                       \
    /* waitpid: with block false 0 while the child runs; pid once ended (status set) */                 \
    X(waitChild, Errno, int, (int pid, bool block, int* status))                                        \
    X(executablePath, Never, std::string, ())                  /* the target of /proc/self/exe */       \
    X(commandLineArgs, Never, std::vector<std::string>, ())    /* /proc/self/cmdline */                 \
    X(isTerminal, Never, bool, (int stream))                   /* isatty of 0, 1 or 2 */                \
    X(startThread, Errno, bool, (void (*body)(void*), void* context))                                   \
    /* signals: sigaction with SA_RESTART (handler SIG_DFL or SIG_IGN as they are), the previous one */ \
    X(catchSignal, Errno, int, (int signal, void (*handler)(int), void (**previous)(int)))              \
    X(raiseSignal, Errno, int, (int signal))                                                            \
    /* the kernel's device-event broadcast (netlink uevents): a non-blocking socket, one event */       \
    X(openDeviceEvents, Errno, int, ())                                                                 \
    X(receive, Errno, long, (int fd, char* buffer, unsigned long size))

namespace platform {

// The thread's system error, which a call of style Errno sets when it fails.
inline int SystemError() { return errno; }
inline void SetSystemError(int error) { errno = error; }

}  // namespace platform
