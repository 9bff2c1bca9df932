// SPDX-License-Identifier: GPL-3.0-or-later
// RunCapacityCheckThread: the worker's thread body for a capacity check, between WM_JOB_BEGIN and WM_JOB_END.
#pragma once

#include "engine/CapacityProbe.h"
#include "platform/WinTypes.h"

// Posted after the check's progress: wParam 1 with the verdict in the body's verdict, 0 when the
// check could not finish (its reason left through MainDialogSetFailureReason first).
constexpr UINT WM_JOB_CHECK_RESULT = WM_USER + 21;  // 0x0415

// Posts WM_JOB_BEGIN, checks the card of drive index drive through the main dialog's card record
// and device path (as the format job does), posting WM_JOB_PROGRESS at each whole percent, then
// WM_JOB_CHECK_RESULT and WM_JOB_END. verdict is written before WM_JOB_CHECK_RESULT is posted.
// Returns 1 when the check gave a verdict.
int RunCapacityCheckThread(HWND window, int drive, CapacityVerdict* verdict);
