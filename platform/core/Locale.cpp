// SPDX-License-Identifier: GPL-3.0-or-later
// UI language detection from the environment.
#include "platform/Locale.h"

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
// Derives the UI language from the locale variables, with an empty variable counting as unset. The
// first one set of LC_ALL, LC_MESSAGES and LANG is the locale, and LANGUAGE may override it.
const char* NonEmpty(const char* name)
{
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}
bool IsCLocale(const char* v) { return std::strcmp(v, "C") == 0 || std::strcmp(v, "POSIX") == 0 || std::strncmp(v, "C.", 2) == 0; }
}  // namespace

EnvironmentLanguage LanguageFromEnvironment()
{
    const char* locale = NonEmpty("LC_ALL");
    if (!locale) locale = NonEmpty("LC_MESSAGES");
    if (!locale) locale = NonEmpty("LANG");
    const char* language = NonEmpty("LANGUAGE");
    // A C or POSIX locale switches LANGUAGE off: LANGUAGE=zh_CN gives Chinese with
    // LANG=en_US.UTF-8, but Other with LC_ALL=C. Just the start of the list counts, so "en:zh" is
    // Other.
    if (language && !(locale && IsCLocale(locale)))
        return std::strncmp(language, "zh", 2) == 0 ? EnvironmentLanguage::Chinese : EnvironmentLanguage::Other;
    if (!locale) return EnvironmentLanguage::None;
    return std::strncmp(locale, "zh", 2) == 0 ? EnvironmentLanguage::Chinese : EnvironmentLanguage::Other;
}

// Windows asks the system when the environment does not say (platform/windows/core/WindowsLocale.cpp).
#ifndef _WIN32
bool UiLanguageIsChinese() { return LanguageFromEnvironment() == EnvironmentLanguage::Chinese; }
#endif

}  // namespace platform
