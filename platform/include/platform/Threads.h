// SPDX-License-Identifier: GPL-3.0-or-later
// Events, thread exit codes and the class library's worker threads (AfxBeginThread, CWinThread).
#pragma once

#include "platform/Handles.h"
#include "platform/WinTypes.h"

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;  // 0x103, the exit code of a thread that has not ended
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr int THREAD_PRIORITY_NORMAL = 0;

// Events: null on failure (with the last error set), as the kernel answers.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// Waits for an event or a thread handle; WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED. An auto-reset
// event that satisfies the wait is reset by it.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// STILL_ACTIVE until the thread's body has returned, then the value it returned.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

using AFX_THREADPROC = UINT (*)(LPVOID);

// The class library's thread object. It holds the thread handle; when m_bAutoDelete is set (the
// default) the thread deletes the object itself as its body returns, so an owner that keeps the
// object past the thread's end clears it before the thread can end (start suspended, clear, resume).
class CWinThread {
public:
    CWinThread();
    virtual ~CWinThread();  // closes m_hThread; the thread itself runs on if it has not ended

    DWORD ResumeThread();  // previous suspend count (1 for a thread started suspended), 0xFFFFFFFF on failure

    HANDLE m_hThread;
    DWORD m_nThreadID;
    BOOL m_bAutoDelete;

    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;
};

// Starts pfnThreadProc(pParam) on a new thread. The priority is advisory here (Linux threads of an
// ordinary user share one scheduling class) and the stack is the system default, which is larger
// than the class library's default of 1 MiB. Null when the thread cannot be created.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority = THREAD_PRIORITY_NORMAL,
                           UINT nStackSize = 0, DWORD dwCreateFlags = 0,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

namespace platform {

// A kernel object that WaitForSingleObject can wait on (events, threads; processes derive from it too).
class WaitableObject : public KernelObject {
public:
    // WAIT_OBJECT_0 once signalled (consuming the signal where the object resets itself), or
    // WAIT_TIMEOUT after milliseconds (INFINITE waits for ever).
    virtual DWORD Wait(DWORD milliseconds) = 0;
};

}  // namespace platform
