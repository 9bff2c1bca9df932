// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel handle table: every HANDLE the stand-ins hand out names one reference-counted object.
#pragma once

#include <memory>

#include "platform/WinTypes.h"

namespace platform {

// Base of everything a HANDLE can stand for (an open file or device, an event, a thread, a process).
class KernelObject {
public:
    virtual ~KernelObject() = default;

    // Called by CloseHandle as the handle goes. FALSE with the last error set when something written
    // through the object could not be made durable (a device's write-back failing at close): the
    // close must then report it rather than let the data be lost unnoticed.
    virtual BOOL OnClose() { return TRUE; }
};

// Enters the object into the table and returns its new handle. Handles are never reused within a
// process, so a stale handle fails with ERROR_INVALID_HANDLE instead of reaching another object.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null (with ERROR_INVALID_HANDLE as last error) for a handle that
// is not open. The reference keeps the object alive while a call on another thread closes it.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(ReferenceHandle(handle));
}

// Number of open handles; tests use it to show that nothing leaked.
std::size_t OpenHandleCount();

}  // namespace platform

BOOL CloseHandle(HANDLE hObject);
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
DWORD GetCurrentProcessId();
