// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux system calls behind the file and device stand-ins, in one table that tests can swap.
//
// Only platform code includes this header. A test replaces an entry (a pread that fails on the k-th
// call, an ioctl that records SG_IO requests) and restores it from RealPosixCalls() afterwards.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace platform {

struct PosixCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    int (*fstat)(int fd, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*fdatasync)(int fd);
    int (*flock)(int fd, int operation);
    int (*fadvise)(int fd, off_t offset, off_t length, int advice);  // -1 with errno set on failure
};
PosixCalls& Posix();
const PosixCalls& RealPosixCalls();

// Where the kernel's views of devices, mounts and swap areas are read from. Tests point these at
// fixture trees; the real roots are /sys and /proc.
struct SystemRoots {
    std::string sys = "/sys";
    std::string proc = "/proc";
};
SystemRoots& Roots();

}  // namespace platform
