// SPDX-License-Identifier: GPL-3.0-or-later
// CEdit: the text limit of an edit field (its text is the window text).
#include "platform/CEdit.h"

#include "WindowState.h"

void CEdit::SetLimitText(UINT nMax)
{
    if (platform::WindowState* state = State()) state->limitText = nMax;
}

UINT CEdit::GetLimitText() const
{
    platform::WindowState* state = State();
    return state ? state->limitText : 0;
}
