// SPDX-License-Identifier: GPL-3.0-or-later
// Descriptors of the Windows half: the small numbers the shared file code (DeviceFile, the SCSI
// translator) passes to the system-call table (Sys()), each standing for one open Win32 handle.
#pragma once

#include <cerrno>
#include <cstdint>

namespace platform {

// Takes over a Win32 handle; Sys().close on the descriptor closes it. -1 with errno set when the
// table is full.
int AdoptHandle(void* handle);
// The Win32 handle behind a descriptor, or null (errno EBADF).
void* HandleOfDescriptor(int fd);

// The errno value that a Win32 error code stands for, for the shared code that reads errno.
int ErrnoFromWin32(std::uint32_t error);

}  // namespace platform
