// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatDlg's capacity check: the window menu's command, the time left, the verdict and the offer.
#include "job/CapacityCheckText.h"
#include "res/resource.h"
#include "ui/FormatDlg.h"

void CFormatDlg::OnCheckCapacity()
{
    // Not while a job runs: its controls are locked and the card is held.
    if (!m_btnStart.IsWindowEnabled()) return;
    // The check erases the card: it is chosen, confirmed and started exactly as a format is, and the
    // thread body runs the check instead.
    const int started = m_nJobsStarted;
    m_bCheckJob = true;
    m_bFormatUsable = false;
    m_dwSectorLimit = 0;
    m_checkStart = std::chrono::steady_clock::now();
    OnOK();
    if (m_nJobsStarted == started) m_bCheckJob = false;
}

void CFormatDlg::ShowCheckTimeLeft(int percent)
{
    if (percent <= 0) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_checkStart).count();
    CString title;
    title.LoadString(IDS_APP_TITLE);
    title += u" - ";
    title += CapacityTimeLeftText(elapsed * (100 - percent) / percent);
    SetWindowText(title);
}

LRESULT CFormatDlg::OnCheckResult(WPARAM wParam, LPARAM /*lParam*/)
{
    CString caption;
    caption.LoadString(IDS_APP_TITLE);
    if (wParam == 0) {
        CString failed;
        failed.LoadString(IDS_CHECK_FAILED);
        MessageBox(failed, caption, MB_OK | MB_ICONHAND, FailureReasonText(m_resultReason));
        return 0;
    }
    const CapacityVerdict verdict = m_checkVerdict;
    if (verdict.IsGood()) {
        MessageBox(CapacityVerdictText(verdict), caption, MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    CString details = CapacityKindText(verdict);
    details += u"\n";
    details += CapacityOfferText(verdict);
    if (verdict.dwUsable < MIN_CARD_SECTORS) {
        MessageBox(CapacityVerdictText(verdict), caption, MB_OK | MB_ICONEXCLAMATION, details);
        return 0;
    }
    // OK formats the part that works once the check's thread has ended (EndCheckJob).
    if (MessageBox(CapacityVerdictText(verdict), caption, MB_OKCANCEL | MB_ICONEXCLAMATION, details) == IDOK) {
        m_bFormatUsable = true;
        m_dwSectorLimit = verdict.dwUsable;
    }
    return 0;
}

void CFormatDlg::EndCheckJob()
{
    if (!m_bCheckJob) {
        // A format has ended; the next one covers the whole card again.
        m_dwSectorLimit = 0;
        return;
    }
    m_bCheckJob = false;
    UpdateTitle();
    if (!m_bFormatUsable) return;
    m_bFormatUsable = false;
    // The card the user confirmed and checked, with the label, the FreeDOS option and the file system
    // as they stand.
    if (!m_pRecords[m_nJobDrive]) {
        m_dwSectorLimit = 0;
        return;
    }
    m_jobLayout = ChosenLayout();
    StartJob(m_nJobDrive);
}
