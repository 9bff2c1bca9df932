// SPDX-License-Identifier: GPL-3.0-or-later
// The job messages by which the worker thread reports to the main dialog, and their posting helpers.
#pragma once

#include "platform/WinTypes.h"

struct CFailureReason;

// Private messages of the main dialog window, all posted, never sent.
constexpr UINT WM_JOB_BEGIN = WM_USER + 17;     // 0x0411; wParam 0, lParam the event to answer (AnswerJobBegin); first of a job
constexpr UINT WM_JOB_END = WM_USER + 18;       // 0x0412; wParam 0, lParam 0; last of a job
constexpr UINT WM_JOB_PROGRESS = WM_USER + 19;  // 0x0413; wParam percent done (0-100)
constexpr UINT WM_JOB_RESULT = WM_USER + 20;    // 0x0414; wParam 1 success / 0 failure, lParam 1 start disk

// Post to the window of g_pMainDlg; nothing happens while g_pMainDlg is null.
void PostProgress(int percent);
// Any other job message, the same way.
void PostJobMessage(UINT message, WPARAM wParam, LPARAM lParam);
void PostResult(int success, int startDisk);
// The same, with why the format failed handed to the dialog before the result is posted.
void PostResult(int success, int startDisk, const CFailureReason& reason);
