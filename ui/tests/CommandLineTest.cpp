// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of a program given "E:" on its command line: the drive is read before the list is filled.
#include "UiTestSupport.h"

#include "res/resource.h"
#include "service/CardServiceWire.h"

namespace uitest {
namespace {

TEST_F(DialogTest, DriveOnTheCommandLineIsSelectedAtStartAndOnArrivals)
{
    m_service.Insert(3, 2, 3932160);  // D: SD
    m_service.Insert(4, 9, 7744512);  // E: MSPRO
    int preselectedAtFill = -2;
    m_service.onCall = [&](const std::string& method) {
        if (method == cardwire::kGetCardTable.name) preselectedAtFill = m_dlg.m_nPreselectedDrive;
    };
    Open();
    EXPECT_EQ(preselectedAtFill, 4);
    EXPECT_EQ(m_dlg.SelectedDrive(), 4);
    EXPECT_EQ(m_dlg.Title(), Text(IDS_APP_TITLE) + u"PRO ");

    // The user picks D:; a card arriving elsewhere brings the selection back to E:.
    ASSERT_TRUE(platform::driver::SelectItem(m_dlg.m_hWnd, IDC_DEVICE_COMBO, 0));
    EXPECT_EQ(m_dlg.SelectedDrive(), 3);
    m_service.Insert(7, 0, 62720);
    Tick();
    EXPECT_EQ(m_dlg.SelectedDrive(), 4);
}

}  // namespace
}  // namespace uitest
