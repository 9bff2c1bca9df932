// SPDX-License-Identifier: GPL-3.0-or-later
// The version block: the project's version (from CMake), with the comment, company, trademark and build fields left empty.
#include "res/VersionInfo.h"

#include <string_view>

namespace res {

namespace {
constexpr VersionField kStrings[] = {
    {u"Comments", u""},
    {u"CompanyName", u""},
    {u"FileDescription", u"Miravel MFC Application"},
    {u"FileVersion", u"" MIRAVEL_VERSION_COMMAS},
    {u"InternalName", u"Miravel"},
    {u"LegalCopyright", u""},
    {u"LegalTrademarks", u""},
    {u"OriginalFilename", u"Miravel.EXE"},
    {u"PrivateBuild", u""},
    {u"ProductName", u"Miravel Application"},
    {u"ProductVersion", u"" MIRAVEL_VERSION_COMMAS},
    {u"SpecialBuild", u""},
};
#define MIRAVEL_VERSION_NUMBERS \
    { MIRAVEL_VERSION_MAJOR, MIRAVEL_VERSION_MINOR, MIRAVEL_VERSION_PATCH, MIRAVEL_VERSION_TWEAK }
constexpr VersionInfo kVersion = {MIRAVEL_VERSION_NUMBERS, MIRAVEL_VERSION_NUMBERS, 1033, 1200, kStrings};
}  // namespace

const VersionInfo& ProgramVersion() { return kVersion; }

const char16_t* VersionString(const char16_t* name)
{
    for (const VersionField& field : kStrings)
        if (std::u16string_view(field.name) == name) return field.value;
    return nullptr;
}

}  // namespace res
