// SPDX-License-Identifier: GPL-3.0-or-later
// Reading back what was written from the card, not from the system's cache of it.
#include "DeviceFile.h"
#include "platform/FileApi.h"

namespace platform {

BOOL DropCachedSectors(HANDLE device)
{
    const auto file = ReferenceHandleAs<DeviceFile>(device);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return file->DropCache();
}

}  // namespace platform
