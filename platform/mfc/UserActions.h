// SPDX-License-Identifier: GPL-3.0-or-later
// What a user's action on a control does, whether it comes from a GTK widget or a test.
#pragma once

#include "WindowState.h"

namespace platform {

// A click on a button: an automatic check box toggles first; then BN_CLICKED goes to the dialog.
bool UserClick(WindowState& control);
// A choice in a drop-down list: the selection, then CBN_SELCHANGE and CBN_SELENDOK.
bool UserSelect(WindowState& combo, int index);
// Text typed into an edit field: the new text, then EN_CHANGE.
bool UserType(WindowState& edit, const CString& text);
// Enter (the default button) or Esc (IDCANCEL) in a dialog.
bool UserKey(WindowState& dialog, UINT vk);
// An item of the window menu.
bool UserSysCommand(WindowState& window, UINT_PTR id);

}  // namespace platform
