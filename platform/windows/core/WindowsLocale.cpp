// SPDX-License-Identifier: GPL-3.0-or-later
// The UI language on Windows: the environment's locale variables when one is set (as on Linux, and so
// that a user or a test can choose), otherwise the user's Windows display language.
#include <cstdint>

#include "../Win32Calls.h"
#include "platform/Locale.h"

namespace platform {

namespace {
// A language id is a primary language (low ten bits) and a sublanguage (high six bits).
constexpr std::uint16_t kLangChinese = 0x04;
bool IsSimplifiedChinese(std::uint16_t language)
{
    if ((language & 0x3FF) != kLangChinese) return false;
    switch (language >> 10) {
    case 0x00:  // zh-Hans
    case 0x02:  // zh-CN
    case 0x04:  // zh-SG
    case 0x1E:  // zh
        return true;
    default:    // zh-TW, zh-HK, zh-MO, zh-Hant: traditional characters, which the string tables do not have
        return false;
    }
}
}  // namespace

bool UiLanguageIsChinese()
{
    switch (LanguageFromEnvironment()) {
    case EnvironmentLanguage::Chinese:
        return true;
    case EnvironmentLanguage::Other:
        return false;
    case EnvironmentLanguage::None:
        break;
    }
    std::uint16_t language = 0;
    return win32::Win32().uiLanguage(&language) == 0 && IsSimplifiedChinese(language);
}

}  // namespace platform
