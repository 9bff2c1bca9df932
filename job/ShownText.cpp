// SPDX-License-Identifier: GPL-3.0-or-later
// Outside text without its control characters.
#include "job/ShownText.h"

#include <string>

CString ShownText(const CString& text)
{
    std::u16string shown = text.str();
    for (char16_t& c : shown)
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = u'?';
    return CString(shown);
}
