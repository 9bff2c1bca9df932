// SPDX-License-Identifier: GPL-3.0-or-later
// CProgressCtrl: a progress bar of a dialog.
#pragma once

#include "platform/CWnd.h"

class CProgressCtrl : public CWnd {
public:
    void SetRange(short nLower, short nUpper);
    void GetRange(int& nLower, int& nUpper) const;
    // Returns the previous position; positions outside the range are clamped into it.
    int SetPos(int nPos);
    int GetPos() const;
};
