// SPDX-License-Identifier: GPL-3.0-or-later
// CSideThread: a second thread that runs one piece of work at a time beside its owner's thread.
#pragma once

#include <functional>

#include "platform/Threads.h"
#include "platform/WinTypes.h"

// The work it is given only computes on memory its owner lends it: every system call stays on the
// owner's thread, where the last error, the refusals and the fault tables of a test are kept.
class CSideThread {
public:
    CSideThread();
    // Ends the thread and waits for it: nothing of it outlives its owner.
    ~CSideThread();
    CSideThread(const CSideThread&) = delete;
    CSideThread& operator=(const CSideThread&) = delete;

    // Runs work on the side thread and here on this one, and returns once both have ended. The
    // thread starts at the first call; where it cannot, work runs on this thread after here.
    void RunBeside(const std::function<void()>& work, const std::function<void()>& here);
    // Whether work runs on a thread of its own (after a first RunBeside).
    bool IsRunning() const { return m_pThread != nullptr; }

private:
    bool Start();
    static UINT Body(LPVOID pParam);

    CWinThread* m_pThread = nullptr;
    HANDLE m_hGiven = nullptr;  // auto-reset: work was handed over (or the thread is to end)
    HANDLE m_hDone = nullptr;   // auto-reset: the work handed over has ended
    const std::function<void()>* m_pWork = nullptr;  // null when the thread is to end
    bool m_bTried = false;
};
