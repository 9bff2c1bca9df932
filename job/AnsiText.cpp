// SPDX-License-Identifier: GPL-3.0-or-later
// Text in the ANSI code page for the formatter's fixed-size fields and host paths.
#include "job/AnsiText.h"

#include <cstring>

#include "platform/CodePage.h"

void WideToAnsi(const WCHAR* text, char* buffer, int size)
{
    if (!buffer) return;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, size, nullptr, nullptr);
}
