// SPDX-License-Identifier: GPL-3.0-or-later
// The table of Linux system calls that the file and device stand-ins make.
#include "platform/PosixCalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

const PosixCalls& RealPosixCalls()
{
    static const PosixCalls real = {
        [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        [](int fd) { return ::close(fd); },
        [](int fd, struct stat* st) { return ::fstat(fd, st); },
        [](const char* path, struct stat* st) { return ::stat(path, st); },
        [](int fd, void* buf, size_t count, off_t offset) { return ::pread(fd, buf, count, offset); },
        [](int fd, const void* buf, size_t count, off_t offset) { return ::pwrite(fd, buf, count, offset); },
        [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); },
        [](int fd) { return ::fdatasync(fd); },
        [](int fd, int operation) { return ::flock(fd, operation); },
        [](int fd, off_t offset, off_t length, int advice) {
            // posix_fadvise returns its error rather than setting errno; the table's calls all do the latter.
            const int error = ::posix_fadvise(fd, offset, length, advice);
            if (error == 0) return 0;
            errno = error;
            return -1;
        },
    };
    return real;
}

PosixCalls& Posix()
{
    static PosixCalls calls = RealPosixCalls();
    return calls;
}

SystemRoots& Roots()
{
    static SystemRoots roots;
    return roots;
}

}  // namespace platform
