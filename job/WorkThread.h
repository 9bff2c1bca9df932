// SPDX-License-Identifier: GPL-3.0-or-later
// CWorkThread: holder of one worker thread and its stop event; the thread body is the pure Run().
#pragma once

#include "platform/Threads.h"
#include "platform/WinTypes.h"

class CWorkThread {
public:
    CWorkThread();
    // Releases nothing: the owner calls Stop() once IsFinished() is 1, before letting go.
    virtual ~CWorkThread();
    CWorkThread(const CWorkThread&) = delete;
    CWorkThread& operator=(const CWorkThread&) = delete;

    // The thread body, run on the worker thread.
    virtual void Run() = 0;

    // Starts the worker unless a thread object is held, and returns the held object (null when no
    // thread could be started).
    CWinThread* Start();
    // Deletes the held thread object and closes the stop event; only once IsFinished() is 1.
    void Stop();
    // 1 while no thread runs (none held, or the held one has ended), 0 while it runs.
    int IsFinished();
    // Sets the stop event. The format job does not look at it; calling it at any time is harmless.
    void SignalStop();

    // Thread entry in the class library's form: runs the holder's Run(); the exit code is always 0.
    static UINT ThreadProc(LPVOID pParam);

protected:
    CWinThread* m_pThread;
    HANDLE m_hStopEvent;
};
