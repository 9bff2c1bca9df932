// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatDlg's start flow: confirmation, the job on the worker thread, progress, result and closing.
#include "job/CapacityCheckJob.h"
#include "job/CardSession.h"
#include "job/CardText.h"
#include "job/EraseSummary.h"
#include "job/VolumeLabel.h"
#include "platform/CodePage.h"
#include "res/resource.h"
#include "ui/FormatDlg.h"

void CFormatDlg::OnOK()
{
    UpdateData(TRUE);

    CString caption;
    caption.LoadString(IDS_APP_TITLE);
    int selected = m_comboDevice.GetCurSel();
    if (selected < 0) {
        CString text;
        text.LoadString(IDS_NO_CARD);
        MessageBox(text, caption, MB_OK | MB_ICONINFORMATION);
        return;
    }

    int drive = static_cast<int>(m_comboDevice.GetItemData(selected));
    const CardRecord* record = m_pRecords[drive];
    if (!record) {
        // An item is listed exactly while its record pointer is set; a mismatch means the list and
        // the table have drifted apart, and there is no card to describe.
        CString text;
        text.LoadString(IDS_NO_CARD);
        MessageBox(text, caption, MB_OK | MB_ICONINFORMATION);
        return;
    }
    const WCHAR* typeName = CardTypeName(record->bCardType);
    // The card the warning is about, as the service describes it; the refresh may rewrite the record
    // in place while the box is open.
    const CardRecord warned = *record;

    // What would refuse the format anyway is said before the user is asked to agree to it, as the
    // job checks it again: a label the job cannot write (exFAT keeps it as typed, FAT in the OEM
    // code page), a locked card (the user can unlock it and start again), a card no format fits, a
    // start disk's system files that cannot be copied.
    const FormatLayout layout = ChosenLayout();
    CardPlan plan;
    m_editLabel.GetWindowText(plan.strLabel);
    plan.layout = layout;
    if (m_bFreeDos == 1) plan.strFreeDosDir = m_strFreeDosDir;
    plan.askDevicePath = [&] { return QueryDevicePath(warned.dwPathIndex); };
    if (const CFailureReason refusal = CheckBeforeWarning(warned, plan); refusal.IsSet()) {
        RefuseBeforeWarning(refusal);
        return;
    }
    const CString devicePath = plan.strDevicePath;
    const std::uint64_t bytes = plan.nTrueBytes;
    const CString text = ConfirmationWarningText(m_bFreeDos, warned, layout);
    // Below the warning: which card, in which reader, and what on it is about to be lost.
    CString erased = DescribeErasure(static_cast<WCHAR>(u'A' + drive), typeName, bytes, devicePath);
    // What is done to every sector before the format, said with the rest of what is lost.
    CardPassRequest pass;
    if (m_bSurfaceTest) pass.pass = CardPass::SurfaceTest;
    else if (m_btnEraseFirst.GetCheck() == BST_CHECKED) pass.pass = CardPass::Erase;
    else if (m_btnOverwriteFirst.GetCheck() == BST_CHECKED) pass.pass = CardPass::Overwrite;
    if (pass.pass != CardPass::None) {
        CString first;
        first.LoadString(pass.pass == CardPass::Erase       ? IDS_WARN_ERASE_FIRST
                         : pass.pass == CardPass::Overwrite ? IDS_WARN_OVERWRITE_FIRST
                                                            : IDS_WARN_TEST_FIRST);
        erased += u"\n";
        erased += first;
    }
    if (MessageBox(text, caption + typeName, MB_OKCANCEL | MB_ICONEXCLAMATION, erased) != IDOK) return;

    // A second press of Start before the first job's WM_JOB_BEGIN was handled opens a second box,
    // during which that job begins and locks the controls. Starting again now would hold this thread
    // in StartJob's wait for the whole of the running format; the running job reports for itself.
    if (!m_btnStart.IsWindowEnabled()) return;

    // The refresh keeps running while the box is open: the card may have left its slot meanwhile.
    // Formatting whatever the slot holds now, or nothing, is not what the user confirmed.
    record = m_pRecords[drive];
    if (!record || record->bPresent != 1) {
        CString gone;
        gone.LoadString(IDS_NO_CARD);
        MessageBox(gone, caption, MB_OK | MB_ICONINFORMATION);
        return;
    }
    // Another card in the same slot (another size, type, reader unit or device) is not the card the
    // user agreed to erase: nothing is written, and the user is told why.
    if (record->dwCapacity != warned.dwCapacity || record->bCardType != warned.bCardType ||
        record->bLun != warned.bLun || record->dwPathIndex != warned.dwPathIndex) {
        CString failed;
        failed.LoadString(RefusalHeading());
        MessageBox(failed, caption, MB_OK | MB_ICONHAND, FailureReasonText(MakeReason(IDS_REASON_CARD_CHANGED)));
        return;
    }
    m_strDevicePath = QueryDevicePath(record->dwPathIndex);
    m_jobLayout = layout;
    pass.runValue = NewCapacityRunValue();
    m_jobPass = pass;
    StartJob(drive);
}

UINT CFormatDlg::RefusalHeading() const
{
    // The capacity check starts through the same steps as a format; refused, it is the check that
    // did not start.
    if (m_bCheckJob) return IDS_CHECK_NOT_STARTED;
    return m_bFreeDos == 1 ? IDS_STARTDISK_FAILED : IDS_FORMAT_FAILED;
}

void CFormatDlg::RefuseBeforeWarning(const CFailureReason& reason)
{
    CString caption;
    caption.LoadString(IDS_APP_TITLE);
    CString failed;
    failed.LoadString(RefusalHeading());
    MessageBox(failed, caption, MB_OK | MB_ICONHAND, FailureReasonText(reason));
}

CWinThread* CFormatDlg::StartJob(int drive)
{
    // Start is enabled only after the previous job's WM_JOB_END, so its thread has at most its last
    // clean-up left and asks nothing of this thread: the wait is short and cannot deadlock.
    while (IsFinished() == 0) SignalStop();
    Stop();
    m_nJobDrive = drive;
    ++m_nJobsStarted;
    return Start();
}

LRESULT CFormatDlg::OnJobBegin(WPARAM /*wParam*/, LPARAM lParam)
{
    // The job reads its card record without a lock: the table must not be rewritten under it.
    StopRefreshTimer();
    BeginCardAccess();
    // The worker waits for this before it looks at the record or at the service's answer.
    AnswerJobBegin(lParam);
    m_comboDevice.EnableWindow(FALSE);
    m_btnStart.EnableWindow(FALSE);
    m_editLabel.EnableWindow(FALSE);
    m_btnFreeDos.EnableWindow(FALSE);
    m_btnEraseFirst.EnableWindow(FALSE);
    m_btnOverwriteFirst.EnableWindow(FALSE);
    EnableFileSystemChoice(true);
    return 0;
}

LRESULT CFormatDlg::OnJobProgress(WPARAM wParam, LPARAM /*lParam*/)
{
    m_ctlProgress.SetPos(static_cast<int>(wParam));
    if (m_bCheckJob) ShowCheckTimeLeft(static_cast<int>(wParam));
    return 0;
}

LRESULT CFormatDlg::OnJobResult(WPARAM wParam, LPARAM lParam)
{
    bool startDisk = lParam == 1;
    bool success = wParam != 0;
    UINT id = startDisk ? (success ? IDS_STARTDISK_OK : IDS_STARTDISK_FAILED)
                        : (success ? IDS_FORMAT_OK : IDS_FORMAT_FAILED);
    CString text;
    CString caption;
    text.LoadString(id);
    caption.LoadString(IDS_APP_TITLE);
    // What the erase or the test found comes first, in a box of its own for the test.
    if (m_passOutcome.bDone && m_jobPass.pass == CardPass::SurfaceTest) {
        ShowPassResult();
        if (m_resultReason.m_nId == IDS_REASON_TEST_KEEPS_LESS) return 0;  // the offer was made instead
    }
    // A card that cannot erase (nothing written), or whose reader refused once it had begun: instead
    // of the failure, the overwrite is offered, as the command line offers it.
    if (!success && m_jobPass.pass == CardPass::Erase && OverwriteMayFollow(m_resultReason)) {
        OfferOverwrite();
        return 0;
    }
    // The result text stays what it always was; why a format failed goes below it (and what the
    // erase or the overwrite did, below a success).
    CString reason = success ? CString() : FailureReasonText(m_resultReason);
    if (success && m_passOutcome.bDone && m_jobPass.pass != CardPass::SurfaceTest) reason = m_passOutcome.strResult;
    MessageBox(text, caption, MB_OK | (success ? MB_ICONINFORMATION : MB_ICONHAND), reason);
    return 0;
}

LRESULT CFormatDlg::OnJobEnd(WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    m_comboDevice.EnableWindow(TRUE);
    m_btnStart.EnableWindow(TRUE);
    m_editLabel.EnableWindow(TRUE);
    m_btnFreeDos.EnableWindow(TRUE);
    m_btnEraseFirst.EnableWindow(TRUE);
    m_btnOverwriteFirst.EnableWindow(TRUE);
    EnableFileSystemChoice(false);
    m_ctlProgress.SetPos(0);
    // The next job goes over no sector first unless chosen again.
    if (m_jobPass.pass != CardPass::None) UpdateTitle();
    m_jobPass = CardPassRequest();
    EndCardAccess();
    StartRefreshTimer();
    EndCheckJob();
    return 0;
}

void CFormatDlg::OnFreeDosClicked()
{
    m_bFreeDos = m_btnFreeDos.GetCheck() == BST_CHECKED ? 1 : 0;
    EnableFileSystemChoice(false);
    UpdateFreeDosDir();
    UpdateData(FALSE);
}

void CFormatDlg::OnEraseFirstClicked()
{
    if (m_btnEraseFirst.GetCheck() == BST_CHECKED) m_btnOverwriteFirst.SetCheck(BST_UNCHECKED);
}

void CFormatDlg::OnOverwriteFirstClicked()
{
    if (m_btnOverwriteFirst.GetCheck() == BST_CHECKED) m_btnEraseFirst.SetCheck(BST_UNCHECKED);
}

void CFormatDlg::OnCancel()
{
    if (IsFinished() != 0) {
        Stop();
        CDialog::OnCancel();
        return;
    }
    // A running format is never cut short: close once its thread has ended (OnTimer).
    SetTimer(TIMER_CLOSE_WAIT, CLOSE_WAIT_PERIOD_MS, nullptr);
}

void CFormatDlg::OnLabelChanged()
{
    CString text;
    m_editLabel.GetWindowText(text);
    // A label is 11 bytes of the code page FAT names use; a Chinese character takes two of them, so
    // the field counts bytes, not characters. What does not fit is cut before it reaches the card.
    std::u16string label = text.str();
    constexpr int kLabelBytes = 11;
    while (!label.empty() && WideCharToMultiByte(CP_OEMCP, 0, label.c_str(), static_cast<int>(label.size()), nullptr,
                                                 0, nullptr, nullptr) > kLabelBytes)
        label.pop_back();
    if (label != text.str()) m_editLabel.SetWindowText(label.c_str());
}
