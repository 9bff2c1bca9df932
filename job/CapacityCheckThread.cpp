// SPDX-License-Identifier: GPL-3.0-or-later
// RunCapacityCheckThread: one capacity check on the worker thread, reported with the job messages.
#include "job/CapacityCheckThread.h"

#include "job/CapacityCheckJob.h"
#include "job/CardSession.h"
#include "job/FailureReason.h"
#include "job/JobMessages.h"
#include "platform/Messages.h"
#include "res/resource.h"
#include "service/CardService.h"
#include "service/MainDialog.h"

int RunCapacityCheckThread(HWND window, int drive, CapacityVerdict* verdict)
{
    // Once the window has answered, the service has said whether this client may hold the card.
    if (!BeginJobAndAwaitAccess(window)) {
        PostMessageW(window, WM_JOB_END, 0, 0);
        return 0;
    }
    CFailureReason reason;
    int checked = 0;
    CCardService* service = g_pMainDlg ? MainDialogCardService(g_pMainDlg) : nullptr;
    const CardRecord* listed = service && drive >= 0 && drive < 26 ? service->m_pRecords[drive] : nullptr;
    if (!listed) {
        reason = MakeReason(IDS_REASON_CARD_REMOVED);
    } else if (CardIsWriteProtected(*listed)) {
        // The window refuses a locked card before its warning; the record may have changed since.
        reason = MakeReason(IDS_REASON_LOCKED);
    } else if (service->CardAccessRefused()) {
        reason = MakeReason(IDS_REASON_IN_USE_FORMAT);
    } else if (MainDialogDevicePath(g_pMainDlg).IsEmpty()) {
        reason = MakeReason(IDS_REASON_SERVICE_GONE);
    } else {
        const CardRecord record = *listed;
        CCapacityCheckJob job;
        int shown = -1;
        job.m_onProgress = [&](std::uint32_t done, std::uint32_t total) {
            const int percent = total ? static_cast<int>(std::uint64_t{done} * 100 / total) : 0;
            if (percent != shown) PostMessageW(window, WM_JOB_PROGRESS, static_cast<WPARAM>(percent), 0);
            shown = percent;
        };
        checked = job.Run(drive, MainDialogDevicePath(g_pMainDlg), record.bLun, NewCapacityRunValue(), verdict);
        reason = job.m_reason;
    }
    if (g_pMainDlg) MainDialogSetFailureReason(g_pMainDlg, checked ? CFailureReason() : reason);
    PostMessageW(window, WM_JOB_CHECK_RESULT, checked ? 1 : 0, 0);
    PostMessageW(window, WM_JOB_END, 0, 0);
    return checked;
}
