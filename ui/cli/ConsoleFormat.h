// SPDX-License-Identifier: GPL-3.0-or-later
// CConsoleFormat: the terminal's stand-in for the main dialog around one format job.
#pragma once

#include <iosfwd>

#include "job/CardPass.h"
#include "job/FailureReason.h"
#include "job/FormatLayout.h"
#include "job/WorkThread.h"
#include "platform/CString.h"
#include "platform/CWnd.h"
#include "platform/Messages.h"
#include "service/CardService.h"
#include "service/MainDialog.h"

// Runs one CFormatJob on the worker thread exactly as the dialog does (the same thread holder, the
// same job, the same messages) and shows what the dialog would show: progress, then the result text.
// While it runs, it is the registered main dialog, so the job reads its card record and device path here.
class CConsoleFormat : public CWorkThread, public IMessageTarget, public IMainDialog {
public:
    // progressBar: redraw one bar line (a terminal) instead of printing one line per step.
    CConsoleFormat(std::ostream& out, bool progressBar);
    ~CConsoleFormat() override;

    // Formats drive index through service's records (m_pRecords[drive] must be set) and devicePath.
    // When accessService is set, card access is begun and ended with the service around the job, as
    // the dialog does. Returns 1 when the job reported success, else 0.
    int Format(CCardService* service, int drive, const CString& devicePath, const CString& label,
               const CString& freeDosDir, int freeDos, bool accessService);

    // The thread body: the dialog's own job sequence, with the label given instead of read from a control.
    void Run() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    CWnd* MainWindow() override { return &m_wnd; }
    CCardService* CardService() override { return m_pService; }
    const CString& DevicePath() const override { return m_strDevicePath; }
    void SetFailureReason(const CFailureReason& reason) override { m_reason = reason; }

    CWnd m_wnd;
    CCardService* m_pService = nullptr;
    CString m_strDevicePath;
    // Sectors the next Format may use from the start of the card; 0 for all of them.
    DWORD m_dwSectorLimit = 0;
    // The layout the next Format gives a data card.
    FormatLayout m_layout;
    // What the next Format does to every sector first, and what that found (shown before the result).
    CardPassRequest m_pass;
    CardPassOutcome m_passOutcome;
    // Why the job failed, left by it just before its result message.
    CFailureReason m_reason;

private:
    void ShowProgress(int percent);
    void ShowPassProgress(WPARAM wParam, LPARAM lParam);
    // One of the interrupt texts, naming the signal that came.
    void ShowInterrupt(UINT id);
    // What the signal that came does to the card, by the step the job is at.
    void ShowInterruptNote();

    std::ostream& m_out;
    bool m_bProgressBar;
    bool m_bBarShown = false;
    bool m_bPassLineShown = false;  // the bar's line holds the pass's progress
    bool m_bAccessService = false;
    int m_nDrive = 0;
    int m_nFreeDos = 0;
    CString m_strLabel;
    CString m_strFreeDosDir;
    int m_nResult = 0;
    bool m_bEnded = false;
    bool m_bResultShown = false;
    bool m_bInterruptShown = false;
    bool m_bPassDone = false;  // the pass posted the last step of its last phase
};
