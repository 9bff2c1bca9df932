// SPDX-License-Identifier: GPL-3.0-or-later
// The string tables of both UI languages.
#pragma once

#include <span>

namespace res {

struct StringEntry {
    unsigned int id;
    const char16_t* text;
};

std::span<const StringEntry> EnglishStrings();
std::span<const StringEntry> ChineseStrings();
// The text of id in table, or null.
const char16_t* FindString(std::span<const StringEntry> table, unsigned int id);

}  // namespace res
