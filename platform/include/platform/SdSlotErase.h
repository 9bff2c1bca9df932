// SPDX-License-Identifier: GPL-3.0-or-later
// The erase of a card in a built-in SD or MMC slot with the card's own erase commands, where the
// system lets a program send them to the slot's host.
//
// On Windows the SD stack takes card commands from programs (IOCTL_SFFDISK_DEVICE_COMMAND); the
// handle of a card on the SD or MMC bus erases through it. On Linux a built-in slot's card
// (mmcblkN) is handed back through the block layer's discard behind the SCSI translator instead, so
// no handle there reaches a slot of this kind.
#pragma once

#include <cstdint>

#include "platform/ScopedTable.h"
#include "platform/WinTypes.h"

namespace platform {

// What the slot behind a card handle says about erasing.
struct SdSlotErase {
    BOOL bBuiltInSlot = FALSE;  // the handle reaches a card in a built-in SD or MMC slot
    BOOL bMmc = FALSE;          // an MMC card, which takes MMC's erase group commands
    BOOL bTakesErase = FALSE;   // the slot took the command that starts an erase
    DWORD dwRefusal = 0;        // bBuiltInSlot without bTakesErase: the system's answer (its error code)
};

// Asks the slot behind handle, a card of cardBlocks 512-byte blocks. In a built-in slot this sends
// the command that names where an erase starts and nothing more: a card erases nothing until it is
// told to, and any other command cancels what was named. TRUE with *out filled (bBuiltInSlot FALSE
// for any other handle); FALSE with ERROR_INVALID_HANDLE when the handle is not one of a file or
// device.
BOOL QuerySdSlotErase(HANDLE handle, std::uint64_t cardBlocks, SdSlotErase* out);

// Erases count blocks from first on the card of cardBlocks blocks in the built-in slot behind
// handle, with the card's own commands. TRUE when every command of the erase was acknowledged;
// FALSE with the system's error code as the last error otherwise (ERROR_NOT_SUPPORTED for a handle
// whose slot is not of this kind).
BOOL EraseSdSlotBlocks(HANDLE handle, std::uint64_t cardBlocks, std::uint64_t first, std::uint64_t count);

// The table the two calls above go through, so that a test of the erase can stand a slot in on
// any system (ScopedTableEntry, platform/ScopedTable.h).
struct SdSlotEraseCalls {
    BOOL (*QuerySdSlotErase)(HANDLE, std::uint64_t, SdSlotErase*);
    BOOL (*EraseSdSlotBlocks)(HANDLE, std::uint64_t, std::uint64_t, std::uint64_t);
};
SdSlotEraseCalls& SdSlotEraseApi();
const SdSlotEraseCalls& RealSdSlotErase();
template <>
struct TableInUse<SdSlotEraseCalls> {
    static SdSlotEraseCalls& Get() { return SdSlotEraseApi(); }
};

}  // namespace platform
