// SPDX-License-Identifier: GPL-3.0-or-later
// CConsoleFormat: one format job run from the terminal, reported as the dialog would report it.
#include "ui/cli/ConsoleFormat.h"

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "engine/CardSweep.h"
#include "job/CardSession.h"
#include "job/FailureReason.h"
#include "job/JobMessages.h"
#include "job/JobThreadBody.h"
#include "platform/Interrupts.h"
#include "res/resource.h"
#include "service/MainDialog.h"
#include "ui/cli/CliText.h"

namespace {
// Width of the progress bar in characters.
constexpr int kBarWidth = 40;
}  // namespace

CConsoleFormat::CConsoleFormat(std::ostream& out, bool progressBar) : m_out(out), m_bProgressBar(progressBar) {}

CConsoleFormat::~CConsoleFormat()
{
    if (m_wnd.m_hWnd) platform::UnregisterWindow(m_wnd.m_hWnd);
    m_wnd.m_hWnd = nullptr;
}

int CConsoleFormat::Format(CCardService* service, int drive, const CString& devicePath, const CString& label,
                           const CString& freeDosDir, int freeDos, bool accessService)
{
    m_pService = service;
    m_strDevicePath = devicePath;
    m_nDrive = drive;
    m_strLabel = label;
    m_strFreeDosDir = freeDosDir;
    m_nFreeDos = freeDos;
    m_bAccessService = accessService;
    m_nResult = 0;
    m_bEnded = false;
    m_passOutcome = CardPassOutcome();

    // From the first format on, Ctrl-C, SIGTERM and SIGHUP only note that they came: the job stops
    // at its next safe point, or finishes the writes it has begun, and the program ends after it
    // (main delivers the signal again). A signal that came before this job is its reason to stop.
    platform::HoldInterrupts();
    m_bInterruptShown = platform::PendingInterrupt() != 0;
    m_bPassDone = false;
    m_bResultShown = false;

    m_wnd.m_hWnd = platform::RegisterWindow(this);
    // The terminal program has no dialog: while the job runs, this stands for it.
    g_pMainDlg = this;
    if (Start()) {
        // This thread plays the dialog's part: it handles the job messages in posting order until
        // the job's last one.
        platform::MessageQueue& queue = platform::MessageQueue::ForCurrentThread();
        while (!m_bEnded) {
            queue.WaitForMessage(std::chrono::milliseconds(100));
            // What the job posted before the signal was seen is handled first, so that the note
            // speaks of the step the job was at when it came: a pass that posted its last step may
            // have been followed by the format already.
            const bool interrupted = !m_bInterruptShown && platform::PendingInterrupt() != 0;
            queue.DispatchPending();
            if (interrupted && !m_bInterruptShown && !m_bResultShown) ShowInterruptNote();
        }
        // After WM_JOB_END the worker only destroys the job; the dialog waits the same way.
        while (!IsFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Stop();
    g_pMainDlg = nullptr;
    platform::UnregisterWindow(m_wnd.m_hWnd);
    m_wnd.m_hWnd = nullptr;
    return m_nResult;
}

void CConsoleFormat::Run()
{
    // The label is answered on this object's thread, as the window's thread answers it from its control.
    RunFormatJobThread(m_wnd.m_hWnd, m_nDrive, m_nFreeDos, m_strFreeDosDir, [this] {
        CString label;
        platform::MessageQueue* queue = platform::QueueOfWindow(m_wnd.m_hWnd);
        if (!queue || !queue->Invoke([&] { label = m_strLabel; })) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return label;
    }, m_dwSectorLimit, m_layout, m_pass, &m_passOutcome);
}

LRESULT CConsoleFormat::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_JOB_BEGIN:
        if (m_bAccessService && m_pService) m_pService->BeginCardAccess();
        AnswerJobBegin(lParam);
        break;
    case WM_JOB_PROGRESS:
        ShowProgress(static_cast<int>(wParam));
        break;
    case WM_JOB_PASS_PROGRESS:
        ShowPassProgress(wParam, lParam);
        break;
    case WM_JOB_RESULT: {
        m_nResult = wParam != 0 ? 1 : 0;
        // A signal the loop has not said yet is said above the result it led to.
        if (!m_bInterruptShown && platform::PendingInterrupt() != 0) ShowInterruptNote();
        m_bResultShown = true;
        // What the erase, the overwrite or the test found, above the format's own result.
        if (m_passOutcome.bDone) {
            if (m_bBarShown) m_out << "\n";
            m_bBarShown = false;
            m_out << TerminalText(m_passOutcome.strResult) << std::endl;
        }
        const UINT id = lParam == 1 ? (wParam ? IDS_STARTDISK_OK : IDS_STARTDISK_FAILED)
                                    : (wParam ? IDS_FORMAT_OK : IDS_FORMAT_FAILED);
        CString text;
        text.LoadString(id);
        if (m_bBarShown) m_out << "\n";  // below the bar line
        m_bBarShown = false;
        m_out << TerminalText(text) << std::endl;
        // Why it failed, on the line below the result text.
        if (!m_nResult && m_reason.IsSet()) m_out << TerminalText(FailureReasonText(m_reason)) << std::endl;
        // The card is whole: the interrupt was held until it was.
        if (m_nResult && platform::PendingInterrupt() != 0) ShowInterrupt(IDS_INTERRUPT_AFTER_FORMAT);
        break;
    }
    case WM_JOB_END:
        if (m_bAccessService && m_pService) m_pService->EndCardAccess();
        if (m_bBarShown) m_out << std::endl;
        m_bBarShown = false;
        m_bEnded = true;
        break;
    default:
        break;
    }
    return 0;
}

void CConsoleFormat::ShowInterrupt(UINT id)
{
    CString pattern, text;
    pattern.LoadString(id);
    text.Format(pattern, static_cast<LPCWSTR>(CString::FromUtf8(platform::InterruptName(platform::PendingInterrupt()))));
    if (m_bBarShown) m_out << "\n";  // below the bar line, which the next progress draws again
    m_bBarShown = false;
    m_out << TerminalText(text) << std::endl;
}

void CConsoleFormat::ShowInterruptNote()
{
    m_bInterruptShown = true;
    UINT id = IDS_INTERRUPT_NOTED;
    // Until its last step the pass stops at its next command, and the job does not format after it.
    if (!m_bPassDone) {
        if (m_pass.pass == CardPass::Erase) id = IDS_INTERRUPT_NOTED_ERASE;
        else if (m_pass.pass == CardPass::Overwrite) id = IDS_INTERRUPT_NOTED_OVERWRITE;
        else if (m_pass.pass == CardPass::SurfaceTest) id = IDS_INTERRUPT_NOTED_TEST;
    }
    ShowInterrupt(id);
}

void CConsoleFormat::ShowPassProgress(WPARAM wParam, LPARAM lParam)
{
    // The surface test's write phase is followed by its read-back; every other phase is a pass's last.
    const bool lastPhase = (wParam >> 8) != static_cast<WPARAM>(SweepPhase::Write) || m_pass.pass != CardPass::SurfaceTest;
    if (PassProgressPercent(wParam) == 100 && lastPhase) m_bPassDone = true;
    const std::string text = TerminalText(PassProgressText(wParam, lParam));
    if (!m_bProgressBar) {
        // One line per ten percent: an overwrite of a large card would print thousands otherwise.
        const int percent = PassProgressPercent(wParam);
        if (percent % 10 == 0) m_out << text << std::endl;
        return;
    }
    m_bBarShown = true;
    m_bPassLineShown = true;
    // Padded over what a longer line before it left.
    m_out << "\r" << text << std::string(text.size() < 72 ? 72 - text.size() : 0, ' ') << std::flush;
}

void CConsoleFormat::ShowProgress(int percent)
{
    if (!m_bProgressBar) {
        m_out << CliText(IDS_CLI_PROGRESS, {std::to_string(percent)}) << std::endl;
        return;
    }
    // The format's bar goes below the pass's line, which it would not cover.
    if (m_bPassLineShown) m_out << "\n";
    m_bPassLineShown = false;
    m_bBarShown = true;
    const int filled = percent * kBarWidth / 100;
    m_out << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
          << std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') << "] " << percent << "%" << std::flush;
}
