// SPDX-License-Identifier: GPL-3.0-or-later
// Text from outside the program (a label read from a card, a file name) as messages show it.
#pragma once

#include "platform/CString.h"

// Each control character (C0, DEL, C1) becomes '?', so that none breaks a message's lines or
// reaches a terminal as an escape sequence.
CString ShownText(const CString& text);
