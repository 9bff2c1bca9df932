// SPDX-License-Identifier: GPL-3.0-or-later
// CAboutDlg: fills the build line when the box opens.
#include "ui/AboutDlg.h"

#include "res/resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

void CAboutDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
}

CString CAboutDlg::BuildLine()
{
    CString line;
    line.Format(u"Build Date :  %S   %S", __TIME__, __DATE__);
    return line;
}

BOOL CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_BUILD_TEXT, BuildLine());
    return TRUE;
}
