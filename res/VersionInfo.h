// SPDX-License-Identifier: GPL-3.0-or-later
// The version block of the program: numeric versions and the string fields of language 1033.
#pragma once

#include <span>

namespace res {

struct VersionField {
    const char16_t* name;
    const char16_t* value;
};

struct VersionInfo {
    unsigned short fileVersion[4];
    unsigned short productVersion[4];
    unsigned short language;  // 1033, English (United States)
    unsigned short codePage;  // 1200, UTF-16
    std::span<const VersionField> strings;
};

const VersionInfo& ProgramVersion();
// The value of a string field, or null when the block has no such field.
const char16_t* VersionString(const char16_t* name);

}  // namespace res
