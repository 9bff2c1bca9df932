// SPDX-License-Identifier: GPL-3.0-or-later
// CSideThread: work beside the owner's thread, both ended on return, and the owner's thread alone
// when no thread can be started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "job/SideThread.h"
#include "platform/Handles.h"
#include "platform/SystemCallFaults.h"

namespace {

// Waits up to ten seconds for flag: long enough for any loaded machine, short of a hung test.
bool Await(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 10000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

TEST(SideThread, WorkRunsBesideTheOwnerAndHasEndedOnReturn)
{
    const std::size_t handles = platform::OpenHandleCount();
    {
        CSideThread side;
        EXPECT_FALSE(side.IsRunning());
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            // Each half waits for the other to have begun: one after the other, neither would.
            std::atomic<bool> workBegun{false}, hereBegun{false}, workEnded{false};
            std::thread::id workThread;
            bool hereSawWork = false, workSawHere = false;
            side.RunBeside(
                [&] {
                    workThread = std::this_thread::get_id();
                    workBegun = true;
                    workSawHere = Await(hereBegun);
                    // Ends well after the owner's half: the return must wait for it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    workEnded = true;
                },
                [&] {
                    hereBegun = true;
                    hereSawWork = Await(workBegun);
                });
            EXPECT_TRUE(hereSawWork);
            EXPECT_TRUE(workSawHere);
            EXPECT_TRUE(workEnded.load());
            EXPECT_NE(workThread, std::this_thread::get_id());
            EXPECT_TRUE(side.IsRunning());
        }
    }
    // The thread and its two events are gone with their holder.
    EXPECT_EQ(platform::OpenHandleCount(), handles);
}

TEST(SideThread, WithoutAThreadBothRunHereTheOwnersHalfFirst)
{
    const std::size_t handles = platform::OpenHandleCount();
    {
        platform::SystemCallFaults faults;
        faults.FailNth(platform::SystemCall::startThread, 1, EAGAIN);
        CSideThread side;
        for (int round = 0; round < 2; ++round) {
            std::vector<std::string> order;
            std::thread::id workThread;
            side.RunBeside(
                [&] {
                    workThread = std::this_thread::get_id();
                    order.push_back("work");
                },
                [&] { order.push_back("here"); });
            EXPECT_EQ(order, (std::vector<std::string>{"here", "work"}));
            EXPECT_EQ(workThread, std::this_thread::get_id());
        }
        EXPECT_TRUE(faults.Fired());
        EXPECT_FALSE(side.IsRunning());
        // It was tried once: no further thread is asked for.
        EXPECT_EQ(faults.Count(platform::SystemCall::startThread), 1u);
    }
    EXPECT_EQ(platform::OpenHandleCount(), handles);
}

}  // namespace
