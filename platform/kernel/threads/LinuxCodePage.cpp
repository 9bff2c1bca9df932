// SPDX-License-Identifier: GPL-3.0-or-later
// WideCharToMultiByte over iconv, with the ANSI code page chosen by the user-interface language.
#include "platform/CodePage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/CString.h"
#include "platform/Handles.h"
#include "platform/Locale.h"

namespace {

// iconv's names for the code pages the program meets.
std::string IconvName(UINT codePage)
{
    switch (codePage) {
    case 936: return "GBK";
    case 1252: return "CP1252";
    case 437: return "CP437";
    case 65001: return "UTF-8";
    default: return "CP" + std::to_string(codePage);
    }
}

class Converter {
public:
    explicit Converter(const std::string& to) : m_cd(iconv_open(to.c_str(), "UTF-32LE")) {}
    ~Converter()
    {
        if (Ok()) iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // The bytes of one code point, or false when the code page has no such character.
    bool Convert(char32_t codePoint, std::string& out)
    {
        char in[4] = {static_cast<char>(codePoint & 0xFF), static_cast<char>((codePoint >> 8) & 0xFF),
                      static_cast<char>((codePoint >> 16) & 0xFF), static_cast<char>((codePoint >> 24) & 0xFF)};
        char buffer[16];
        char* inPtr = in;
        size_t inLeft = sizeof in;
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
        if (iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
        out.assign(buffer, static_cast<size_t>(outPtr - buffer));
        return true;
    }

private:
    iconv_t m_cd;
};

}  // namespace

UINT GetACP() { return platform::UiLanguageIsChinese() ? 936 : 1252; }
UINT GetOEMCP() { return platform::UiLanguageIsChinese() ? 936 : 437; }

int WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    if (CodePage == CP_ACP) CodePage = GetACP();
    if (CodePage == CP_OEMCP) CodePage = GetOEMCP();
    if (!lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr) ||
        (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Converter converter(IconvName(CodePage));
    if (!converter.Ok()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    std::size_t length = 0;
    if (cchWideChar < 0) {
        while (lpWideCharStr[length] != 0) ++length;
        ++length;  // the terminating zero is converted and counted too
    } else {
        length = static_cast<std::size_t>(cchWideChar);
    }

    const std::string defaultChar = lpDefaultChar ? std::string(lpDefaultChar) : std::string("?");
    const bool utf8 = CodePage == CP_UTF8;
    BOOL usedDefault = FALSE;
    std::size_t written = 0;
    std::size_t needed = 0;
    bool full = false;
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
        char32_t cp = lpWideCharStr[i];
        bool valid = true;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && lpWideCharStr[i + 1] >= 0xDC00 &&
            lpWideCharStr[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lpWideCharStr[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            valid = false;  // a lone surrogate has no character in any code page
        }
        if (utf8 && !valid) {
            cp = 0xFFFD;
            valid = true;
        }
        if (!valid || !converter.Convert(cp, bytes)) {
            bytes = defaultChar;
            usedDefault = TRUE;
        }
        needed += bytes.size();
        if (cbMultiByte == 0 || full) continue;
        // Characters are written whole: a double-byte character never loses its second byte.
        if (written + bytes.size() > static_cast<std::size_t>(cbMultiByte)) {
            full = true;
            continue;
        }
        for (char b : bytes) lpMultiByteStr[written++] = b;
    }
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault;
    if (cbMultiByte == 0) return static_cast<int>(needed);
    if (full) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(written);
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar)
{
    if (CodePage == CP_ACP) CodePage = GetACP();
    if (CodePage == CP_OEMCP) CodePage = GetOEMCP();
    if (!lpMultiByteStr || cbMultiByte == 0 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    iconv_t cd = iconv_open("UTF-16LE", IconvName(CodePage).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t length = cbMultiByte < 0 ? std::char_traits<char>::length(lpMultiByteStr) + 1
                                         : static_cast<std::size_t>(cbMultiByte);
    std::u16string out;
    char* in = const_cast<char*>(lpMultiByteStr);
    std::size_t inLeft = length;
    bool invalid = false;
    while (inLeft > 0) {
        char buffer[256];
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        for (char* p = buffer; p + 1 < outPtr; p += 2)
            out += static_cast<char16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // An undefined or cut-off sequence: one byte becomes U+FFFD and conversion goes on.
            invalid = true;
            out += u'\uFFFD';
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    if (invalid && (dwFlags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (cchWideChar == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(cchWideChar)) {
        out.copy(lpWideCharStr, static_cast<std::size_t>(cchWideChar));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out.copy(lpWideCharStr, out.size());
    return static_cast<int>(out.size());
}

namespace platform {

namespace {

const char* FirstSet(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return nullptr;
}

bool IsUtf8(const std::string& charset)
{
    std::string letters;
    for (char c : charset)
        if (std::isalnum(static_cast<unsigned char>(c))) letters += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return letters == "UTF8";
}

// The character set a locale name says, for a locale this system has not installed: its ".codeset",
// or glibc's default for the Chinese names without one (zh_CN is GB2312, zh_TW Big5).
std::string CharsetOfName(const char* name)
{
    std::string locale = name ? name : "";
    locale = locale.substr(0, locale.find('@'));
    const std::size_t dot = locale.find('.');
    if (dot != std::string::npos) return locale.substr(dot + 1);
    if (locale == "zh_CN" || locale == "zh_SG") return "GB2312";
    if (locale == "zh_TW") return "BIG5";
    if (locale == "zh_HK") return "BIG5-HKSCS";
    return "UTF-8";
}

bool IsCLocale(std::string_view name) { return name.empty() || name == "C" || name == "POSIX"; }

// A name with a ".codeset" settles the character set without the locale's files being read: glibc
// keeps an installed locale under its codeset, and one that is not installed is read by its name
// anyway. Reading them costs milliseconds at every start of the program under emulation.
bool NamesCodeset(std::string_view name) { return name.substr(0, name.find('@')).find('.') != std::string_view::npos; }

std::string CurrentTerminalCharset()
{
    const char* set = FirstSet({"LC_ALL", "LC_CTYPE", "LANG"});
    const std::string_view name = set ? set : "";
    std::string charset;
    if (IsCLocale(name)) {
        charset = "ASCII";
    } else if (NamesCodeset(name)) {
        charset = CharsetOfName(set);
    } else if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        charset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
    } else {
        charset = CharsetOfName(set);
    }
    // The C locale's ASCII says nothing of the terminal: bytes of file names pass through as they are.
    if (charset.empty() || charset == "ANSI_X3.4-1968" || charset == "ASCII") return "UTF-8";
    return charset;
}

}  // namespace

std::string TerminalCharset()
{
    // Building the locale reads its files again each time, and every line the program prints asks:
    // the answer is kept until the variables it comes from change.
    std::string variables;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        variables += value ? value : "";
        variables += value ? '\1' : '\2';
    }
    static std::mutex lock;
    static std::string keptFor;
    static std::string kept;
    const std::lock_guard<std::mutex> hold(lock);
    if (!kept.empty() && variables == keptFor) return kept;
    keptFor = variables;
    kept = CurrentTerminalCharset();
    return kept;
}

std::string ToTerminalText(std::u16string_view text)
{
    const std::string charset = TerminalCharset();
    if (IsUtf8(charset)) return Utf16ToUtf8(text);
    Converter converter(charset);
    if (!converter.Ok()) return Utf16ToUtf8(text);
    std::string out;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        out += converter.Convert(cp, bytes) ? bytes : std::string("?");
    }
    return out;
}

bool FromTerminalText(std::string_view bytes, std::string* utf8)
{
    const std::string charset = TerminalCharset();
    if (IsUtf8(charset)) {
        utf8->assign(bytes);
        return true;
    }
    const iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        utf8->assign(bytes);
        return true;
    }
    std::string in(bytes);
    std::string out(in.size() * 4 + 4, '\0');  // GB18030 takes at least one byte for UTF-8's four
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return false;
    out.resize(static_cast<size_t>(outPtr - out.data()));
    *utf8 = out;
    return true;
}

}  // namespace platform
