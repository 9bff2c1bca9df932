// SPDX-License-Identifier: GPL-3.0-or-later
// CEdit: a single-line edit field of a dialog; its text is the window text.
#pragma once

#include "platform/CWnd.h"

class CEdit : public CWnd {
public:
    // Maximum length in characters; 0 lifts the limit.
    void SetLimitText(UINT nMax);
    UINT GetLimitText() const;
};
