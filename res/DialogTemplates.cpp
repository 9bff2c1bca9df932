// SPDX-License-Identifier: GPL-3.0-or-later
// The main dialog (English and Chinese) and the About box, as a resource script would lay them out.
#include "res/DialogTemplates.h"

#include "res/resource.h"

namespace res {

namespace {
using platform::DialogItemTemplate;
using platform::kButtonClass;
using platform::kComboBoxClass;
using platform::kEditClass;
using platform::kProgressClass;
using platform::kStaticClass;

// Every control is a visible child; the rest is what each statement of a resource script adds.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kLabel = kChild | SS_LEFT | WS_GROUP;
constexpr DWORD kCombo = kChild | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kGroup = kChild | BS_GROUPBOX;
constexpr DWORD kProgress = kChild | WS_BORDER;
constexpr DWORD kDefault = kChild | BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kPush = kChild | BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kCheck = kChild | BS_AUTOCHECKBOX | WS_TABSTOP;
// A list in the order it is filled (the file systems are not sorted).
constexpr DWORD kChoice = kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;

// A visible pop-up with caption, system menu and modal frame; no minimize or maximize box.
constexpr DWORD kFormatStyle = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU;
// Lacks WS_VISIBLE, unlike kFormatStyle: the window is created hidden and has to be shown by
// whatever opens it.
constexpr DWORD kAboutStyle = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;

constexpr DialogItemTemplate kFormatEnglish[] = {
    {kStaticClass, u"Device", IDC_STATIC, kLabel, 7, 7, 33, 8},
    {kComboBoxClass, nullptr, IDC_DEVICE_COMBO, kCombo, 7, 22, 149, 60},
    {kStaticClass, u"Volume Label", IDC_STATIC, kLabel, 7, 41, 71, 8},
    {kEditClass, nullptr, IDC_LABEL_EDIT, kEdit, 7, 56, 149, 12},
    {kButtonClass, u"Format Option", IDC_STATIC, kGroup, 7, 78, 149, 84},
    {kProgressClass, nullptr, IDC_PROGRESS, kProgress, 7, 172, 149, 12},
    {kButtonClass, u"Start", IDOK, kDefault, 23, 197, 50, 15},
    {kButtonClass, u"Cancel", IDCANCEL, kPush, 90, 197, 50, 15},
    {kButtonClass, u"FreeDos", IDC_FREEDOS_CHECK, kCheck, 16, 92, 60, 10},
    // The label comes just before its list, so that its mnemonic (Alt+F) moves the focus to it.
    {kStaticClass, u"&File system", IDC_STATIC, kLabel, 16, 106, 80, 8},
    {kComboBoxClass, nullptr, IDC_FILE_SYSTEM_COMBO, kChoice, 16, 117, 133, 60},
    // Below the list, last in the tab order of the group; Alt+E and Alt+O. The two exclude each other.
    {kButtonClass, u"&Erase the card first", IDC_ERASE_FIRST_CHECK, kCheck, 16, 134, 133, 10},
    {kButtonClass, u"&Overwrite the card first (slow)", IDC_OVERWRITE_FIRST_CHECK, kCheck, 16, 146, 133, 10},
};

constexpr DialogItemTemplate kFormatChinese[] = {
    {kStaticClass, u"设备", IDC_STATIC, kLabel, 7, 7, 17, 8},
    {kComboBoxClass, nullptr, IDC_DEVICE_COMBO, kCombo, 7, 22, 149, 60},
    {kStaticClass, u"卷标", IDC_STATIC, kLabel, 7, 41, 71, 8},
    {kEditClass, nullptr, IDC_LABEL_EDIT, kEdit, 7, 56, 149, 12},
    {kButtonClass, u"格式化选项", IDC_STATIC, kGroup, 7, 78, 149, 84},
    {kProgressClass, nullptr, IDC_PROGRESS, kProgress, 7, 172, 149, 12},
    {kButtonClass, u"开始", IDOK, kDefault, 23, 197, 50, 15},
    {kButtonClass, u"关闭", IDCANCEL, kPush, 90, 197, 50, 15},
    {kButtonClass, u"FreeDos", IDC_FREEDOS_CHECK, kCheck, 16, 92, 48, 10},
    {kStaticClass, u"文件系统(&F)", IDC_STATIC, kLabel, 16, 106, 80, 8},
    {kComboBoxClass, nullptr, IDC_FILE_SYSTEM_COMBO, kChoice, 16, 117, 133, 60},
    {kButtonClass, u"先清除记忆卡(&E)", IDC_ERASE_FIRST_CHECK, kCheck, 16, 134, 133, 10},
    {kButtonClass, u"先覆盖写入记忆卡（较慢）(&O)", IDC_OVERWRITE_FIRST_CHECK, kCheck, 16, 146, 133, 10},
};

// The trailing IDR_MAINFRAME names the icon the SS_ICON static draws. The build line has its own
// id because IDC_STATIC is shared and cannot single out one control.
constexpr DialogItemTemplate kAbout[] = {
    {kStaticClass, nullptr, IDC_STATIC, kChild | SS_ICON, 11, 17, 20, 20, IDR_MAINFRAME},
    {kStaticClass, u"Miravel Version 1.02", IDC_STATIC, kLabel | SS_NOPREFIX, 40, 7, 99, 8},
    // Replaced by the build line when the box opens.
    {kStaticClass, u"Build Date", IDC_BUILD_TEXT, kLabel, 40, 25, 188, 8},
    {kButtonClass, u"OK", IDOK, kDefault | WS_GROUP, 193, 7, 50, 14},
};

constexpr platform::DialogTemplate kFormatDialogEnglish = {
    IDD_FORMAT_DIALOG, kFormatStyle, WS_EX_APPWINDOW, 164, 232, u"Format as Start Disk:", u"MS Sans Serif", 8,
    kFormatEnglish};
constexpr platform::DialogTemplate kFormatDialogChinese = {
    IDD_FORMAT_DIALOG, kFormatStyle, WS_EX_APPWINDOW, 164, 232, u"格式化开机片:", u"MS Sans Serif", 8,
    kFormatChinese};
constexpr platform::DialogTemplate kAboutDialog = {
    IDD_ABOUTBOX, kAboutStyle, 0, 250, 58, u"About Miravel", u"MS Sans Serif", 8, kAbout};
}  // namespace

const platform::DialogTemplate& EnglishFormatDialog() { return kFormatDialogEnglish; }
const platform::DialogTemplate& ChineseFormatDialog() { return kFormatDialogChinese; }
const platform::DialogTemplate& AboutDialog() { return kAboutDialog; }

}  // namespace res
