// SPDX-License-Identifier: GPL-3.0-or-later
// CFailureReason: why a format failed, told to the user beside the result text.
#pragma once

#include <string>

#include "engine/EngineFailure.h"

#include "platform/CString.h"
#include "platform/FileApi.h"
#include "platform/WinTypes.h"

class CScsiDevice;

// A reason is the id of its text in the string tables (IDS_REASON_... in res/resource.h) and the
// details that fill the text's %s places, in order. A new reason is one id and one text per language;
// nothing else needs to know it.
struct CFailureReason {
    UINT m_nId = 0;
    CString m_strDetail1;
    CString m_strDetail2;
    // Whether the card had been sent a write when the job failed, and whether one may have changed it:
    // only then may it be half written.
    bool m_bWriteTried = false;
    bool m_bCardWritten = false;

    bool IsSet() const { return m_nId != 0; }
};

CFailureReason MakeReason(UINT id, const CString& detail1 = CString(), const CString& detail2 = CString());

// The reason's text in the UI language; empty when no reason is set.
CString FailureReasonText(const CFailureReason& reason);

// Why opening path for writing failed, from the system error code of the failed open and the
// platform's refusal reason (platform::LastRefusalReason) when it refused the device.
CFailureReason ReasonForOpenError(DWORD error, const CString& path, const platform::Refusal& refusal);

// What a system error code of a failed call on the card or its volume says.
CFailureReason ReasonForSystemError(DWORD error);

// Why the card device's last step failed: its open, its block length, or its last failed command
// (system error or sense data). No reason is set when the device saw no failure at all.
CFailureReason ReasonForDevice(const CScsiDevice& device, const platform::Refusal& openRefusal);

// What the formatter's own cause of a failure says to the user; no reason for EngineFailure::None.
CFailureReason ReasonForEngine(EngineFailure why);

// Whether the card device's last failure means the card can no longer be reached at all: the device
// is not open, the card was pulled, changed or locked, or the reader is gone from the bus.
bool IsCardUnreachable(const CScsiDevice& device, const platform::Refusal& openRefusal);
