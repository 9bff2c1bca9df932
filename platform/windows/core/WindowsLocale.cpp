// SPDX-License-Identifier: GPL-3.0-or-later
// The UI language on Windows: the user's UI language as the system keeps it, not the environment.
#include "platform/Locale.h"

#include <cstdint>

#include "../Win32Calls.h"

namespace platform {

// The Chinese texts are Simplified Chinese (language 2052), so they are chosen for the languages
// written that way, as the system's own resource loader would choose them: LANG_CHINESE (0x04) with
// the sublanguages PRC (0x0804) and Singapore (0x1004), and the neutral zh-Hans (0x0004) and zh
// (0x7804). Traditional Chinese (Taiwan 0x0404, Hong Kong 0x0C04, Macao 0x1404, zh-Hant 0x7C04) gets
// the English texts.
bool UiLanguageIsChinese()
{
    std::uint16_t language = 0;
    if (win32::Win32().uiLanguage(&language) != 0) return false;
    switch (language) {
    case 0x0804:
    case 0x1004:
    case 0x0004:
    case 0x7804:
        return true;
    default:
        return false;
    }
}

}  // namespace platform
