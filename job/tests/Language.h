// SPDX-License-Identifier: GPL-3.0-or-later
// The UI language for one test: set from LANG alone, the environment restored after it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace jobtest {

class Language {
public:
    explicit Language(const char* lang)
    {
        for (int i = 0; i < 4; ++i) {
            const char* v = std::getenv(kNames[i]);
            m_saved[i] = v ? std::optional<std::string>(v) : std::nullopt;
            unsetenv(kNames[i]);
        }
        setenv("LANG", lang, 1);
    }
    ~Language()
    {
        for (int i = 0; i < 4; ++i) {
            if (m_saved[i]) setenv(kNames[i], m_saved[i]->c_str(), 1);
            else unsetenv(kNames[i]);
        }
    }

private:
    static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> m_saved[4];
};

}  // namespace jobtest
