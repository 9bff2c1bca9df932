// SPDX-License-Identifier: GPL-3.0-or-later
// RunFormatJobThread: the worker's thread body shared by the dialog, the command line and the tests.
#include "job/JobThreadBody.h"

#include "job/CardSession.h"
#include "job/FormatJob.h"
#include "job/JobMessages.h"
#include "platform/Handles.h"
#include "platform/Messages.h"

int RunFormatJobThread(HWND window, int drive, int freeDos, const CString& freeDosDir,
                       const std::function<CString()>& label, DWORD sectorLimit, const FormatLayout& layout,
                       const CardPassRequest& pass, CardPassOutcome* outcome)
{
    // Once the window has answered, it has stopped its card-table refresh and asked the service to
    // hold the card (BeginCardAccess): the job's checks of its card record and of CardAccessRefused
    // rely on that.
    if (!BeginJobAndAwaitAccess(window)) {
        PostMessageW(window, WM_JOB_END, 0, 0);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    const CString text = label();
    if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) {
        // The window's thread has gone: the label the user typed cannot be had, and nobody is left to
        // see a result. Formatting under another label is not what was asked; nothing is written.
        PostMessageW(window, WM_JOB_END, 0, 0);
        return 0;
    }

    CFormatJob job;
    job.SetFreeDosDir(freeDosDir);
    job.SetLabel(text);
    job.SetSectorLimit(sectorLimit);
    job.SetLayout(layout);
    job.SetCardPass(pass, outcome);
    const int result = job.Run(drive, freeDos);  // the job has posted its own result
    PostMessageW(window, WM_JOB_END, 0, 0);
    return result;
}  // the job, and with it the card device, goes only after WM_JOB_END is on its way
