// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatDlg's capacity check: the window menu's command, the time left, the verdict and the offer.
#include "job/CapacityCheckText.h"
#include "engine/MediaLimits.h"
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
    m_bCheckEnded = false;
    m_dwSectorLimit = 0;
    m_checkStart = std::chrono::steady_clock::now();
    OnOK();
    if (m_nJobsStarted == started) m_bCheckJob = false;
}

void CFormatDlg::OnSurfaceTest()
{
    if (!m_btnStart.IsWindowEnabled()) return;
    // The test writes every sector: it is chosen, confirmed and started as a format is, with the
    // test before the format in the same job.
    m_bSurfaceTest = true;
    m_dwSectorLimit = 0;
    OnOK();
    m_bSurfaceTest = false;
}

LRESULT CFormatDlg::OnPassProgress(WPARAM wParam, LPARAM lParam)
{
    m_ctlProgress.SetPos(PassProgressPercent(wParam));
    CString title;
    title.LoadString(IDS_APP_TITLE);
    title += u" - ";
    title += PassProgressText(wParam, lParam);
    SetWindowText(title);
    return 0;
}

void CFormatDlg::ShowPassResult()
{
    CString caption;
    caption.LoadString(IDS_TEST_RESULT_TITLE);
    const CapacityVerdict verdict = m_passOutcome.capacity;
    const bool keepsLess = m_resultReason.m_nId == IDS_REASON_TEST_KEEPS_LESS;
    CString heading;
    heading.LoadString(keepsLess ? IDS_TEST_NOT_FORMATTED : IDS_TEST_RESULT_TITLE);
    if (!keepsLess || verdict.qwUsable < MIN_CARD_SECTORS) {
        MessageBox(heading, caption, MB_OK | (keepsLess ? MB_ICONEXCLAMATION : MB_ICONINFORMATION),
                   m_passOutcome.strResult);
        return;
    }
    // The capacity check's offer, taken the way the check takes it: the format of the part that
    // works starts once the test's thread has ended.
    m_bCheckJob = true;
    m_bCheckEnded = false;
    if (MessageBox(heading, caption, MB_OKCANCEL | MB_ICONEXCLAMATION, m_passOutcome.strResult) == IDOK)
        FormatAfterCheck(verdict.FormatLimit());
}

void CFormatDlg::OfferOverwrite()
{
    CString caption;
    caption.LoadString(IDS_APP_TITLE);
    CString question;
    question.LoadString(IDS_CLI_OVERWRITE_INSTEAD);
    // Taken, it starts as the check's format does: now when the erase's thread has ended while the
    // box was open, else once it ends. Declined, the reason below the question has said that
    // nothing was written.
    m_bCheckJob = true;
    m_bCheckEnded = false;
    if (MessageBox(question, caption, MB_OKCANCEL | MB_ICONQUESTION, FailureReasonText(m_resultReason)) != IDOK)
        return;
    m_nextPass = CardPass::Overwrite;
    FormatAfterCheck(m_dwSectorLimit);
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
        // The check left the card erased, without a partition table or a file system: it is
        // formatted now as the dialog's options say, after the warning the user agreed to.
        MessageBox(CapacityVerdictText(verdict), caption, MB_OK | MB_ICONINFORMATION);
        FormatAfterCheck(0);
        return 0;
    }
    CString details = CapacityKindText(verdict);
    details += u"\n";
    details += CapacityOfferText(verdict);
    if (verdict.qwUsable < MIN_CARD_SECTORS) {
        MessageBox(CapacityVerdictText(verdict), caption, MB_OK | MB_ICONEXCLAMATION, details);
        return 0;
    }
    // The box waits for the user while the check's thread ends: its WM_JOB_END is handled during
    // the box, so the answer starts the format itself when it comes after that.
    if (MessageBox(CapacityVerdictText(verdict), caption, MB_OKCANCEL | MB_ICONEXCLAMATION, details) == IDOK)
        FormatAfterCheck(verdict.FormatLimit());
    return 0;
}

void CFormatDlg::FormatAfterCheck(DWORD limit)
{
    m_bFormatUsable = true;
    m_dwSectorLimit = limit;
    if (m_bCheckEnded) StartFormatAfterCheck();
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
    m_bCheckEnded = true;
    if (m_bFormatUsable) StartFormatAfterCheck();
}

void CFormatDlg::StartFormatAfterCheck()
{
    m_bFormatUsable = false;
    m_bCheckEnded = false;
    m_jobPass = CardPassRequest();
    m_jobPass.pass = m_nextPass;
    m_nextPass = CardPass::None;
    // The card the user confirmed and checked, with the label, the FreeDOS option and the file system
    // as they stand.
    if (!m_pRecords[m_nJobDrive]) {
        m_dwSectorLimit = 0;
        return;
    }
    m_jobLayout = ChosenLayout();
    StartJob(m_nJobDrive);
}
