// SPDX-License-Identifier: GPL-3.0-or-later
// Posted messages: order across threads, dead windows, and calls sent from a worker to the owner.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Handles.h"
#include "platform/Messages.h"

namespace {
struct Recorder : IMessageTarget {
    std::vector<UINT> seen;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM) override
    {
        seen.push_back(message * 1000 + static_cast<UINT>(wParam));
        return 0;
    }
};
}  // namespace

TEST(Messages, PostedFromWorkerArriveInOrder)
{
    Recorder rec;
    HWND hwnd = platform::RegisterWindow(&rec);
    auto& queue = platform::MessageQueue::ForCurrentThread();
    std::thread worker([hwnd] {
        for (WPARAM i = 0; i < 200; ++i) PostMessageW(hwnd, WM_USER + 19, i, 0);
    });
    std::size_t expected = 200;
    while (rec.seen.size() < expected) {
        queue.WaitForMessage(std::chrono::milliseconds(100));
        queue.DispatchPending();
    }
    worker.join();
    for (UINT i = 0; i < 200; ++i) ASSERT_EQ(rec.seen[i], (WM_USER + 19) * 1000 + i);
    platform::UnregisterWindow(hwnd);
}

TEST(Messages, PostToGoneWindowFails)
{
    Recorder rec;
    HWND hwnd = platform::RegisterWindow(&rec);
    EXPECT_TRUE(IsWindow(hwnd));
    PostMessageW(hwnd, 1, 0, 0);
    platform::UnregisterWindow(hwnd);
    EXPECT_FALSE(IsWindow(hwnd));
    SetLastError(0);
    EXPECT_EQ(PostMessageW(hwnd, 2, 0, 0), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    platform::MessageQueue::ForCurrentThread().DispatchPending();
    EXPECT_TRUE(rec.seen.empty());  // the message queued before the window went is dropped
}

TEST(Messages, InvokeFromWorkerRunsOnOwnerThread)
{
    auto& queue = platform::MessageQueue::ForCurrentThread();
    std::thread::id ranOn;
    std::thread worker([&] { queue.Invoke([&] { ranOn = std::this_thread::get_id(); }); });
    while (ranOn == std::thread::id()) {
        queue.WaitForMessage(std::chrono::milliseconds(100));
        queue.DispatchPending();
    }
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// A worker asking a window's thread for something after that thread has ended (or while it ends
// without draining its queue) must get a failure, not wait for ever.
TEST(Messages, InvokeAfterOwnerThreadEndedFails)
{
    platform::MessageQueue* gone = nullptr;
    std::thread owner([&] { gone = &platform::MessageQueue::ForCurrentThread(); });
    owner.join();
    bool ran = false;
    EXPECT_FALSE(gone->Invoke([&] { ran = true; }));
    EXPECT_FALSE(ran);

    // The call is already queued when the owner leaves without answering it.
    platform::MessageQueue* leaving = nullptr;
    std::atomic<bool> queued{false};
    std::thread owner2([&] {
        leaving = &platform::MessageQueue::ForCurrentThread();
        queued.store(true);
        while (!leaving->HasPending()) leaving->WaitForMessage(std::chrono::milliseconds(100));
    });
    while (!queued.load()) std::this_thread::yield();
    bool answered = true;
    std::thread asker([&] { answered = leaving->Invoke([&] { ran = true; }); });
    asker.join();
    owner2.join();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(ran);
}
