// SPDX-License-Identifier: GPL-3.0-or-later
// CString: the class library's UTF-16 string, with the Windows conventions of Format in a wide build.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace platform {
// Conversions at the boundary to Linux, where text is UTF-8. Invalid input is replaced, never dropped.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Where CString::LoadString finds the string table of the current UI language (installed by res/).
using StringLookup = const char16_t* (*)(unsigned int id);
void SetStringLookup(StringLookup lookup);
}  // namespace platform

class CString {
public:
    CString() = default;
    CString(const WCHAR* text) : m_str(text ? text : u"") {}  // NOLINT: implicit, as in the class library
    CString(const WCHAR* text, int length) : m_str(text, static_cast<std::size_t>(length)) {}
    CString(std::u16string text) : m_str(std::move(text)) {}  // NOLINT
    CString(WCHAR ch, int repeat = 1) : m_str(static_cast<std::size_t>(repeat), ch) {}

    // UTF-8 text from Linux (file names, environment, GTK).
    static CString FromUtf8(std::string_view text) { return CString(platform::Utf8ToUtf16(text)); }
    std::string ToUtf8() const { return platform::Utf16ToUtf8(m_str); }

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    WCHAR GetAt(int index) const { return m_str.at(static_cast<std::size_t>(index)); }
    WCHAR operator[](int index) const { return GetAt(index); }
    void SetAt(int index, WCHAR ch) { m_str.at(static_cast<std::size_t>(index)) = ch; }
    operator const WCHAR*() const { return m_str.c_str(); }  // NOLINT: LPCTSTR conversion
    const std::u16string& str() const { return m_str; }

    CString& operator=(const WCHAR* text) { m_str = text ? text : u""; return *this; }
    CString& operator+=(const CString& other) { m_str += other.m_str; return *this; }
    CString& operator+=(const WCHAR* text) { if (text) m_str += text; return *this; }
    CString& operator+=(WCHAR ch) { m_str += ch; return *this; }
    friend CString operator+(CString a, const CString& b) { a += b; return a; }
    friend CString operator+(CString a, const WCHAR* b) { a += b; return a; }
    friend CString operator+(const WCHAR* a, const CString& b) { return CString(a) += b; }
    friend CString operator+(CString a, WCHAR b) { a += b; return a; }
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CString& a, const WCHAR* b) { return a.m_str == (b ? b : u""); }
    friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }

    int Compare(const WCHAR* other) const { return m_str.compare(other ? other : u""); }
    int Find(WCHAR ch, int start = 0) const;
    int Find(const WCHAR* sub, int start = 0) const;
    int ReverseFind(WCHAR ch) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    int Replace(WCHAR oldCh, WCHAR newCh);
    int Replace(const WCHAR* oldText, const WCHAR* newText);
    int Remove(WCHAR ch);
    void MakeUpper();
    void MakeLower();
    void TrimRight();
    void TrimLeft();

    // Writable buffer of at least minLength units plus a terminating zero; ReleaseBuffer(-1) takes
    // the length up to the first zero unit.
    WCHAR* GetBuffer(int minLength);
    void ReleaseBuffer(int newLength = -1);

    // printf-style formatting with the Windows wide-build meanings: %s and %c take wide text and
    // characters, %S and %C narrow (ANSI) ones, %hs/%ls force narrow or wide.
    void Format(const WCHAR* format, ...);
    void FormatV(const WCHAR* format, va_list args);
    void AppendFormat(const WCHAR* format, ...);

    // Loads a string-table entry in the current UI language (res/); FALSE when it does not exist.
    BOOL LoadString(UINT id);

private:
    std::u16string m_str;
};
