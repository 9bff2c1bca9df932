// SPDX-License-Identifier: GPL-3.0-or-later
// RunCardPass: what a format job does to every sector of the card before it formats it.
#pragma once

#include <cstdint>
#include <functional>

#include "device/ScsiDevice.h"
#include "engine/CapacityProbe.h"
#include "job/FailureReason.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

enum class CardPass {
    None,
    Erase,        // every block handed back to the card with its own command (CEraseJob)
    Overwrite,    // zeros over every sector
    SurfaceTest,  // every sector written with its own data, read back and compared, speeds measured
};

// Which pass a format job runs first, and how.
struct CardPassRequest {
    CardPass pass = CardPass::None;
    std::uint64_t runValue = 0;  // the surface test's value of this run, in every sector's data
    double linkMBps = 0;         // the reader's link speed where known, else 0
    // Asked before every command of the pass; true stops it there.
    std::function<bool()> shouldStop;
};

// Posted while a pass runs, at each whole percent: wParam the percent in its low byte and what is
// being done above it (PassProgressText reads it), lParam the seconds left, -1 while not known.
constexpr UINT WM_JOB_PASS_PROGRESS = WM_USER + 22;  // 0x0416

// What a pass that ran to its end found, for the front end to show beside the format's result.
struct CardPassOutcome {
    bool bDone = false;  // the pass ran over the whole card
    CString strResult;   // its findings in the UI language, a line each
    // The surface test's judgement of a card that keeps less than it reports; the format does not
    // follow then, and the front end makes the capacity check's offer.
    CapacityVerdict capacity;
    // The surface test's measure of the reader's link (ReaderLinkMBps), 0 where it is not known.
    double linkMBps = 0;
};

// What the link of the reader a card sits behind carries of data, in MB/s; 0 when its rate is not
// known (an image file, a built-in slot, a system that does not say).
double ReaderLinkMBps(const CString& devicePath);

// Runs pass on the job's card device, opened by its session and confirmed by the user; the device
// stays open. An erase first asks the device which command it takes, and ends without a write when
// it takes none (IDS_REASON_CANNOT_ERASE: the overwrite is the offer). A stop is asked of
// shouldStop before every command. Returns true when the format may follow; false with reason
// (its m_bCardWritten telling whether the card was touched) otherwise.
// linkMBps: the reader's link speed where known (0: not), for the test's note on speed classes.
bool RunCardPass(CScsiDevice& device, CardPass pass, std::uint64_t runValue, double linkMBps,
                 const std::function<bool()>& shouldStop, CardPassOutcome* outcome, CFailureReason* reason);

// Whether an erase ended before its first write because the card, its reader or its built-in slot
// cannot erase (IDS_REASON_CANNOT_ERASE, IDS_REASON_SLOT_CANNOT_ERASE): the overwrite is the offer.
bool CannotErase(const CFailureReason& reason);

// Whether the overwrite is offered after a failed erase: the card cannot erase, or its reader said it
// could and then refused (IDS_REASON_ERASE_REFUSED: the card has lost its first MiB and what was
// handed back before the refusal, nothing else).
bool OverwriteMayFollow(const CFailureReason& reason);

// "Overwriting every sector: 45 % (about 2 min left)", from a WM_JOB_PASS_PROGRESS's parameters.
CString PassProgressText(WPARAM wParam, LPARAM lParam);
// The percent of a WM_JOB_PASS_PROGRESS.
int PassProgressPercent(WPARAM wParam);
