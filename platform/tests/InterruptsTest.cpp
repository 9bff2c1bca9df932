// SPDX-License-Identifier: GPL-3.0-or-later
// The interrupt hold: signals noted instead of acted on, the first one kept, and the actions that
// were there before put back, an ignored signal staying ignored.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/Interrupts.h"
#include "platform/SystemCallFaults.h"
#include "platform/SystemCalls.h"

namespace {

using Handler = void (*)(int);

Handler ActionOf(int signal)
{
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

TEST(Interrupts, AreNotedWhileHeldAndTheFirstIsKept)
{
    ASSERT_EQ(ActionOf(SIGTERM), SIG_DFL);
    EXPECT_EQ(platform::PendingInterrupt(), 0);
    ASSERT_TRUE(platform::HoldInterrupts());
    // Each of these would end the test program without the hold.
    ::raise(SIGTERM);
    ::raise(SIGINT);
    ::raise(SIGHUP);
    EXPECT_EQ(platform::PendingInterrupt(), SIGTERM);
    EXPECT_STREQ(platform::InterruptName(platform::PendingInterrupt()), "SIGTERM");
    platform::ReleaseInterrupts(false);
    EXPECT_EQ(platform::PendingInterrupt(), 0);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) EXPECT_EQ(ActionOf(signal), SIG_DFL) << signal;
}

TEST(Interrupts, ASignalIgnoredBeforeTheHoldStaysIgnored)
{
    // nohup starts a program with SIGHUP ignored: a hang-up must not stop its format either.
    ::signal(SIGHUP, SIG_IGN);
    ASSERT_TRUE(platform::HoldInterrupts());
    EXPECT_EQ(ActionOf(SIGHUP), SIG_IGN);
    ::raise(SIGHUP);
    EXPECT_EQ(platform::PendingInterrupt(), 0);
    platform::ReleaseInterrupts(true);  // nothing noted: nothing delivered
    EXPECT_EQ(ActionOf(SIGHUP), SIG_IGN);
    ::signal(SIGHUP, SIG_DFL);
}

TEST(Interrupts, AHandlerThatCannotBeSetLeavesThatSignalAsItWas)
{
    platform::SystemCallFaults faults;
    faults.FailNth(platform::SystemCall::catchSignal, 2, EINVAL);  // the second signal, SIGTERM
    EXPECT_FALSE(platform::HoldInterrupts());
    EXPECT_EQ(ActionOf(SIGTERM), SIG_DFL);
    EXPECT_NE(ActionOf(SIGINT), SIG_DFL);
    platform::ReleaseInterrupts(false);
    EXPECT_EQ(ActionOf(SIGINT), SIG_DFL);
}

}  // namespace
