// SPDX-License-Identifier: GPL-3.0-or-later
// Which card a handle reaches, so that the device unmounted and the device written can be compared.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <utility>

#include "platform/FileApi.h"
#include "platform/FileObject.h"
#include "platform/MediaPolicy.h"
#include "platform/SystemCalls.h"
#include "platform/SystemRoots.h"

namespace platform {
namespace {

// An image file by its file system and inode; a disk by its device number (the file system field
// then stays 0, which no mounted file system uses).
bool IdentityOf(const struct stat& st, CardIdentity& identity)
{
    if (S_ISREG(st.st_mode)) {
        identity = {st.st_dev, st.st_ino};
        return true;
    }
    if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) return false;
    const std::filesystem::path disk = DiskDirectoryOf(Roots().sys, st.st_rdev, S_ISBLK(st.st_mode));
    dev_t whole = 0;
    if (disk.empty() || !DiskNumberOf(disk, &whole)) return false;
    // A partition node of the card writes somewhere inside it, not the card from its first sector.
    if (S_ISBLK(st.st_mode) && st.st_rdev != whole) return false;
    identity = {0, whole};
    return true;
}

bool IdentityOf(HANDLE handle, CardIdentity& identity)
{
    const auto object = ReferenceHandleAs<FileObject>(handle);
    const int fd = object ? object->Descriptor() : -1;
    struct stat st {};
    return fd >= 0 && Sys().fstat(fd, &st) == 0 && IdentityOf(st, identity);
}

}  // namespace

BOOL HandlesReachSameCard(HANDLE first, HANDLE second)
{
    // Both handles of one card lead to the same sysfs folder: it is read once.
    ScopedMediaSnapshot snapshot;
    CardIdentity a, b;
    if (!IdentityOf(first, a) || !IdentityOf(second, b)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (a != b) {
        SetLastError(ERROR_MEDIA_CHANGED);
        return FALSE;
    }
    return TRUE;
}

BOOL IdentifyCardPath(const std::string& path, CardIdentity* identity)
{
    struct stat st {};
    if (Sys().stat(path.c_str(), &st) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (!IdentityOf(st, *identity)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL IdentifyCardHandle(HANDLE handle, CardIdentity* identity)
{
    if (!IdentityOf(handle, *identity)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

}  // namespace platform
