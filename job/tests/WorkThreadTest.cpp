// SPDX-License-Identifier: GPL-3.0-or-later
// CWorkThread: start once, poll the exit code, signal, stop and restart; and the posting helpers.
#include <gtest/gtest.h>

#include <atomic>

#include "TestDialog.h"
#include "job/JobMessages.h"
#include "job/WorkThread.h"
#include "service/MainDialog.h"
#include "platform/Handles.h"
#include "platform/Threads.h"
#include "platform/SystemCallFaults.h"

namespace {

// A holder whose body counts its runs and waits until the test releases it.
class CGatedThread : public CWorkThread {
public:
    CGatedThread() : m_hRelease(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CGatedThread() override { CloseHandle(m_hRelease); }
    void Run() override
    {
        ++m_nRuns;
        WaitForSingleObject(m_hRelease, INFINITE);
    }
    void Release() { SetEvent(m_hRelease); }
    void WaitForEnd() { WaitForSingleObject(m_pThread->m_hThread, INFINITE); }
    CWinThread* Thread() const { return m_pThread; }
    HANDLE StopEvent() const { return m_hStopEvent; }

    std::atomic<int> m_nRuns{0};

private:
    HANDLE m_hRelease;
};

TEST(WorkThread, FreshHolderIsFinishedAndStopAndSignalAreHarmless)
{
    CGatedThread holder;
    EXPECT_EQ(holder.IsFinished(), 1);
    holder.SignalStop();
    holder.Stop();
    EXPECT_EQ(holder.Thread(), nullptr);
    EXPECT_EQ(holder.StopEvent(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(holder.IsFinished(), 1);
}

TEST(WorkThread, OneThreadPerStartUntilStopThenAFreshOne)
{
    const std::size_t handles = platform::OpenHandleCount();
    CGatedThread holder;
    CWinThread* first = holder.Start();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(holder.Start(), first);  // the second call starts nothing
    EXPECT_EQ(holder.IsFinished(), 0);

    holder.SignalStop();  // the body does not look at it and runs on
    EXPECT_EQ(WaitForSingleObject(holder.StopEvent(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(holder.IsFinished(), 0);

    holder.Release();
    holder.WaitForEnd();
    EXPECT_EQ(holder.IsFinished(), 1);
    EXPECT_EQ(holder.IsFinished(), 1);  // and stays so until Stop
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(GetExitCodeThread(first->m_hThread, &code));
    EXPECT_EQ(code, 0u);
    holder.SignalStop();                // after the end, too
    EXPECT_EQ(holder.Start(), first);   // Finished: Start hands back the old object
    EXPECT_EQ(holder.m_nRuns.load(), 1);

    holder.Stop();
    EXPECT_EQ(holder.Thread(), nullptr);
    EXPECT_EQ(platform::OpenHandleCount(), handles + 1);  // only the holder's release event is left

    CWinThread* second = holder.Start();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(WaitForSingleObject(holder.StopEvent(), 0), WAIT_TIMEOUT);  // a new, unsignalled event
    holder.WaitForEnd();  // the release event is still set
    EXPECT_EQ(holder.m_nRuns.load(), 2);
    holder.Stop();
    EXPECT_EQ(platform::OpenHandleCount(), handles + 1);
}

TEST(WorkThread, ThreadProcRunsTheHolderAndAlwaysExitsWithZero)
{
    CGatedThread holder;
    holder.Release();
    EXPECT_EQ(CWorkThread::ThreadProc(&holder), 0u);
    EXPECT_EQ(holder.m_nRuns.load(), 1);
    EXPECT_EQ(CWorkThread::ThreadProc(nullptr), 0u);
}

TEST(WorkThread, StartThatCannotCreateAThreadLeavesTheHolderFinished)
{
    platform::SystemCallFaults faults;
    faults.FailNth(platform::SystemCall::startThread, 1, EAGAIN);
    CGatedThread holder;
    EXPECT_EQ(holder.Start(), nullptr);
    EXPECT_EQ(holder.IsFinished(), 1);
    EXPECT_EQ(holder.m_nRuns.load(), 0);
    holder.Stop();
    EXPECT_EQ(holder.StopEvent(), INVALID_HANDLE_VALUE);
}

TEST(JobMessages, PostedToTheMainDialogOnly)
{
    // Without a main dialog nothing is posted anywhere.
    ASSERT_EQ(g_pMainDlg, nullptr);
    PostProgress(10);
    PostResult(1, 1);
    EXPECT_FALSE(platform::MessageQueue::ForCurrentThread().HasPending());

    CTestDialog dialog;
    PostProgress(30);
    PostResult(0, 1);
    PostProgress(100);
    platform::MessageQueue::ForCurrentThread().DispatchPending();
    EXPECT_EQ(dialog.m_messages, (std::vector<RecordedMessage>{Progress(30), Result(0, 1), Progress(100)}));
}

}  // namespace
