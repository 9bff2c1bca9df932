// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatDlg: the main dialog, at once the window, the holder of the worker thread and the card-service client.
#pragma once

#include <chrono>

#include "engine/CapacityProbe.h"
#include "job/CardPass.h"
#include "job/FailureReason.h"
#include "job/FormatLayout.h"
#include "job/JobMessages.h"
#include "job/WorkThread.h"
#include "platform/Afx.h"
#include "service/CardService.h"
#include "service/MainDialog.h"

// Timer ids of the dialog window.
constexpr UINT_PTR TIMER_REFRESH = 17;     // polls the card table while the dialog is idle
constexpr UINT_PTR TIMER_CLOSE_WAIT = 18;  // polls for the end of a job after Cancel
constexpr UINT REFRESH_PERIOD_MS = 512;
constexpr UINT CLOSE_WAIT_PERIOD_MS = 16;

class CFormatDlg : public CDialog, public CWorkThread, public CCardService, public IMainDialog {
public:
    explicit CFormatDlg(CWnd* pParent = nullptr);
    ~CFormatDlg() override;

    // The size shown for a card and its device-list item: the rules the command line shares
    // (job/CardText.h).
    static void SizeToUnits(DWORD sectors, DWORD* pSize, BYTE* pUnit);
    // The drive index (0 to 25) that a command line names, -1 for none: everything but the program's
    // own path and the double quotes is scanned backwards for the last ASCII letter.
    static int DriveFromCommandLine(const CString& commandLine, const CString& modulePath);

    CString DeviceItemText(int index, const CardRecord* pRecord);

    // What the job and the card-service client use of the dialog.
    CWnd* MainWindow() override { return this; }
    CCardService* CardService() override { return this; }
    const CString& DevicePath() const override { return m_strDevicePath; }
    void SetFailureReason(const CFailureReason& reason) override { m_resultReason = reason; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // The worker's thread body: the format job (in its own file).
    void Run() override;

    virtual LRESULT OnJobEnd(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnJobBegin(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnJobProgress(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnJobResult(WPARAM wParam, LPARAM lParam);

    // Shell.
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnDestroy();
    void OnTimer(UINT_PTR nIDEvent);

    // Device list.
    void InitControls();
    // After a failed Connect: the reason, where one can be found.
    void ExplainUnreachableService();
    void ParseCommandLine();
    void SelectPreselected();
    void StartRefreshTimer();
    void StopRefreshTimer();
    void RefreshDevices();
    void AddDevice(int index, CardRecord* pRecord);
    void RemoveDevice(int index);
    void UpdateDevice(int index, CardRecord* pRecord);
    void UpdateFreeDosDir();
    void UpdateTitle();
    void OnDeviceSelEndOk();

    // The capacity check (in its own file): the window menu's command, the time left beside the
    // progress, the verdict and the offer to format the part that works.
    void OnCheckCapacity();
    // The surface and speed test (the window menu's item beside the check): a format with the
    // test first, through the same steps; its result in a box of its own, the offer for a card
    // that keeps less than it reports as the check makes it.
    void OnSurfaceTest();
    LRESULT OnPassProgress(WPARAM wParam, LPARAM lParam);
    void ShowPassResult();
    void ShowCheckTimeLeft(int percent);
    LRESULT OnCheckResult(WPARAM wParam, LPARAM lParam);
    // At the end of every job: after a check, the format the verdict leads to when the user took it.
    void EndCheckJob();
    // The format after a check (of the whole card, or of the sectors below limit): started now when
    // the check's thread has ended, else once it ends.
    void FormatAfterCheck(DWORD limit);
    void StartFormatAfterCheck();

    // Start, progress and result.
    CWinThread* StartJob(int drive);
    // The failure box for a format refused before its warning, with the reason below the text.
    void RefuseBeforeWarning(const CFailureReason& reason);
    // The heading of a box that refuses a job before it starts: the format chosen, or the check.
    UINT RefusalHeading() const;
    void OnFreeDosClicked();
    // "Erase the card first" and "Overwrite the card first": either, or neither.
    void OnEraseFirstClicked();
    void OnOverwriteFirstClicked();
    // A card or reader that cannot erase, found before anything was written: the overwrite is
    // offered, and taken runs as a job of its own on the same card once the erase's thread has ended.
    void OfferOverwrite();
    // The file-system list (in its own file): its four choices, the layout chosen (the classic one
    // for a start disk), and whether it can be changed now.
    void FillFileSystemChoices();
    FormatLayout ChosenLayout();
    void EnableFileSystemChoice(bool jobRunning);
    // Keeps the label field to what a volume label can hold: 11 bytes in the OEM code page.
    void OnLabelChanged();

    UINT m_nRefreshTimer;
    int m_nPreselectedDrive;
    CString m_strDevicePath;
    // Why the last job failed, left by the job just before its result message.
    CFailureReason m_resultReason;
    CString m_strFreeDosDir;
    int m_nJobDrive;
    CButton m_btnFreeDos;
    CProgressCtrl m_ctlProgress;
    CEdit m_editLabel;
    CButton m_btnStart;
    CComboBox m_comboDevice;
    CComboBox m_comboFileSystem;
    CButton m_btnEraseFirst;
    CButton m_btnOverwriteFirst;
    // What the next (or running) job does to every sector before its format, and what that found.
    bool m_bSurfaceTest = false;
    CardPassRequest m_jobPass;
    CardPassOutcome m_passOutcome;
    // The layout of the job started last, as the user confirmed it.
    FormatLayout m_jobLayout;
    BOOL m_bFreeDos;
    HICON m_hIcon;
    // The capacity check: whether the next (or running) job is a check, its verdict, when it began,
    // and the sectors the format after it may use (0: the whole card).
    bool m_bCheckJob = false;
    bool m_bFormatUsable = false;
    // The check's thread ended (WM_JOB_END) while its verdict's box was still open.
    bool m_bCheckEnded = false;
    int m_nJobsStarted = 0;
    CapacityVerdict m_checkVerdict;
    std::chrono::steady_clock::time_point m_checkStart;
    DWORD m_dwSectorLimit = 0;
    // What the job that follows a check or an offer does before its format: the overwrite the user
    // took for a card that cannot erase, else nothing.
    CardPass m_nextPass = CardPass::None;

    DECLARE_MESSAGE_MAP()
};
