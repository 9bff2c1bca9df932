// SPDX-License-Identifier: GPL-3.0-or-later
// CButton: check state of a check box.
#include "platform/CButton.h"

#include "WindowState.h"

int CButton::GetCheck() const
{
    platform::WindowState* state = State();
    return state ? state->check : BST_UNCHECKED;
}

void CButton::SetCheck(int nCheck)
{
    platform::WindowState* state = State();
    if (!state) return;
    DWORD type = state->ButtonType();
    if (type != BS_CHECKBOX && type != BS_AUTOCHECKBOX) return;  // push buttons have no check state
    int value = nCheck == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
    if (state->check == value) return;
    state->check = value;
    state->Changed(platform::Aspect::Check);
}
