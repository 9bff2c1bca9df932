// SPDX-License-Identifier: GPL-3.0-or-later
// RunFormatJobThread: the worker's thread body, the one sequence of a job between WM_JOB_BEGIN and WM_JOB_END.
#pragma once

#include <functional>

#include "job/CardPass.h"
#include "job/FormatLayout.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

// Posts WM_JOB_BEGIN to window and waits for its answer (BeginJobAndAwaitAccess), runs one CFormatJob on drive index drive (a start disk when freeDos
// is 1) and posts WM_JOB_END; the job has posted its own progress and result in between. The label
// is asked for only after WM_JOB_BEGIN is on its way, because the dialog's source of it answers from
// the window's own thread. The job, and with it the card device, is let go only after WM_JOB_END.
// Returns what the job returned: 1 for success, 0 for failure.
// sectorLimit: format only that many sectors from the start of the card (0: the whole card);
// layout: the layout of a data card; pass: what is done to every sector before the format, with
// what it found left in outcome (when given) before the job's result is posted.
int RunFormatJobThread(HWND window, int drive, int freeDos, const CString& freeDosDir,
                       const std::function<CString()>& label, DWORD sectorLimit = 0,
                       const FormatLayout& layout = FormatLayout(), const CardPassRequest& pass = CardPassRequest(),
                       CardPassOutcome* outcome = nullptr);
