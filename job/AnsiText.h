// SPDX-License-Identifier: GPL-3.0-or-later
// Text in the ANSI code page for the formatter's fixed-size fields and host paths.
#pragma once

#include "platform/WinTypes.h"

// Zeroes size bytes of buffer and converts text into it in the ANSI code page; a text that needs
// more than size bytes fills them with its beginning and has no terminating zero inside them.
void WideToAnsi(const WCHAR* text, char* buffer, int size);
