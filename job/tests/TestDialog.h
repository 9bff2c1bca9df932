// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the main dialog in job tests: a window on the test thread that records the job
// messages, the card-service client with its records, and the device path.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "job/CardPass.h"
#include "job/FormatLayout.h"
#include "job/FailureReason.h"
#include "job/JobMessages.h"
#include "job/WorkThread.h"
#include "platform/CString.h"
#include "platform/CWnd.h"
#include "platform/Messages.h"
#include "service/CardService.h"
#include "service/MainDialog.h"

struct RecordedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    friend bool operator==(const RecordedMessage&, const RecordedMessage&) = default;
};

// Readable expectations: Begin(), Progress(10), Result(1, 0), End().
inline RecordedMessage Begin() { return {WM_JOB_BEGIN, 0, 0}; }
inline RecordedMessage End() { return {WM_JOB_END, 0, 0}; }
inline RecordedMessage Progress(int percent) { return {WM_JOB_PROGRESS, static_cast<WPARAM>(percent), 0}; }
inline RecordedMessage Result(int success, int startDisk)
{
    return {WM_JOB_RESULT, static_cast<WPARAM>(success), static_cast<LPARAM>(startDisk)};
}
std::ostream& operator<<(std::ostream& out, const RecordedMessage& m);

// While one exists, it is the registered main dialog (g_pMainDlg).
class CTestDialog : public IMessageTarget, public IMainDialog {
public:
    CTestDialog();
    ~CTestDialog();
    CTestDialog(const CTestDialog&) = delete;
    CTestDialog& operator=(const CTestDialog&) = delete;

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    CWnd* MainWindow() override { return &m_wnd; }
    CCardService* CardService() override { return &m_service; }
    const CString& DevicePath() const override { return m_strDevicePath; }
    void SetFailureReason(const CFailureReason& reason) override { m_reason = reason; }

    // Lists drive index with a card of the given capacity (sectors) behind devicePath.
    void ListCard(int index, DWORD capacity, const CString& devicePath);

    // Dispatches this thread's messages until WM_JOB_END has arrived; false after timeout.
    bool PumpUntilEnd(std::chrono::milliseconds timeout = std::chrono::minutes(2));
    // Runs one job on a worker thread as the dialog does (the FreeDOS folder given in the system's
    // own form, handed on Windows-style as the program's folder comes) and returns what this dialog
    // received, from WM_JOB_BEGIN to WM_JOB_END.
    std::vector<RecordedMessage> RunJob(int drive, int freeDos, const CString& label, const std::string& freeDosDir);

    HWND Window() const { return m_wnd.m_hWnd; }

    std::vector<RecordedMessage> m_messages;
    CWnd m_wnd;
    CCardService m_service;
    CString m_strDevicePath;
    CFailureReason m_reason;  // what the job left with its last result
    CardRecord m_records[CARD_TABLE_RECORDS] = {};
    FormatLayout m_layout;  // what the next RunJob gives a data card
    CardPassRequest m_pass;  // what the next RunJob does to every sector before the format
    CardPassOutcome m_passOutcome;  // what the last RunJob's pass found
};

// The descriptors this process holds open now, to tell that a job left none behind.
std::size_t OpenDescriptorCount();

// A fresh folder in the temporary folder (its name starting with prefix) holding FreeDOS/ with the
// three system files of a start disk; empty when it cannot be made.
std::filesystem::path MakeJobFolder(const char* prefix);

// The worker with the dialog's own thread body, the label given directly instead of read from a control.
class CTestJobThread : public CWorkThread {
public:
    CTestJobThread(HWND window, int drive, int freeDos, CString label, CString freeDosDir)
        : m_hWnd(window), m_nDrive(drive), m_nFreeDos(freeDos), m_strLabel(label), m_strFreeDosDir(freeDosDir)
    {
    }
    void Run() override;
    int m_nResult = -1;
    FormatLayout m_layout;
    CardPassRequest m_pass;
    CardPassOutcome m_passOutcome;

private:
    HWND m_hWnd;
    int m_nDrive;
    int m_nFreeDos;
    CString m_strLabel;
    CString m_strFreeDosDir;
};
