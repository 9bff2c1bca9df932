// SPDX-License-Identifier: GPL-3.0-or-later
// Each test starts with the headless backend, the test template and a clean driver.
#pragma once

#include <gtest/gtest.h>

#include "TestDialog.h"

class Headless : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SelectUiBackend(platform::UiBackend::Headless);
        InstallTestTemplates();
        platform::driver::Reset();
    }
    void TearDown() override { platform::driver::Reset(); }
};
