// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format's own texts from the string tables, in the terminal's encoding.
#include "ui/cli/CliText.h"

#include <vector>

#include "job/ShownText.h"
#include "platform/CodePage.h"

namespace {

// Scans the pattern once, so a detail that itself holds "%s" or "%%" is copied as it stands. A
// place without a detail left becomes nothing, and surplus details are dropped.
CString Filled(UINT id, const std::vector<CString>& details)
{
    CString pattern;
    pattern.LoadString(id);
    const std::u16string& text = pattern.str();
    std::u16string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The null stands in after the last character, so a lone '%' at the end is copied like
        // ordinary text.
        const char16_t following = i + 1 < text.size() ? text[i + 1] : u'\0';
        if (text[i] == u'%' && following == u's') {
            if (next < details.size()) out += details[next++].str();
            ++i;
        } else if (text[i] == u'%' && following == u'%') {
            out += u'%';
            ++i;
        } else {
            out += text[i];
        }
    }
    return CString(out);
}

}  // namespace

CString CliString(UINT id, std::initializer_list<CString> details) { return Filled(id, details); }

std::string CliText(UINT id, std::initializer_list<std::string> details)
{
    std::vector<CString> wide;
    // Details are paths, options and numbers as given: shown without control characters.
    for (const std::string& detail : details) wide.push_back(ShownText(CString::FromUtf8(detail)));
    return TerminalText(Filled(id, wide));
}

std::string TerminalText(const CString& text) { return platform::ToTerminalText(text.str()); }
