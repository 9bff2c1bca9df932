// SPDX-License-Identifier: GPL-3.0-or-later
// CDataExchange and the DDX_ routines: moving member data to and from a dialog's controls.
#pragma once

#include "platform/WinUser.h"

class CWnd;

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
    CWnd* m_pDlgWnd;
};

// Binds rControl to the dialog's control nIDC the first time (later calls leave the binding alone).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// Check state of a check box: BST_UNCHECKED 0, BST_CHECKED 1.
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
// Text of a control.
class CString;
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
