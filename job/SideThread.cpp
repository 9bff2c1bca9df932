// SPDX-License-Identifier: GPL-3.0-or-later
// CSideThread: work handed to a thread of the class library's kind through two events.
#include "job/SideThread.h"

#include "platform/Handles.h"

CSideThread::CSideThread() = default;

CSideThread::~CSideThread()
{
    if (m_pThread) {
        m_pWork = nullptr;
        SetEvent(m_hGiven);
        WaitForSingleObject(m_pThread->m_hThread, INFINITE);
        delete m_pThread;
    }
    if (m_hGiven) CloseHandle(m_hGiven);
    if (m_hDone) CloseHandle(m_hDone);
}

bool CSideThread::Start()
{
    m_bTried = true;
    m_hGiven = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_hGiven || !m_hDone) return false;
    // Started suspended so that self-deletion is off before the thread can end: the destructor
    // waits on its handle.
    CWinThread* thread = AfxBeginThread(&CSideThread::Body, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr);
    if (!thread) return false;
    thread->m_bAutoDelete = FALSE;
    m_pThread = thread;
    thread->ResumeThread();
    return true;
}

void CSideThread::RunBeside(const std::function<void()>& work, const std::function<void()>& here)
{
    if (!m_pThread && (m_bTried || !Start())) {
        here();
        work();
        return;
    }
    // The events' waits order the memory: what either thread wrote before its SetEvent is seen by
    // the other after its wait.
    m_pWork = &work;
    SetEvent(m_hGiven);
    here();
    WaitForSingleObject(m_hDone, INFINITE);
}

UINT CSideThread::Body(LPVOID pParam)
{
    auto* self = static_cast<CSideThread*>(pParam);
    while (WaitForSingleObject(self->m_hGiven, INFINITE) == WAIT_OBJECT_0 && self->m_pWork) {
        (*self->m_pWork)();
        SetEvent(self->m_hDone);
    }
    return 0;
}
