// SPDX-License-Identifier: GPL-3.0-or-later
// CAboutDlg: the About box with the program's version and the time it was built.
#pragma once

#include "platform/Afx.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();

    // "Build Date :  <time>   <date>" from the compiler's __TIME__ and __DATE__.
    static CString BuildLine();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
};
