// SPDX-License-Identifier: GPL-3.0-or-later
// PostProgress and PostResult: the job's reports, posted to the main dialog's window.
#include "job/JobMessages.h"

#include "job/FailureReason.h"
#include "platform/CWnd.h"
#include "platform/Messages.h"
#include "service/MainDialog.h"

namespace {

void PostToMainDialog(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!g_pMainDlg) return;
    CWnd* window = MainDialogWindow(g_pMainDlg);
    // A post that fails (the window is gone) is dropped: the job has no one else to tell.
    if (window) PostMessageW(window->m_hWnd, message, wParam, lParam);
}

}  // namespace

void PostJobMessage(UINT message, WPARAM wParam, LPARAM lParam) { PostToMainDialog(message, wParam, lParam); }

void PostProgress(int percent) { PostToMainDialog(WM_JOB_PROGRESS, static_cast<WPARAM>(percent), 0); }

void PostResult(int success, int startDisk) { PostResult(success, startDisk, CFailureReason()); }

void PostResult(int success, int startDisk, const CFailureReason& reason)
{
    // Written before the post: the dialog reads it only once the result message has arrived.
    if (g_pMainDlg) MainDialogSetFailureReason(g_pMainDlg, reason);
    PostToMainDialog(WM_JOB_RESULT, static_cast<WPARAM>(success), static_cast<LPARAM>(startDisk));
}
