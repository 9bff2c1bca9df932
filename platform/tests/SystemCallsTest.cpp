// SPDX-License-Identifier: GPL-3.0-or-later
// The system-call table: names, guards that put entries back, and injected failures in each style.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemCallFaults.h"
#include "platform/SystemCalls.h"

namespace {

using platform::SystemCall;

TEST(SystemCalls, NamesFindTheirEntriesAndGuardsPutThemBack)
{
    // The cast holds only while the SystemCall values run in the same order as the rows of
    // kSystemCalls.
    for (std::size_t i = 0; i < platform::kSystemCallCount; ++i)
        EXPECT_EQ(platform::FindSystemCall(platform::kSystemCalls[i].name), static_cast<SystemCall>(i));
    EXPECT_FALSE(platform::FindSystemCall("CreateFileW").has_value());

    {
        platform::ScopedSystemCall open(&platform::SystemCalls::open, [](const char*, int, mode_t) {
            errno = EROFS;
            return -1;
        });
        EXPECT_TRUE(platform::IsReplaced(SystemCall::open));
        EXPECT_EQ(platform::Sys().open("/dev/null", O_RDONLY, 0), -1);
        EXPECT_EQ(errno, EROFS);
        {
            // This guard saves the whole table, fake open included, so the reset inside it is
            // undone at the end of its scope.
            platform::ScopedSystemCallTable table;
            platform::ResetSystemCalls();
            EXPECT_FALSE(platform::IsReplaced(SystemCall::open));
        }
        EXPECT_TRUE(platform::IsReplaced(SystemCall::open));  // the inner scope put the fake back
    }
    // With both guards gone, an entry that was not put back shows up here by name.
    for (std::size_t i = 0; i < platform::kSystemCallCount; ++i)
        EXPECT_FALSE(platform::IsReplaced(static_cast<SystemCall>(i))) << platform::kSystemCalls[i].name;
}

TEST(SystemCallFaults, FailsOnlyTheNthCallTheWayTheSystemWould)
{
    platform::SystemCallFaults faults;
    // Calls count from 1: the first open succeeds, the second gives EMFILE and the third succeeds
    // again.
    faults.FailNth(SystemCall::open, 2, EMFILE);
    const int first = platform::Sys().open("/dev/null", O_RDONLY | O_CLOEXEC, 0);
    EXPECT_GE(first, 0);
    EXPECT_FALSE(faults.Fired());
    errno = 0;
    EXPECT_EQ(platform::Sys().open("/dev/null", O_RDONLY | O_CLOEXEC, 0), -1);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_TRUE(faults.Fired());
    const int third = platform::Sys().open("/dev/null", O_RDONLY | O_CLOEXEC, 0);
    EXPECT_GE(third, 0);
    EXPECT_EQ(faults.Count(SystemCall::open), 3u);
    // Of the three calls counted, only the third came after the fault.
    EXPECT_EQ(faults.CountAfterFault(SystemCall::open), 1u);

    // A failed close has still freed the descriptor, as Linux does.
    faults.FailNth(SystemCall::close, 1, EIO);
    EXPECT_EQ(platform::Sys().close(third), -1);
    EXPECT_EQ(errno, EIO);
    // fcntl is called directly, past the table, so it shows the real state of the descriptor.
    EXPECT_EQ(::fcntl(third, F_GETFD), -1);
    // The fault was for the first close only, so this one passes through and frees the other
    // descriptor.
    EXPECT_EQ(platform::Sys().close(first), 0);

    // A call that reports its error as the result, and a call that cannot fail.
    faults.FailNth(SystemCall::spawn, 1, ENOEXEC);
    int pid = 0;
    // spawn returns the error number itself, not -1 with errno, and pid keeps its 0 because no
    // process was started.
    EXPECT_EQ(platform::Sys().spawn("/bin/true", {"true"}, "", &pid), ENOEXEC);
    EXPECT_EQ(pid, 0);
    faults.FailNth(SystemCall::geteuid, 1, EPERM);
    // geteuid has no error result, so the planned fault never fires and the real id comes back.
    EXPECT_EQ(platform::Sys().geteuid(), ::geteuid());
    EXPECT_FALSE(faults.Fired());
}

TEST(SystemCallFaults, PutsBackTheTableItFound)
{
    // Kept in a named pointer so that the last checks can compare the entry with it.
    int (*const seven)(int) = [](int) { return 7; };
    platform::ScopedSystemCall fsync(&platform::SystemCalls::fsync, seven);
    {
        platform::SystemCallFaults faults;
        // A real fsync of -1 would fail, so 7 can only come from the fake beneath the fault layer.
        EXPECT_EQ(platform::Sys().fsync(-1), 7);  // calls that pass reach the entry below
        EXPECT_EQ(faults.Count(SystemCall::fsync), 1u);
    }
    // What comes back is the table as found, with the fake still in it, not the defaults.
    EXPECT_EQ(platform::Sys().fsync, seven);
    EXPECT_EQ(platform::Sys().open, platform::DefaultSystemCalls().open);
}

}  // namespace
