// SPDX-License-Identifier: GPL-3.0-or-later
// CString members and the wide-build printf conventions used by Format.
#include "platform/CString.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

// Converts text between UTF-16 and UTF-8 and implements searching, slicing, editing and formatting
// on a string held as UTF-16 in m_str. Positions and lengths count UTF-16 units, so a character
// outside the basic plane counts as two. Format and AppendFormat hand their arguments to FormatV,
// which sends numbers through the C library in narrow form, widens the result with Utf8ToUtf16 and
// pads text itself. LoadString depends on a process-wide lookup that SetStringLookup has to
// install first.
std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The extra increment skips the low half, which has been used up.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form, so the replacement character
            // stands in and the output stays valid.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Decodes strictly and never fails: a byte that does not begin a well-formed sequence becomes
// U+FFFD, and decoding resumes at the very next byte. A stray continuation byte matches no lead
// pattern and takes the same default.
std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            // The length check comes first because the loop reads ahead; a sequence cut off by the
            // end of the text is never read past it.
            bool ok = i + len <= text.size();
            // Strips the length marker from the lead byte. E2 82 AC has length 3, so the mask is
            // 0x0F and v runs 0x2, 0x82, 0x20AC.
            char32_t v = b & (0xFF >> (len + 1));
            for (std::size_t k = 1; ok && k < len; ++k) {
                auto c = static_cast<unsigned char>(text[i + k]);
                if ((c & 0xC0) != 0x80) ok = false;
                v = (v << 6) | (c & 0x3F);
            }
            // Smallest value that needs each length, indexed by length. It rejects overlong forms:
            // C0 80 decodes to 0, below 0x80, and ends up as two replacement characters.
            static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
            } else {
                // Steps over the lead byte alone, so valid text right after a broken sequence is
                // kept.
                len = 1;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            // The offset leaves 20 bits, split into ten for each surrogate: 0x1F600 gives 0xF600,
            // then D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

}  // namespace platform

int CString::Find(WCHAR ch, int start) const
{
    if (start < 0 || start > GetLength()) return -1;
    auto pos = m_str.find(ch, static_cast<std::size_t>(start));
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

// A null substring or a start outside the string gives -1. A start equal to the length is allowed,
// so an empty substring is found there.
int CString::Find(const WCHAR* sub, int start) const
{
    if (!sub || start < 0 || start > GetLength()) return -1;
    auto pos = m_str.find(sub, static_cast<std::size_t>(start));
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(WCHAR ch) const
{
    auto pos = m_str.rfind(ch);
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

// Out-of-range counts are clamped, not refused: a negative one gives an empty string, one that is
// too large the whole string.
CString CString::Left(int count) const
{
    count = std::clamp(count, 0, GetLength());
    return CString(m_str.substr(0, static_cast<std::size_t>(count)));
}

CString CString::Right(int count) const
{
    count = std::clamp(count, 0, GetLength());
    return CString(m_str.substr(m_str.size() - static_cast<std::size_t>(count)));
}

// Passing the full length is enough, since the two-argument form cuts it to what is left: Mid(3)
// of "hello" asks for 5 and gets "lo".
CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const
{
    // first has to be clamped before count, because the room left is computed from it and must not
    // be negative.
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CString(m_str.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

int CString::Replace(WCHAR oldCh, WCHAR newCh)
{
    int n = 0;
    for (auto& c : m_str)
        if (c == oldCh) {
            c = newCh;
            ++n;
        }
    return n;
}

// Returns the number of replacements. The search resumes after each hit in the old text, so
// inserted text is never searched again and hits do not overlap: "aaa" with "aa" replaced by "b"
// becomes "ba" and returns 1. A null replacement deletes the hits.
int CString::Replace(const WCHAR* oldText, const WCHAR* newText)
{
    std::u16string_view from(oldText ? oldText : u"");
    std::u16string_view to(newText ? newText : u"");
    // An empty pattern would match at every position without moving forward, and the loop would
    // never end.
    if (from.empty()) return 0;
    int n = 0;
    std::u16string out;
    std::size_t pos = 0;
    for (;;) {
        auto hit = m_str.find(from, pos);
        if (hit == std::u16string::npos) break;
        out.append(m_str, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
        ++n;
    }
    // Copies what follows the last hit, or the whole string when there was none.
    out.append(m_str, pos, std::u16string::npos);
    m_str = std::move(out);
    return n;
}

int CString::Remove(WCHAR ch)
{
    auto before = m_str.size();
    m_str.erase(std::remove(m_str.begin(), m_str.end(), ch), m_str.end());
    return static_cast<int>(before - m_str.size());
}

// Changes ASCII letters only; accented and other letters stay as they are, whatever the locale.
void CString::MakeUpper()
{
    for (auto& c : m_str)
        if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - u'a' + u'A');
}

void CString::MakeLower()
{
    for (auto& c : m_str)
        if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
}

void CString::TrimRight()
{
    while (!m_str.empty() && (m_str.back() == u' ' || m_str.back() == u'\t' || m_str.back() == u'\r' ||
                              m_str.back() == u'\n'))
        m_str.pop_back();
}

void CString::TrimLeft()
{
    std::size_t n = 0;
    while (n < m_str.size() && (m_str[n] == u' ' || m_str[n] == u'\t' || m_str[n] == u'\r' || m_str[n] == u'\n'))
        ++n;
    // One erase after counting, so the remaining text is moved once and not once for each blank.
    m_str.erase(0, n);
}

// Gives direct write access to the string's own storage. Growing it fills the new units with
// zeros, which ReleaseBuffer later uses to find the end. The pointer stays good only until the
// string is next resized or reassigned.
WCHAR* CString::GetBuffer(int minLength)
{
    if (minLength > GetLength()) m_str.resize(static_cast<std::size_t>(minLength));
    return m_str.data();
}

// Ends direct writing and settles the length. A negative value means up to the first zero: after
// GetBuffer(10) on an empty string and writing "abc", the length drops from 10 to 3. With no zero
// present the length stays as it is.
void CString::ReleaseBuffer(int newLength)
{
    if (newLength < 0) {
        auto zero = m_str.find(u'\0');
        if (zero != std::u16string::npos) m_str.resize(zero);
    } else {
        m_str.resize(static_cast<std::size_t>(newLength));
    }
}

namespace {

// Narrow (ANSI) text as the formatter meets it: UTF-8 where it is valid, each byte as itself otherwise.
std::u16string Widen(const char* text)
{
    // A null argument prints as visible text, the same as in the wide string case.
    if (!text) return u"(null)";
    return platform::Utf8ToUtf16(text);
}

}  // namespace

void CString::Format(const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const WCHAR* format, ...)
{
    // Formats into a separate string first, because FormatV replaces the content of the string it
    // is called on.
    CString tail;
    va_list args;
    va_start(args, format);
    tail.FormatV(format, args);
    va_end(args);
    *this += tail;
}

// Walks the format once, reading each specification in the fixed order flags, width, precision,
// size, conversion. The arguments carry no type information, so each va_arg must match what the
// caller passed, or all later ones are misread.
void CString::FormatV(const WCHAR* format, va_list args)
{
    std::u16string out;
    const WCHAR* p = format ? format : u"";
    while (*p) {
        if (*p != u'%') {
            out += *p++;
            continue;
        }
        ++p;
        if (*p == u'%') {
            out += *p++;
            continue;
        }
        // Flags, width and precision go to the C library in narrow form for the numeric cases.
        std::string spec = "%";
        // Tracked apart from spec because text is padded here and not by the C library.
        bool leftAlign = false;
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
            if (*p == u'-') leftAlign = true;
            spec += static_cast<char>(*p++);
        }
        int width = 0;
        if (*p == u'*') {
            // A width given as a star takes its own int argument, before the value it applies to.
            width = va_arg(args, int);
            if (width < 0) {
                leftAlign = true;
                width = -width;
            }
            spec += std::to_string(width);
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9') {
                width = width * 10 + (*p - u'0');
                spec += static_cast<char>(*p++);
            }
        }
        // -1 means no precision was given; a bare dot means zero, which cuts a string to nothing.
        int precision = -1;
        if (*p == u'.') {
            spec += '.';
            ++p;
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(args, int);
                spec += std::to_string(precision);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') {
                    precision = precision * 10 + (*p - u'0');
                    spec += static_cast<char>(*p++);
                }
            }
        }
        // For numbers the size picks the argument's width; for characters and strings it picks
        // narrow or wide text and overrides the conversion letter's default.
        enum { kDefault, kShort, kLong, kLongLong, kWide, kNarrow } size = kDefault;
        if (*p == u'h') {
            size = kShort;
            ++p;
        } else if (*p == u'l') {
            ++p;
            size = kLong;
            if (*p == u'l') {
                size = kLongLong;
                ++p;
            }
        } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
            size = kLongLong;
            p += 3;
        } else if (*p == u'w') {
            size = kWide;
            ++p;
        }
        // Does not step past the terminator, so a format ending in a lone percent sign still stops
        // the loop.
        WCHAR conv = *p ? *p++ : u'\0';
        std::u16string piece;
        switch (conv) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            char buf[64];
            std::string s = spec;
            if (size == kLongLong) {
                // Both ll and I64 are written as ll for the C library, so %I64d reaches it as
                // %lld.
                s += "ll";
                s += static_cast<char>(conv);
                if (conv == u'd' || conv == u'i')
                    std::snprintf(buf, sizeof buf, s.c_str(), va_arg(args, long long));
                else
                    std::snprintf(buf, sizeof buf, s.c_str(), va_arg(args, unsigned long long));
            } else {
                // long is 32-bit on Windows: %ld takes the same int-sized argument as %d.
                s += static_cast<char>(conv);
                if (conv == u'd' || conv == u'i') {
                    int v = va_arg(args, int);
                    // Short values arrive promoted to int and are cut back here: %hd with 65535
                    // prints -1.
                    if (size == kShort) v = static_cast<short>(v);
                    std::snprintf(buf, sizeof buf, s.c_str(), v);
                } else {
                    unsigned v = va_arg(args, unsigned);
                    if (size == kShort) v = static_cast<unsigned short>(v);
                    std::snprintf(buf, sizeof buf, s.c_str(), v);
                }
            }
            out += platform::Utf8ToUtf16(buf);
            continue;
        }
        case u'p': {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", va_arg(args, void*));
            out += platform::Utf8ToUtf16(buf);
            continue;
        }
        case u'f':
        case u'g':
        case u'e': {
            char buf[128];
            std::string s = spec + static_cast<char>(conv);
            std::snprintf(buf, sizeof buf, s.c_str(), va_arg(args, double));
            out += platform::Utf8ToUtf16(buf);
            continue;
        }
        case u'c':
        case u'C': {
            int v = va_arg(args, int);
            // The capital letter means narrow text and the small one wide, as in a wide Windows
            // build; an h, l or w in front decides instead.
            bool narrow = conv == u'C';
            if (size == kShort) narrow = true;
            if (size == kLong || size == kWide) narrow = false;
            piece = narrow ? Widen(std::string(1, static_cast<char>(v)).c_str())
                           : std::u16string(1, static_cast<WCHAR>(v));
            break;
        }
        case u's':
        case u'S': {
            bool narrow = conv == u'S';
            if (size == kShort) narrow = true;
            if (size == kLong || size == kWide) narrow = false;
            if (narrow) {
                piece = Widen(va_arg(args, const char*));
            } else {
                const WCHAR* w = va_arg(args, const WCHAR*);
                piece = w ? w : u"(null)";
            }
            // Precision cuts after any widening, so it counts UTF-16 units: %.3s of "abcdef" gives
            // "abc".
            if (precision >= 0 && piece.size() > static_cast<std::size_t>(precision))
                piece.resize(static_cast<std::size_t>(precision));
            break;
        }
        default:
            // Unknown conversion: keep it visible rather than consume an argument of unknown size.
            out += u'%';
            // conv is zero when the format ended inside the specification; appending it would put
            // a zero into the text.
            if (conv) out += conv;
            continue;
        }
        // Only characters and strings get here, since the numeric cases were padded by the C
        // library and have already continued. %5s of "ab" gets three spaces in front, %-5s three
        // behind.
        if (piece.size() < static_cast<std::size_t>(width)) {
            std::u16string pad(static_cast<std::size_t>(width) - piece.size(), u' ');
            piece = leftAlign ? piece + pad : pad + piece;
        }
        out += piece;
    }
    // The old content is replaced only now, so an argument that points into this same string can
    // be read throughout the loop.
    m_str = std::move(out);
}

namespace platform {
namespace {
// Shared by every CString and read without a lock, so it should be set before other threads load
// strings.
StringLookup g_stringLookup = nullptr;
}
void SetStringLookup(StringLookup lookup) { g_stringLookup = lookup; }
}  // namespace platform

// Returns FALSE and leaves the string unchanged when no lookup is installed or it has no text for
// the id; otherwise the text is copied in.
BOOL CString::LoadString(UINT id)
{
    const WCHAR* text = platform::g_stringLookup ? platform::g_stringLookup(id) : nullptr;
    if (!text) return FALSE;
    m_str = text;
    return TRUE;
}
