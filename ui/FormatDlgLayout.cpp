// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatDlg's file-system list: the classic layout, the SD layout by the card's size, or one file system of it.
#include "res/resource.h"
#include "ui/FormatDlg.h"

namespace {

// The list's items in their order, and the layout each stands for. The classic layout comes first:
// it is what the window formats unless told otherwise.
const struct {
    UINT nText;
    FormatLayout layout;
} kChoices[] = {
    {IDS_FS_CHOICE_CLASSIC, FormatLayout{}},
    {IDS_FS_CHOICE_SD, FormatLayout{true, SD_FS_AUTO}},
    {IDS_FS_CHOICE_EXFAT, FormatLayout{true, SD_FS_EXFAT}},
    {IDS_FS_CHOICE_FAT32, FormatLayout{true, SD_FS_FAT32}},
};

}  // namespace

void CFormatDlg::FillFileSystemChoices()
{
    m_comboFileSystem.ResetContent();
    for (std::size_t i = 0; i < sizeof kChoices / sizeof kChoices[0]; ++i) {
        CString text;
        text.LoadString(kChoices[i].nText);
        const int item = m_comboFileSystem.AddString(text);
        m_comboFileSystem.SetItemData(item, static_cast<DWORD_PTR>(i));
    }
    m_comboFileSystem.SetCurSel(0);
    EnableFileSystemChoice(false);
}

FormatLayout CFormatDlg::ChosenLayout()
{
    // FreeDOS starts only from the classic layout's FAT16.
    const int item = m_comboFileSystem.GetCurSel();
    if (m_bFreeDos == 1 || item < 0) return FormatLayout();
    const DWORD_PTR choice = m_comboFileSystem.GetItemData(item);
    return choice < sizeof kChoices / sizeof kChoices[0] ? kChoices[choice].layout : FormatLayout();
}

void CFormatDlg::EnableFileSystemChoice(bool jobRunning)
{
    m_comboFileSystem.EnableWindow(!jobRunning && m_bFreeDos != 1 ? TRUE : FALSE);
}
