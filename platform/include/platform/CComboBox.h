// SPDX-License-Identifier: GPL-3.0-or-later
// CComboBox: a drop-down list of a dialog, with item data and a current selection.
#pragma once

#include "platform/CWnd.h"

class CComboBox : public CWnd {
public:
    // Position of the new item, CB_ERR on failure. A CBS_SORT list sorts the item in (case-insensitive,
    // after items that compare equal); otherwise it goes to the end.
    int AddString(LPCWSTR lpszString);
    // Number of items left, or CB_ERR for an index out of range.
    int DeleteString(UINT nIndex);
    void ResetContent();
    int GetCount() const;
    // CB_ERR for an index out of range.
    int SetItemData(int nIndex, DWORD_PTR dwItemData);
    DWORD_PTR GetItemData(int nIndex) const;
    // -1 (CB_ERR) when nothing is selected.
    int GetCurSel() const;
    // Selects nSelect; -1 or an index out of range clears the selection and returns CB_ERR. Raises no
    // notification, as a selection made by the program does not.
    int SetCurSel(int nSelect);
    // Text length, or CB_ERR for an index out of range (the string is then emptied).
    int GetLBText(int nIndex, CString& rString) const;
    int GetLBTextLen(int nIndex) const;
};
