// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows system error code that a failed Linux file or device call stands for.
#include "ErrnoMapping.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/FileApi.h"
#include "platform/SystemCalls.h"
#include "platform/SystemRoots.h"

namespace platform {

DWORD WinErrorFromErrno(int error, const char* path)
{
    switch (error) {
    case ENOENT: {
        // CreateFileW reports a missing file in an existing folder differently from a missing folder.
        if (path == nullptr) return ERROR_FILE_NOT_FOUND;
        std::string folder(path);
        const auto slash = folder.find_last_of('/');
        if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
        folder.resize(slash == 0 ? 1 : slash);
        struct stat st {};
        if (Sys().stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
        return ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EROFS:  // a read-only block device: a locked card, or a reader that reports one
        return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
    case EFAULT:
        return ERROR_INVALID_PARAMETER;
    case ENOMEDIUM:
        return ERROR_NOT_READY;
    case ENXIO:
    case ENODEV:
        return ERROR_DEVICE_NOT_CONNECTED;
    case ENOTTY:
    case EOPNOTSUPP:
        return ERROR_INVALID_FUNCTION;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ETIMEDOUT:
        return ERROR_SEM_TIMEOUT;
    case EIO:
        return ERROR_IO_DEVICE;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    default:
        return ERROR_GEN_FAILURE;
    }
}

}  // namespace platform
