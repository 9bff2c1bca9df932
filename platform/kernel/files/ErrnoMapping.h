// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows system error code that a failed Linux file or device call stands for.
#pragma once

#include "platform/WinTypes.h"

namespace platform {

// path, when given, lets ENOENT tell a missing file (its folder exists) from a missing folder.
DWORD WinErrorFromErrno(int error, const char* path = nullptr);

}  // namespace platform
