// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in slot's own erase on Linux: none. An mmcblk card is handed back through the block
// layer's discard behind the SCSI translator, which the mmc driver sends as the card's ERASE.
#include "platform/SdSlotErase.h"

#include "platform/FileObject.h"
#include "platform/Handles.h"

namespace platform {
namespace {

BOOL RealQuery(HANDLE handle, std::uint64_t, SdSlotErase* out)
{
    *out = SdSlotErase();
    if (ReferenceHandleAs<FileObject>(handle)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL RealErase(HANDLE handle, std::uint64_t, std::uint64_t, std::uint64_t)
{
    SetLastError(ReferenceHandleAs<FileObject>(handle) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
    return FALSE;
}

}  // namespace

const SdSlotEraseCalls& RealSdSlotErase()
{
    static const SdSlotEraseCalls real = {RealQuery, RealErase};
    return real;
}

}  // namespace platform
