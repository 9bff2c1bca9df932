// SPDX-License-Identifier: GPL-3.0-or-later
// The table a built-in slot's erase goes through, on both systems; each gives RealSdSlotErase.
#include "platform/SdSlotErase.h"

namespace platform {

SdSlotEraseCalls& SdSlotEraseApi()
{
    static SdSlotEraseCalls calls = RealSdSlotErase();
    return calls;
}

BOOL QuerySdSlotErase(HANDLE handle, std::uint64_t cardBlocks, SdSlotErase* out)
{
    return SdSlotEraseApi().QuerySdSlotErase(handle, cardBlocks, out);
}

BOOL EraseSdSlotBlocks(HANDLE handle, std::uint64_t cardBlocks, std::uint64_t first, std::uint64_t count)
{
    return SdSlotEraseApi().EraseSdSlotBlocks(handle, cardBlocks, first, count);
}

}  // namespace platform
