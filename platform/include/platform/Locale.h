// SPDX-License-Identifier: GPL-3.0-or-later
// The user-interface language: Chinese (Simplified) or English, read from the environment as gettext does.
#pragma once

namespace platform {

// True when the first of LANGUAGE, LC_ALL, LC_MESSAGES, LANG that is set and not empty starts with
// "zh". LANGUAGE counts only when the locale is not "C"/"POSIX", as gettext treats it. On Windows
// these variables override the system's UI language, which decides when none of them is set.
bool UiLanguageIsChinese();

// What those variables say: nothing (none is set), Chinese, or another language.
enum class EnvironmentLanguage { None, Chinese, Other };
EnvironmentLanguage LanguageFromEnvironment();

}  // namespace platform
