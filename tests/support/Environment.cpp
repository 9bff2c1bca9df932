// SPDX-License-Identifier: GPL-3.0-or-later
// The environment helpers of the test support, which the Windows test programs use as well.
#include <cstdlib>

#include "tests/support/TestSupport.h"

namespace testsupport {

ScopedEnvironment::~ScopedEnvironment()
{
    // Backwards, so a variable set twice ends as it was before the first.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

void ScopedEnvironment::Set(const char* name, const char* value)
{
    const char* old = std::getenv(name);
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

ScopedLanguage::ScopedLanguage(const char* lang) { Use(lang); }

void ScopedLanguage::Use(const char* lang)
{
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) m_environment.Set(name, nullptr);
    m_environment.Set("LANG", lang);
}

}  // namespace testsupport
