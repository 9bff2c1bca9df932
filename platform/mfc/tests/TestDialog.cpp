// SPDX-License-Identifier: GPL-3.0-or-later
// The test dialog's template and handlers.
#include "TestDialog.h"

namespace {
using platform::DialogItemTemplate;
// Each control in the table carries both bits, so it is created inside the dialog and shown
// together with it.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// The last four numbers are x, y, width and height in dialog units, not pixels. The GTK layout
// test repeats those of Start (23, 147, 50, 15), so the two must change together. Only the first
// combo box has CBS_SORT: there an E: entry added after an F: entry takes index 0.
constexpr DialogItemTemplate kItems[] = {
    {platform::kStaticClass, u"Device", IDC_STATIC, kChild | SS_LEFT, 7, 7, 33, 8},
    {platform::kComboBoxClass, nullptr, IDC_TEST_COMBO, kChild | CBS_DROPDOWNLIST | CBS_SORT | WS_TABSTOP, 7, 22, 149, 60},
    {platform::kComboBoxClass, nullptr, IDC_TEST_LIST, kChild | CBS_DROPDOWNLIST | WS_TABSTOP, 7, 36, 149, 60},
    {platform::kEditClass, u"initial", IDC_TEST_EDIT, kChild | ES_AUTOHSCROLL | WS_BORDER, 7, 56, 149, 12},
    {platform::kProgressClass, nullptr, IDC_TEST_PROGRESS, kChild | WS_BORDER, 7, 122, 149, 12},
    {platform::kButtonClass, u"Start", IDOK, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 23, 147, 50, 15},
    {platform::kButtonClass, u"Cancel", IDCANCEL, kChild | BS_PUSHBUTTON | WS_TABSTOP, 90, 147, 50, 15},
    {platform::kButtonClass, u"FreeDos", IDC_TEST_CHECK, kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 16, 92, 60, 10},
};
constexpr platform::DialogTemplate kTemplate = {
    IDD_TEST, DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU, WS_EX_APPWINDOW, 164, 182,
    u"Test dialog", u"MS Sans Serif", 8, kItems};

// An id other than IDD_TEST yields null. The template has static storage, so the returned pointer
// stays valid for the whole run.
const platform::DialogTemplate* Lookup(UINT id) { return id == IDD_TEST ? &kTemplate : nullptr; }
}  // namespace

void InstallTestTemplates() { platform::SetDialogTemplateLookup(&Lookup); }

BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
    ON_WM_TIMER()
    ON_WM_DESTROY()
    ON_WM_SYSCOMMAND()
    ON_BN_CLICKED(IDC_TEST_CHECK, &CTestDlg::OnCheckClicked)
    ON_CBN_SELENDOK(IDC_TEST_COMBO, &CTestDlg::OnComboSelEndOk)
    ON_MESSAGE(WM_TEST_FIRST, &CTestDlg::OnFirst)
    ON_MESSAGE(WM_TEST_SECOND, &CTestDlg::OnSecond)
END_MESSAGE_MAP()

void CTestDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_TEST_COMBO, m_combo);
    DDX_Control(pDX, IDC_TEST_LIST, m_list);
    DDX_Control(pDX, IDC_TEST_EDIT, m_edit);
    DDX_Control(pDX, IDC_TEST_PROGRESS, m_progress);
    DDX_Control(pDX, IDC_TEST_CHECK, m_check);
    DDX_Control(pDX, IDOK, m_ok);
    // m_bCheck starts as 1, so the box begins checked and a first click logs "check 0".
    DDX_Check(pDX, IDC_TEST_CHECK, m_bCheck);
}

BOOL CTestDlg::OnInitDialog()
{
    ++initCalls;
    CDialog::OnInitDialog();
    log.push_back("init");
    return TRUE;
}

void CTestDlg::OnOK()
{
    log.push_back("ok");
    CDialog::OnOK();
}

void CTestDlg::OnCancel()
{
    // Logged before the base call, which ends the dialog, so "cancel" comes ahead of "destroy" in
    // the log.
    log.push_back("cancel");
    CDialog::OnCancel();
}

void CTestDlg::OnTimer(UINT_PTR nIDEvent)
{
    log.push_back("timer " + std::to_string(nIDEvent));
    if (onTimer) onTimer(*this, nIDEvent);
    CDialog::OnTimer(nIDEvent);
}

void CTestDlg::OnDestroy()
{
    log.push_back("destroy");
    CDialog::OnDestroy();
}

void CTestDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    // The mask drops the low four bits, which Windows reserves in system command ids: 0x0012 would
    // match 0x0010 too. The log keeps the unmasked id, so the plain item gives "about 16".
    if ((nID & 0xFFF0) == IDM_TEST_ABOUT) {
        log.push_back("about " + std::to_string(nID));
        return;
    }
    log.push_back("syscommand default");
    CDialog::OnSysCommand(nID, lParam);
}

void CTestDlg::OnCheckClicked()
{
    // Copies the widget's state into m_bCheck first; without it the log would show the value from
    // before the click.
    UpdateData(TRUE);
    log.push_back("check " + std::to_string(m_bCheck));
}

void CTestDlg::OnComboSelEndOk() { log.push_back("selendok " + std::to_string(m_combo.GetCurSel())); }

LRESULT CTestDlg::OnFirst(WPARAM wParam, LPARAM lParam)
{
    // The entry precedes the hook because the hook may open a message box, whose loop handles
    // further messages before this call returns.
    log.push_back("first " + std::to_string(wParam));
    if (onFirst) onFirst(*this, wParam, lParam);
    return 0;
}

LRESULT CTestDlg::OnSecond(WPARAM wParam, LPARAM)
{
    log.push_back("second " + std::to_string(wParam));
    return 0;
}
