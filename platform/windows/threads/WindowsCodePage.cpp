// SPDX-License-Identifier: GPL-3.0-or-later
// Code pages on Windows: the system's own conversions, with the same argument checks the real
// calls make.
#include "platform/CodePage.h"

#include "platform/CString.h"
#include "platform/Handles.h"
#include "../Win32Calls.h"

namespace {

std::uint32_t SystemCodePage(bool oem)
{
    std::uint32_t ansi = 1252;
    std::uint32_t oemPage = 437;
    platform::win32::Win32().codePages(&ansi, &oemPage);
    return oem ? oemPage : ansi;
}

}  // namespace

UINT GetACP() { return SystemCodePage(false); }
UINT GetOEMCP() { return SystemCodePage(true); }

int WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    bool usedDefault = false;
    int written = 0;
    if (std::uint32_t error = platform::win32::Win32().wideToMultiByte(
            CodePage, lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte, lpDefaultChar,
            lpUsedDefaultChar ? &usedDefault : nullptr, &written)) {
        SetLastError(error);
        return 0;
    }
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    return written;
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar)
{
    int written = 0;
    if (std::uint32_t error = platform::win32::Win32().multiByteToWide(
            CodePage, (dwFlags & MB_ERR_INVALID_CHARS) != 0, lpMultiByteStr, cbMultiByte, lpWideCharStr, cchWideChar,
            &written)) {
        SetLastError(error);
        return 0;
    }
    return written;
}

namespace platform {

// A console window shows the OEM code page unless it is told otherwise.
std::string TerminalCharset() { return "CP" + std::to_string(GetOEMCP()); }

std::string ToTerminalText(std::u16string_view text)
{
    if (text.empty()) return std::string();
    const int units = static_cast<int>(text.size());
    const UINT codePage = GetOEMCP();
    const int size = WideCharToMultiByte(codePage, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size <= 0 || WideCharToMultiByte(codePage, 0, text.data(), units, out.data(), size, nullptr, nullptr) != size)
        return Utf16ToUtf8(text);
    return out;
}

// The program's arguments reach it in the ANSI code page, which the parser does not read yet: they
// are taken as they are.
bool FromTerminalText(std::string_view bytes, std::string* utf8)
{
    utf8->assign(bytes);
    return true;
}

}  // namespace platform
