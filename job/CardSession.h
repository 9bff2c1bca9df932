// SPDX-License-Identifier: GPL-3.0-or-later
// CCardSession: a job's hold on one card, from the checks before the warning to the card given back.
#pragma once

#include <cstdint>
#include <functional>

#include "device/ScsiDevice.h"
#include "job/FailureReason.h"
#include "job/FormatLayout.h"
#include "platform/CString.h"
#include "platform/FileApi.h"
#include "platform/WinTypes.h"
#include "service/CardRecord.h"

struct SystemFileSet;

// What a job is about to do to a card, as far as the checks before its warning need to know.
struct CardPlan {
    // The label as typed (empty for none); only a format writes one.
    CString strLabel;
    // The data card's layout; a start disk always gets the classic one.
    FormatLayout layout;
    // A start disk's FreeDOS folder, Windows-style and without a trailing separator; empty for a
    // data card.
    CString strFreeDosDir;
    // The card's device path, or where to ask for it: asked only once the card is found not locked
    // (the window asks the service for it).
    CString strDevicePath;
    std::function<CString()> askDevicePath;
    // Set by the checks: the card's own size in bytes (more than the record's count where that
    // stops at its 32-bit limit).
    std::uint64_t nTrueBytes = 0;
};

// Everything that refuses a card before the user is warned, in the one order every front end and
// every job uses: the label, a locked card, a size no format fits, the start disk's system files and
// their room on the card. No reason is set when the card may be written.
// files, when given, gets the start disk's system files as they were found, for the copy.
CFailureReason CheckBeforeWarning(const CardRecord& record, CardPlan& plan, SystemFileSet* files = nullptr);

// Why a job stops at one of its safe points: a signal the command line held back (a window never
// holds one, so none is ever pending there). False, with reason left as it is, when none came.
bool Interrupted(CFailureReason& reason);

// The worker's side of WM_JOB_BEGIN: posts it with an event the window's thread sets once it has
// asked the service for the card (AnswerJobBegin), and waits for that. False when the window's
// thread went away before it answered: the job must not touch the card then.
bool BeginJobAndAwaitAccess(HWND window);
// The window's side, called from its WM_JOB_BEGIN handler after BeginCardAccess.
void AnswerJobBegin(LPARAM lParam);

// Takes one card for a job: opens the drive letter's volume (which unmounts what the system has
// mounted of it), then the card device the job sends its commands to, and holds the two to the same
// card; at the end flushes and closes the device and dismounts the volume, so that the system reads
// the card's new contents. A job is this session and its own writes between Open and Finish.
class CCardSession {
public:
    // device: the job's card device, which the session opens and closes.
    explicit CCardSession(CScsiDevice& device);
    ~CCardSession();
    CCardSession(const CCardSession&) = delete;
    CCardSession& operator=(const CCardSession&) = delete;

    // How the device is opened once its path and LUN are set: the device's own Open unless a job
    // has another way (past the system's cache, for one).
    void (*m_pOpenDevice)(CScsiDevice& device) = nullptr;

    // Opens the volume of drive 'A' + driveIndex and the device at devicePath. false with m_reason
    // set when the volume cannot be freed (nothing touched) or the device is not the volume's card;
    // with m_reason unset when the device did not open (its own reason says why).
    bool Open(int driveIndex, const CString& devicePath, BYTE lun);
    // Flushes what is cached to the card, closes the device and dismounts the volume; false with
    // m_reason set when any of that fails: the card does not hold what was written then.
    bool Finish();
    // Lets the volume go (the device is the job's to close); also on every way out of a failed job.
    void Release();

    // Whether the volume is held: after a failed Open, false when nothing of the card was touched.
    bool HoldsVolume() const { return m_hVolume != INVALID_HANDLE_VALUE; }
    // Why the platform refused the card device at its open; empty when it did not.
    const platform::Refusal& OpenRefusal() const { return m_openRefusal; }

    CFailureReason m_reason;

private:
    CScsiDevice& m_device;
    HANDLE m_hVolume = INVALID_HANDLE_VALUE;
    platform::Refusal m_openRefusal;
};
