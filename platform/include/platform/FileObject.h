// SPDX-License-Identifier: GPL-3.0-or-later
// FileObject: the kernel object behind a handle that DeviceIoControl accepts.
#pragma once

#include "platform/Handles.h"
#include "platform/WinTypes.h"

namespace platform {

// DeviceIoControl looks the handle up and calls IoControl on it, so a library can add its own kind
// of handle (the format job's volume object) without touching the device code.
class FileObject : public KernelObject {
public:
    // One control request, with DeviceIoControl's arguments. Returns TRUE, or FALSE with the last
    // error set; a control code the object does not know fails with ERROR_INVALID_FUNCTION.
    virtual BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                           LPDWORD returned) = 0;

    // The open file or device behind the handle, or -1 when there is none (tells which card a
    // handle reaches).
    virtual int Descriptor() const { return -1; }
};

}  // namespace platform
