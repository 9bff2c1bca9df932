// SPDX-License-Identifier: GPL-3.0-or-later
// Events and worker threads as kernel objects over the C++ thread library.
#include "platform/Threads.h"

#include "platform/SystemCalls.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// An event that waiters block on. m_bSignalled is read and written only under m_lock, and
// m_changed wakes the threads in Wait to look at it again. It is a flag and not a count: two Set
// calls with no wait between them release one wait of an auto-reset event, not two.
class EventObject final : public WaitableObject {
public:
    EventObject(bool manualReset, bool signalled) : m_bManualReset(manualReset), m_bSignalled(signalled) {}

    void Set()
    {
        {
            std::lock_guard guard(m_lock);
            m_bSignalled = true;
        }
        // An auto-reset event releases one waiter; waking all is harmless since each re-checks.
        m_changed.notify_all();
    }

    void Reset()
    {
        std::lock_guard guard(m_lock);
        m_bSignalled = false;
    }

    // Returns at once if the event is already signalled. A timeout of 0 therefore polls: the
    // predicate is tested once and WAIT_TIMEOUT comes back if it is false.
    DWORD Wait(DWORD milliseconds) override
    {
        std::unique_lock guard(m_lock);
        auto signalled = [this] { return m_bSignalled; };
        if (milliseconds == INFINITE) {
            m_changed.wait(guard, signalled);
        } else if (!m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds), signalled)) {
            return WAIT_TIMEOUT;
        }
        // The lock is still held from the predicate's test, so of several threads woken by one Set
        // only the first to get here sees the signal; the others find it cleared and go on
        // waiting. A manual-reset event stays signalled until Reset.
        if (!m_bManualReset) m_bSignalled = false;
        return WAIT_OBJECT_0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    const bool m_bManualReset;
    bool m_bSignalled;
};

// The kernel object behind a thread handle, holding the suspend count, the exit code and the
// finished flag under one lock. Both the resume and the end of the thread are announced through
// m_changed, so each waiter tests its own predicate.
class ThreadObject final : public WaitableObject {
public:
    explicit ThreadObject(bool suspended) : m_nSuspendCount(suspended ? 1 : 0) {}

    // Blocks the new thread until it is no longer suspended.
    void WaitUntilResumed()
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_nSuspendCount == 0; });
    }

    DWORD Resume()
    {
        DWORD previous;
        {
            std::lock_guard guard(m_lock);
            previous = m_nSuspendCount;
            // The count is unsigned, so the test for zero keeps it from wrapping. A thread created
            // suspended returns 1 from the first Resume and starts to run; a second Resume returns
            // 0 and changes nothing.
            if (m_nSuspendCount > 0) --m_nSuspendCount;
        }
        m_changed.notify_all();
        return previous;
    }

    void Finish(DWORD exitCode)
    {
        {
            std::lock_guard guard(m_lock);
            // Code and flag change under the same lock, so a thread that sees m_bFinished also
            // sees the final exit code.
            m_dwExitCode = exitCode;
            m_bFinished = true;
        }
        m_changed.notify_all();
    }

    DWORD ExitCode()
    {
        std::lock_guard guard(m_lock);
        return m_bFinished ? m_dwExitCode : STILL_ACTIVE;
    }

    // Waiting consumes nothing, unlike an auto-reset event: once the thread has finished, every
    // later wait succeeds at once.
    DWORD Wait(DWORD milliseconds) override
    {
        std::unique_lock guard(m_lock);
        auto finished = [this] { return m_bFinished; };
        if (milliseconds == INFINITE) {
            m_changed.wait(guard, finished);
            return WAIT_OBJECT_0;
        }
        return m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds), finished) ? WAIT_OBJECT_0
                                                                                            : WAIT_TIMEOUT;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    DWORD m_nSuspendCount;
    DWORD m_dwExitCode = 0;
    bool m_bFinished = false;
};

// What the new thread needs; it owns this and a reference to its kernel object.
struct ThreadStart {
    std::shared_ptr<ThreadObject> object;
    CWinThread* pThread;
    AFX_THREADPROC pfn;
    LPVOID param;
};

void ThreadBody(void* context)
{
    // Takes over the ThreadStart allocated in AfxBeginThread and frees it on return, dropping the
    // thread's own reference to the kernel object.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(context));
    start->object->WaitUntilResumed();
    UINT code = start->pfn(start->param);
    // Read the flag before the exit code becomes visible: an owner that cleared it may delete the
    // thread object as soon as it sees the thread ended.
    if (start->pThread->m_bAutoDelete) delete start->pThread;
    // Deleting the CWinThread above may have closed the handle, but start->object still holds a
    // reference, so the object is there to take the code and wake its waiters.
    start->object->Finish(code);
}

// Windows thread ids are small process-unique numbers; a counter gives the same guarantee.
std::atomic<DWORD> g_nextThreadId{0x1000};

}  // namespace
}  // namespace platform

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    if (lpName && *lpName) {
        // Named events would be shared across processes; nothing here uses them.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return platform::InsertHandle(std::make_shared<platform::EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

BOOL SetEvent(HANDLE hEvent)
{
    auto event = platform::ReferenceHandleAs<platform::EventObject>(hEvent);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent)
{
    auto event = platform::ReferenceHandleAs<platform::EventObject>(hEvent);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    // Asking for the base type lets one function wait on events and threads alike; the virtual
    // Wait decides what signalled means.
    auto object = platform::ReferenceHandleAs<platform::WaitableObject>(hHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(dwMilliseconds);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    auto thread = platform::ReferenceHandleAs<platform::ThreadObject>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = thread->ExitCode();
    return TRUE;
}

CWinThread::CWinThread() : m_hThread(nullptr), m_nThreadID(0), m_bAutoDelete(TRUE) {}

CWinThread::~CWinThread()
{
    // Closing the handle does not end the thread: ThreadBody keeps its own reference to the kernel
    // object until it returns.
    if (m_hThread) CloseHandle(m_hThread);
}

DWORD CWinThread::ResumeThread()
{
    auto thread = platform::ReferenceHandleAs<platform::ThreadObject>(m_hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        // Zero is a valid previous suspend count, so failure needs a value of its own.
        return 0xFFFFFFFFu;
    }
    return thread->Resume();
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int, UINT, DWORD dwCreateFlags,
                           LPSECURITY_ATTRIBUTES)
{
    if (!pfnThreadProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only the CREATE_SUSPENDED bit of the flags is looked at. A suspended thread does not enter
    // pfnThreadProc until ResumeThread, which gives the caller time to change m_bAutoDelete first.
    auto object = std::make_shared<platform::ThreadObject>((dwCreateFlags & CREATE_SUSPENDED) != 0);
    auto* pThread = new CWinThread;
    pThread->m_hThread = platform::InsertHandle(object);
    // Ids go up in steps of 4: 0x1000, then 0x1004. The atomic add keeps them distinct when
    // several threads call this at once.
    pThread->m_nThreadID = platform::g_nextThreadId.fetch_add(4);
    auto* start = new platform::ThreadStart{object, pThread, pfnThreadProc, pParam};
    // The handle and id must be set before this call, since the new thread may run, and even
    // finish, before it returns. On success start belongs to ThreadBody; on failure it is still
    // owned here, so both allocations are deleted.
    if (!platform::Sys().startThread(&platform::ThreadBody, start)) {
        delete start;
        delete pThread;  // closes the handle
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return pThread;
}
