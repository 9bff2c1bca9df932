// SPDX-License-Identifier: GPL-3.0-or-later
// The handle table: what CloseHandle and GetLastError report for open, closed and unknown handles.
#include <gtest/gtest.h>

#include "platform/Handles.h"

namespace {
// Sets the caller's flag from its destructor, so a test sees the moment the last reference goes.
// The flag must outlive the probe.
struct Probe : platform::KernelObject {
    explicit Probe(bool* destroyed) : m_destroyed(destroyed) {}
    ~Probe() override { *m_destroyed = true; }
    bool* m_destroyed;
};
}  // namespace

TEST(Handles, CloseOnceThenInvalid)
{
    bool destroyed = false;
    // Only the difference from this count is checked, so handles that were already open do not
    // matter.
    std::size_t before = platform::OpenHandleCount();
    HANDLE h = platform::InsertHandle(std::make_shared<Probe>(&destroyed));
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::OpenHandleCount(), before + 1);
    // The reference returned here ends with the statement; kept in a variable, it would hold the
    // probe alive past CloseHandle.
    EXPECT_TRUE(platform::ReferenceHandleAs<Probe>(h));
    EXPECT_EQ(CloseHandle(h), TRUE);
    EXPECT_TRUE(destroyed);
    SetLastError(0);
    EXPECT_EQ(CloseHandle(h), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CloseHandle(INVALID_HANDLE_VALUE), FALSE);
    EXPECT_FALSE(platform::ReferenceHandle(h));
    EXPECT_EQ(platform::OpenHandleCount(), before);
}

TEST(Handles, ReferenceOutlivesClose)
{
    bool destroyed = false;
    HANDLE h = platform::InsertHandle(std::make_shared<Probe>(&destroyed));
    auto ref = platform::ReferenceHandle(h);
    CloseHandle(h);
    EXPECT_FALSE(destroyed);
    // CloseHandle gave up the table's reference, so ref is the last owner here.
    ref.reset();
    EXPECT_TRUE(destroyed);
}
