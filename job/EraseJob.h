// SPDX-License-Identifier: GPL-3.0-or-later
// CEraseJob: every block of an opened, confirmed card handed back to the card with its own command.
#pragma once

#include <functional>

#include "device/ScsiDevice.h"
#include "job/FailureReason.h"
#include "platform/WinTypes.h"

// How a card's blocks are handed back: with the card's own erase commands in a built-in slot whose
// system lets a program send them, else as its Block Limits and Logical Block Provisioning pages say.
struct ErasePlan {
    enum class Method { None, Unmap, WriteSame, SdSlot };
    Method method = Method::None;
    DWORD dwBlocksPerCommand = 0;
    BOOL bReadsZeros = FALSE;  // LBPRZ: a block handed back reads as zeros

    // UNMAP where the device takes it and states how much at a time, else WRITE SAME(16) with the
    // unmap bit, else nothing; each command within the device's stated maximum, a whole number of
    // its optimal granularity, and at most kLongestCommand.
    static ErasePlan For(const ScsiProvisioning& provisioning);

    // 1 GiB: a 64 GiB card in 64 steps of progress, each far inside the device's time-out.
    static constexpr DWORD kLongestCommand = 1u << 21;
    // What an UNMAP may carry when the device has no Block Limits page: 32 MiB, which the devices
    // that state a maximum all take.
    static constexpr DWORD kUnstatedUnmap = 1u << 16;
    // One erase of a card in a built-in slot: 64 MiB, sixteen allocation units of 4 MiB. The card
    // holds the data line busy until its ERASE is done, and host controllers time a busy line out
    // on their own; a short range keeps each erase well inside it (and the progress moving).
    static constexpr DWORD kSlotErase = 1u << 17;
};

// The job runs on a device the caller opened (and whose warning the user confirmed); it neither
// opens nor closes it. Check sends no write; Run writes.
class CEraseJob {
public:
    explicit CEraseJob(CScsiDevice& device);

    // Before anything is written: whether the card can be erased at all. 1 with m_plan set; 0 with
    // m_reason: IDS_REASON_CANNOT_ERASE when the card or its reader takes neither command,
    // IDS_REASON_SLOT_CANNOT_ERASE with the system's answer when a built-in slot refused the card's
    // own erase and its driver takes neither SCSI command either (the overwrite is the offer in both),
    // or why the device could not be asked.
    int Check();
    // Zeroes the first MiB (so that an erase ended early leaves a card without a partition table,
    // recognisably unformatted), then hands back every block from sector 0 up in the plan's commands.
    // 1 when every command was acknowledged; 0 with m_reason otherwise. Check must have succeeded.
    int Run();

    // Told after every command: blocks handed back of the card's total.
    std::function<void(ULONGLONG done, ULONGLONG total)> m_onProgress;
    // Asked before every command; true ends the erase there with IDS_REASON_ERASE_STOPPED.
    std::function<bool()> m_shouldStop;

    ErasePlan m_plan;
    ULONGLONG m_qwBlocks = 0;
    ULONGLONG m_qwErased = 0;  // blocks from sector 0 that the card acknowledged
    CFailureReason m_reason;

private:
    int ZeroStart();
    int Fail(UINT fallback);

    CScsiDevice& m_device;
};
