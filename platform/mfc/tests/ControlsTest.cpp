// SPDX-License-Identifier: GPL-3.0-or-later
// Controls in the headless backend: list order, selection, item data, enable flags, progress, data exchange.
#include <gtest/gtest.h>

#include "HeadlessFixture.h"

using namespace platform::driver;

TEST_F(Headless, SortedListInsertsInOrderAndSelectionFollowsItsItem)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    CComboBox& combo = dlg.m_combo;
    // Each insert returns the new item's position in the sorted list (case does not matter).
    struct Case {
        const char16_t* text;
        int position;
    };
    const Case cases[] = {{u"[E:\\] [2GB] SD ", 0}, {u"[G:\\] [1GB] MMC ", 1}, {u"[c:\\] [512MB] CF ", 0},
                          {u"[F:\\] [8GB] MS ", 2}, {u"[F:\\] [8GB] MS ", 3}};
    for (const Case& c : cases) EXPECT_EQ(combo.AddString(c.text), c.position) << CString(c.text).ToUtf8();
    ASSERT_EQ(combo.GetCount(), 5);
    CString text;
    EXPECT_EQ(combo.GetLBText(4, text), 16);
    EXPECT_EQ(text, u"[G:\\] [1GB] MMC ");

    for (int i = 0; i < combo.GetCount(); ++i) EXPECT_EQ(combo.SetItemData(i, static_cast<DWORD_PTR>(100 + i)), 0);
    EXPECT_EQ(combo.SetCurSel(2), 2);  // "[F:..." (data 102)
    // An insert before the selection moves the selection with its item; so does a delete before it.
    EXPECT_EQ(combo.AddString(u"[A:\\] [1MB] SM "), 0);
    EXPECT_EQ(combo.GetCurSel(), 3);
    EXPECT_EQ(combo.GetItemData(3), 102u);
    EXPECT_EQ(combo.DeleteString(0), 5);
    EXPECT_EQ(combo.GetCurSel(), 2);
    // Deleting the selected item leaves no selection; deleting an unknown index fails.
    EXPECT_EQ(combo.DeleteString(2), 4);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    EXPECT_EQ(combo.DeleteString(4), CB_ERR);
    EXPECT_EQ(combo.GetCount(), 4);

    // Out-of-range indexes: errors, an emptied string, and a cleared selection.
    EXPECT_EQ(combo.SetCurSel(1), 1);
    EXPECT_EQ(combo.SetCurSel(7), CB_ERR);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    EXPECT_EQ(combo.SetCurSel(1), 1);
    EXPECT_EQ(combo.SetCurSel(-1), CB_ERR);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    EXPECT_EQ(combo.GetLBText(-1, text), CB_ERR);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(combo.SetItemData(9, 1), CB_ERR);
    EXPECT_EQ(combo.GetItemData(9), static_cast<DWORD_PTR>(CB_ERR));

    combo.SetCurSel(0);
    combo.ResetContent();
    EXPECT_EQ(combo.GetCount(), 0);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);

    // A list without CBS_SORT keeps the order of insertion.
    EXPECT_EQ(dlg.m_list.AddString(u"b"), 0);
    EXPECT_EQ(dlg.m_list.AddString(u"a"), 1);
    dlg.DestroyWindow();
}

TEST_F(Headless, ProgramSelectionIsSilentAndUserChoiceNotifies)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.m_combo.AddString(u"one");
    dlg.m_combo.AddString(u"two");
    dlg.m_combo.SetCurSel(0);
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"init"}));
    ASSERT_TRUE(SelectItem(dlg.m_hWnd, IDC_TEST_COMBO, 1));
    EXPECT_EQ(dlg.log.back(), "selendok 1");
    EXPECT_FALSE(SelectItem(dlg.m_hWnd, IDC_TEST_COMBO, 2));  // no such item
    dlg.m_combo.EnableWindow(FALSE);
    EXPECT_FALSE(SelectItem(dlg.m_hWnd, IDC_TEST_COMBO, 0));
    EXPECT_EQ(dlg.m_combo.GetCurSel(), 1);
    dlg.DestroyWindow();
}

TEST_F(Headless, EnableWindowReportsThePreviousStateAndDisabledControlsIgnoreTheUser)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_TRUE(dlg.m_ok.IsWindowEnabled());
    EXPECT_EQ(dlg.m_ok.EnableWindow(FALSE), FALSE);  // was enabled
    EXPECT_EQ(dlg.m_ok.EnableWindow(FALSE), TRUE);   // was disabled
    EXPECT_FALSE(dlg.m_ok.IsWindowEnabled());
    // Neither a click nor Enter reaches a disabled Start button.
    EXPECT_FALSE(Click(dlg.m_hWnd, IDOK));
    EXPECT_FALSE(PressKey(dlg.m_hWnd, VK_RETURN));
    dlg.m_check.EnableWindow(FALSE);
    EXPECT_FALSE(Click(dlg.m_hWnd, IDC_TEST_CHECK));
    EXPECT_EQ(dlg.m_check.GetCheck(), BST_CHECKED);
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"init"}));
    EXPECT_EQ(dlg.m_ok.EnableWindow(TRUE), TRUE);
    EXPECT_TRUE(PressKey(dlg.m_hWnd, VK_RETURN));
    EXPECT_EQ(dlg.log.back(), "ok");
    dlg.DestroyWindow();
}

TEST_F(Headless, CheckBoxExchangesWithItsMemberBothWays)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // The first exchange in OnInitDialog shows the member's 1 as a checked box.
    EXPECT_EQ(dlg.m_check.GetCheck(), BST_CHECKED);
    // A click toggles the box before BN_CLICKED, so the handler reads the new state.
    ASSERT_TRUE(Click(dlg.m_hWnd, IDC_TEST_CHECK));
    EXPECT_EQ(dlg.log.back(), "check 0");
    EXPECT_EQ(dlg.m_bCheck, 0);
    ASSERT_TRUE(Click(dlg.m_hWnd, IDC_TEST_CHECK));
    EXPECT_EQ(dlg.log.back(), "check 1");
    dlg.m_bCheck = 0;
    dlg.UpdateData(FALSE);
    EXPECT_EQ(dlg.m_check.GetCheck(), BST_UNCHECKED);
    dlg.m_bCheck = 7;  // not a check state: shown unchecked
    dlg.m_check.SetCheck(BST_CHECKED);
    dlg.UpdateData(FALSE);
    EXPECT_EQ(dlg.m_check.GetCheck(), BST_UNCHECKED);
    // A push button has no check state.
    dlg.m_ok.SetCheck(BST_CHECKED);
    EXPECT_EQ(dlg.m_ok.GetCheck(), BST_UNCHECKED);
    dlg.DestroyWindow();
}

TEST_F(Headless, ProgressBarClampsToItsRangeAndTextsRoundTrip)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.m_progress.SetRange(0, 100);
    EXPECT_EQ(dlg.m_progress.SetPos(30), 0);
    EXPECT_EQ(dlg.m_progress.SetPos(250), 30);
    EXPECT_EQ(dlg.m_progress.GetPos(), 100);
    dlg.m_progress.SetPos(-5);
    EXPECT_EQ(dlg.m_progress.GetPos(), 0);

    CString text;
    dlg.m_edit.GetWindowText(text);
    EXPECT_EQ(text, u"initial");
    ASSERT_TRUE(TypeText(dlg.m_hWnd, IDC_TEST_EDIT, u"MYCARD"));
    WCHAR buffer[4];
    EXPECT_EQ(dlg.m_edit.GetWindowText(buffer, 4), 3);  // truncated to the buffer, terminated
    EXPECT_EQ(CString(buffer), u"MYC");
    dlg.SetWindowText(u"Title: SD ");
    dlg.GetWindowText(text);
    EXPECT_EQ(text, u"Title: SD ");
    dlg.SetDlgItemText(IDC_TEST_EDIT, u"x");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_TEST_EDIT, text), 1);
    EXPECT_EQ(dlg.GetDlgItem(4242), nullptr);
    dlg.DestroyWindow();
}

TEST_F(Headless, DialogUnitsMapToPixelsWithTheFontsBaseUnits)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // 6 x 13 pixels are the base units of the 8-point template font at 96 dpi.
    RECT r{7, 22, 7 + 149, 22 + 60};
    ASSERT_TRUE(MapDialogRect(dlg.m_hWnd, &r));
    EXPECT_EQ(r.left, 11);   // 7 * 6 / 4 = 10.5, rounded
    EXPECT_EQ(r.top, 36);    // 22 * 13 / 8 = 35.75
    EXPECT_EQ(r.right, 234); // 156 * 6 / 4
    EXPECT_EQ(r.bottom, 133);// 82 * 13 / 8 = 133.25
    CRect client;
    dlg.GetClientRect(&client);
    EXPECT_EQ(client.Width(), 246);   // 164 dialog units
    EXPECT_EQ(client.Height(), 296);  // 182 dialog units = 295.75
    dlg.DestroyWindow();
}
