// SPDX-License-Identifier: GPL-3.0-or-later
// The main-dialog stand-in of the job tests.
#include "TestDialog.h"

#include "job/CardSession.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <random>
#include <string>

#include "job/JobThreadBody.h"
#include "platform/Process.h"

// Begin, End and Progress leave out parameters that operator== still compares, so two unequal
// messages can print alike: {WM_JOB_PROGRESS, 10, 5} and Progress(10) both show as "Progress(10)".
std::ostream& operator<<(std::ostream& out, const RecordedMessage& m)
{
    switch (m.message) {
    case WM_JOB_BEGIN: return out << "Begin";
    case WM_JOB_END: return out << "End";
    case WM_JOB_PROGRESS: return out << "Progress(" << m.wParam << ")";
    case WM_JOB_RESULT: return out << "Result(" << m.wParam << "," << m.lParam << ")";
    default: return out << "Message(" << m.message << ")";
    }
}

CTestDialog::CTestDialog()
{
    m_wnd.m_hWnd = platform::RegisterWindow(this);
    g_pMainDlg = this;
}

CTestDialog::~CTestDialog()
{
    platform::UnregisterWindow(m_wnd.m_hWnd);
    m_wnd.m_hWnd = nullptr;
    // Cleared, not set back to an earlier dialog, so the lifetimes of two dialogs must not
    // overlap.
    g_pMainDlg = nullptr;
}

LRESULT CTestDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_JOB_BEGIN) {
        // The dialog asks the service for the card here, then lets the worker go on. The event is
        // the worker's, only for this moment: the record keeps what the message means.
        AnswerJobBegin(lParam);
        // A handle value left here would make the record unequal to Begin(), whose lParam is 0.
        lParam = 0;
    }
    m_messages.push_back({message, wParam, lParam});
    return 0;
}

// The index must be below CARD_TABLE_RECORDS. The service's table gets a pointer into m_records,
// so the entry is good only while this dialog lives. There is one device path for all drives: the
// last call's wins.
void CTestDialog::ListCard(int index, DWORD capacity, const CString& devicePath)
{
    CardRecord& r = m_records[index];
    r.bLun = 0;
    r.bPresent = 1;
    r.bCardType = 2;
    r.bFlags = 0;
    r.dwCapacity = capacity;
    r.dwPathIndex = static_cast<DWORD>(index);
    m_service.m_pRecords[index] = &r;
    m_strDevicePath = devicePath;
}

bool CTestDialog::PumpUntilEnd(std::chrono::milliseconds timeout)
{
    auto& queue = platform::MessageQueue::ForCurrentThread();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        queue.DispatchPending();
        // Only the newest record is looked at. Once it is WM_JOB_END, a further call dispatches
        // what is pending and returns at once.
        if (!m_messages.empty() && m_messages.back().message == WM_JOB_END) return true;
        queue.WaitForMessage(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<RecordedMessage> CTestDialog::RunJob(int drive, int freeDos, const CString& label,
                                                 const std::string& freeDosDir)
{
    // An End left from the job before would finish the pump before this job has begun.
    m_messages.clear();
    m_reason = CFailureReason();
    CTestJobThread worker(Window(), drive, freeDos, label, CString(platform::ToWindowsPath(freeDosDir)));
    // Set before Start, because Run reads both on the worker thread.
    worker.m_layout = m_layout;
    worker.m_pass = m_pass;
    worker.Start();
    EXPECT_TRUE(PumpUntilEnd());
    while (!worker.IsFinished()) PumpUntilEnd(std::chrono::milliseconds(10));
    worker.Stop();
    // Read only after the worker has finished, since its thread writes the outcome through a
    // pointer.
    m_passOutcome = worker.m_passOutcome;
    return m_messages;
}

std::size_t OpenDescriptorCount()
{
    // The iterator's own descriptor is counted too. It is there in each call, so it cancels out
    // when two counts are compared.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

std::filesystem::path MakeJobFolder(const char* prefix)
{
    std::random_device random;
    std::error_code ec;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; !ec && attempt < 16; ++attempt) {
        const std::filesystem::path root = temporary / (std::string(prefix) + "-" + std::to_string(random()));
        // An existing folder gives false with ec clear and the loop goes on; a real error sets ec,
        // which ends it.
        if (!std::filesystem::create_directory(root, ec)) continue;  // taken by now: another name
        const std::filesystem::path freeDos = root / "FreeDOS";
        std::filesystem::create_directory(freeDos);
        std::ofstream(freeDos / "KERNEL.SYS", std::ios::binary) << std::string(45000, 'K');
        std::ofstream(freeDos / "SYS.COM", std::ios::binary) << std::string(9000, 'S');
        std::ofstream(freeDos / "COMMAND.COM", std::ios::binary) << std::string(66000, 'C');
        return root;
    }
    return {};
}

void CTestJobThread::Run()
{
    // m_nResult keeps its -1 until the body has returned.
    m_nResult =
        RunFormatJobThread(m_hWnd, m_nDrive, m_nFreeDos, m_strFreeDosDir, [this] { return m_strLabel; }, 0, m_layout,
                                   m_pass, &m_passOutcome);
}
