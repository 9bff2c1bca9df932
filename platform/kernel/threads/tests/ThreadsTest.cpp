// SPDX-License-Identifier: GPL-3.0-or-later
// Events, thread exit codes and AfxBeginThread/CWinThread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Threads.h"
#include "platform/SystemCallFaults.h"

namespace {

// Exercises events, thread handles and thread objects the way a calling program uses them. A wait
// with timeout 0 reads a handle's state without blocking, while an INFINITE wait marks a point the
// test must reach. Tests that look at a thread object after its body may have ended create it
// suspended, clear m_bAutoDelete and only then resume it. Those that count runs share g_runs and
// reset it before they create a thread.
TEST(Events, ManualResetStaysSignalledAutoResetIsConsumedByOneWait)
{
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(automatic, nullptr);

    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_TRUE(SetEvent(manual));  // setting a set event again changes nothing
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);  // initially signalled
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);    // and consumed by that wait

    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
}

TEST(Events, SetFromAnotherThreadWakesAnInfiniteWait)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The sleep makes it likely that the wait below has already begun. If the setter still comes
    // first, the auto-reset event stays set until that wait consumes it, so the result is the
    // same.
    std::thread setter([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    // Joining before CloseHandle matters: the wait can return while SetEvent is still finishing on
    // the other thread.
    setter.join();
    CloseHandle(event);
}

TEST(Events, BadHandlesFailWithInvalidHandle)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(event);
    // Clears the last error so that the code checked after SetEvent cannot be left over from
    // earlier.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD code = 7;
    EXPECT_FALSE(GetExitCodeThread(event, &code));  // not a thread
    // The failed call must leave the output alone, so the 7 put there beforehand is still there.
    EXPECT_EQ(code, 7u);
}

// Ends only once the event passed as param is set, which lets the test decide how long the thread
// stays active.
UINT WaitThenReturn42(LPVOID param)
{
    WaitForSingleObject(static_cast<HANDLE>(param), INFINITE);
    return 42;
}

TEST(Threads, ExitCodeIsStillActiveUntilTheBodyReturns)
{
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Starting suspended leaves time to clear m_bAutoDelete before the body can run and finish.
    CWinThread* thread = AfxBeginThread(&WaitThenReturn42, release, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    // ResumeThread returns the suspend count from before the call: 1 for the thread as created,
    // then 0 once it runs.
    EXPECT_EQ(thread->ResumeThread(), 1u);
    EXPECT_EQ(thread->ResumeThread(), 0u);  // no longer suspended

    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
    // This cannot race with the end of the body, because release is not set until further down.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 10), WAIT_TIMEOUT);

    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 0), WAIT_OBJECT_0);  // stays signalled

    // The handle value is copied out first, since m_hThread is gone once the object is deleted.
    HANDLE handle = thread->m_hThread;
    delete thread;  // closes its handle
    EXPECT_FALSE(GetExitCodeThread(handle, &code));
    CloseHandle(release);
}

// Atomic because the started thread increments it while the test's thread reads it.
std::atomic<int> g_runs{0};
UINT CountRun(LPVOID)
{
    ++g_runs;
    return 0;
}

TEST(Threads, SuspendedThreadDoesNotRunBeforeResume)
{
    g_runs = 0;
    CWinThread* thread = AfxBeginThread(&CountRun, nullptr, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    // The 50 ms give a thread that wrongly started time to show itself in g_runs.
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 50), WAIT_TIMEOUT);
    EXPECT_EQ(g_runs.load(), 0);
    thread->ResumeThread();
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(g_runs.load(), 1);
    delete thread;
}

TEST(Threads, AutoDeleteThreadReleasesItsObjectAndHandle)
{
    const std::size_t before = platform::OpenHandleCount();
    g_runs = 0;
    CWinThread* thread = AfxBeginThread(&CountRun, nullptr);
    ASSERT_NE(thread, nullptr);
    // The object deletes itself; only the handle count can be watched from here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // With auto-delete on, thread may already dangle here, so the loop polls the count instead of
    // waiting on m_hThread. The deadline turns a leaked handle into a failed check rather than a
    // hang.
    while (platform::OpenHandleCount() != before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(platform::OpenHandleCount(), before);
    EXPECT_EQ(g_runs.load(), 1);
}

TEST(Threads, FailedThreadCreationReturnsNullAndLeaksNothing)
{
    platform::SystemCallFaults faults;
    // Makes the first thread start fail with EAGAIN, the error a system short of thread resources
    // reports.
    faults.FailNth(platform::SystemCall::startThread, 1, EAGAIN);
    const std::size_t before = platform::OpenHandleCount();
    g_runs = 0;
    EXPECT_EQ(AfxBeginThread(&CountRun, nullptr), nullptr);
    EXPECT_EQ(platform::OpenHandleCount(), before);
    EXPECT_EQ(g_runs.load(), 0);
}

}  // namespace
