// SPDX-License-Identifier: GPL-3.0-or-later
// CWorkThread: starts, polls and releases the worker thread of a format job.
#include "job/WorkThread.h"

CWorkThread::CWorkThread() : m_pThread(nullptr), m_hStopEvent(INVALID_HANDLE_VALUE) {}

CWorkThread::~CWorkThread() = default;

CWinThread* CWorkThread::Start()
{
    if (m_pThread) return m_pThread;  // a second call never starts a second thread

    if (m_hStopEvent != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hStopEvent);
        m_hStopEvent = INVALID_HANDLE_VALUE;
    }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A failed creation holds no event; SignalStop then has nothing to set, which no one notices
    // since the job never waits on it.
    m_hStopEvent = event ? event : INVALID_HANDLE_VALUE;

    // Started suspended so that self-deletion is off before the thread can end: the holder keeps the
    // object until Stop() to read its exit code.
    CWinThread* thread = AfxBeginThread(&CWorkThread::ThreadProc, this, THREAD_PRIORITY_NORMAL, 0,
                                        CREATE_SUSPENDED, nullptr);
    if (!thread) return nullptr;  // nothing runs: IsFinished() stays 1 and no job message comes
    thread->m_bAutoDelete = FALSE;
    m_pThread = thread;
    thread->ResumeThread();
    return thread;
}

void CWorkThread::Stop()
{
    if (m_pThread) {
        delete m_pThread;
        m_pThread = nullptr;
    }
    if (m_hStopEvent != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hStopEvent);
        m_hStopEvent = INVALID_HANDLE_VALUE;
    }
}

int CWorkThread::IsFinished()
{
    if (!m_pThread) return 1;
    DWORD code = 0;
    GetExitCodeThread(m_pThread->m_hThread, &code);  // a failed query leaves 0: finished
    return code == STILL_ACTIVE ? 0 : 1;
}

void CWorkThread::SignalStop()
{
    if (m_hStopEvent != INVALID_HANDLE_VALUE) SetEvent(m_hStopEvent);
}

UINT CWorkThread::ThreadProc(LPVOID pParam)
{
    if (pParam) static_cast<CWorkThread*>(pParam)->Run();
    return 0;
}
