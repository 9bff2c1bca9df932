// SPDX-License-Identifier: GPL-3.0-or-later
// LabelToOem: the checks a volume label passes before anything of the card is written.
#include "job/VolumeLabel.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/CodePage.h"
#include "res/resource.h"

namespace {

// FAT's short-name rules forbid these in a volume label as well; '?' also stands for a character a
// code page lacks, so a label must not hold it either way.
constexpr char16_t kForbidden[] = u"*?/\\|.,;:+=[]<>\"";

constexpr int kLabelBytes = 11;

CString Shown(char16_t ch)
{
    CString text;
    if (ch < 0x20 || ch == 0x7F) text.Format(u"U+%04X", static_cast<unsigned>(ch));
    else text = std::u16string(1, ch).c_str();
    return text;
}

// Letters beyond ASCII in upper case. The engine upper-cases the root entry's copy of the label the
// way the runtime's toupper does, ASCII only; a lower-case é left there makes DOS and fsck.fat
// take the label for invalid. ASCII letters keep their case for the boot sector, as designed.
char16_t UpperBeyondAscii(char16_t ch)
{
    if (ch >= 0xE0 && ch <= 0xFE && ch != 0xF7) return static_cast<char16_t>(ch - 0x20);  // Latin-1
    if (ch == 0xFF) return 0x178;
    return ch;
}

}  // namespace

int LabelToOem(const CString& text, char* field, bool* none, CFailureReason* reason)
{
    const std::u16string typed(static_cast<LPCWSTR>(text));
    std::u16string label = typed;
    for (char16_t& ch : label) ch = UpperBeyondAscii(ch);
    *none = label.find_first_not_of(u' ') == std::u16string::npos;
    if (*none) return 1;
    // FAT tools refuse a label that starts with a blank, and fsck.fat removes it.
    if (label.front() == u' ') {
        *reason = MakeReason(IDS_REASON_LABEL_LEADING_BLANK);
        return 0;
    }
    for (char16_t ch : label) {
        if (ch < 0x20 || ch == 0x7F || std::char_traits<char16_t>::find(kForbidden, 16, ch)) {
            *reason = MakeReason(IDS_REASON_LABEL_CHARACTER, Shown(ch));
            return 0;
        }
    }
    for (std::size_t i = 0; i < label.size(); ++i) {
        // A surrogate pair is one character; it is converted, and judged, as a whole.
        const int units = (label[i] >= 0xD800 && label[i] <= 0xDBFF && i + 1 < label.size()) ? 2 : 1;
        BOOL usedDefault = FALSE;
        char bytes[8];
        const int n = WideCharToMultiByte(CP_OEMCP, 0, label.c_str() + i, units, bytes, sizeof bytes, nullptr,
                                          &usedDefault);
        if (n <= 0 || usedDefault) {
            CString codePage;
            codePage.Format(u"%u", static_cast<unsigned>(GetOEMCP()));
            *reason = MakeReason(IDS_REASON_LABEL_CODE_PAGE, CString(typed.substr(i, units).c_str()), codePage);
            return 0;
        }
        i += static_cast<std::size_t>(units - 1);
    }
    std::memset(field, 0, kLabelBytes);
    // Into 11 bytes: the characters that fit whole, never half of a double-byte one.
    WideCharToMultiByte(CP_OEMCP, 0, label.c_str(), static_cast<int>(label.size()), field, kLabelBytes, nullptr, nullptr);
    return 1;
}

int LabelToUtf16(const CString& text, char16_t* field, bool* none, CFailureReason* reason)
{
    static constexpr char16_t kExFatForbidden[] = u"\"*/:<>?\\|";
    const std::u16string label(static_cast<LPCWSTR>(text));
    *none = label.find_first_not_of(u' ') == std::u16string::npos;
    if (*none) return 1;
    for (char16_t ch : label) {
        if (ch < 0x20 || ch == 0x7F || std::char_traits<char16_t>::find(kExFatForbidden, 9, ch)) {
            *reason = MakeReason(IDS_REASON_LABEL_CHARACTER, Shown(ch));
            return 0;
        }
    }
    constexpr std::size_t kUnits = 11;
    std::size_t n = label.size() < kUnits ? label.size() : kUnits;
    // A high surrogate whose partner falls past the 11th unit goes with it.
    if (n == kUnits && label.size() > kUnits && label[n - 1] >= 0xD800 && label[n - 1] <= 0xDBFF) --n;
    std::fill(field, field + kUnits + 1, u'\0');
    std::copy(label.begin(), label.begin() + static_cast<std::ptrdiff_t>(n), field);
    return 1;
}
