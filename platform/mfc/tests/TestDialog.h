// SPDX-License-Identifier: GPL-3.0-or-later
// A small dialog and template for exercising the dialog layer headless.
#pragma once

#include <string>
#include <vector>

#include "platform/Afx.h"
#include "platform/UiBackend.h"
#include "platform/UiDriver.h"

constexpr UINT IDD_TEST = 900;
constexpr int IDC_TEST_COMBO = 1000;
constexpr int IDC_TEST_LIST = 1001;  // an unsorted list
constexpr int IDC_TEST_EDIT = 1010;
constexpr int IDC_TEST_PROGRESS = 1011;
constexpr int IDC_TEST_CHECK = 1016;
constexpr UINT WM_TEST_FIRST = WM_USER + 17;
constexpr UINT WM_TEST_SECOND = WM_USER + 18;
constexpr UINT IDM_TEST_ABOUT = 0x0010;

// Installs the test template as the only one the layer knows.
void InstallTestTemplates();

// Records every handler it reaches, in order, as text.
class CTestDlg : public CDialog {
public:
    explicit CTestDlg(CWnd* pParent = nullptr) : CDialog(IDD_TEST, pParent) {}

    std::vector<std::string> log;
    CComboBox m_combo;
    CComboBox m_list;
    CEdit m_edit;
    CProgressCtrl m_progress;
    CButton m_check;
    CButton m_ok;
    BOOL m_bCheck = 1;
    int initCalls = 0;
    // Optional behaviour of handlers, set by a test.
    std::function<void(CTestDlg&, UINT_PTR)> onTimer;
    std::function<void(CTestDlg&, WPARAM, LPARAM)> onFirst;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnTimer(UINT_PTR nIDEvent);
    void OnDestroy();
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnCheckClicked();
    void OnComboSelEndOk();
    LRESULT OnFirst(WPARAM wParam, LPARAM lParam);
    LRESULT OnSecond(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};
