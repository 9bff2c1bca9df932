// SPDX-License-Identifier: GPL-3.0-or-later
// CButton: a push button or a check box of a dialog.
#pragma once

#include "platform/CWnd.h"

class CButton : public CWnd {
public:
    // BST_CHECKED or BST_UNCHECKED; 0 for a push button.
    int GetCheck() const;
    void SetCheck(int nCheck);
};
