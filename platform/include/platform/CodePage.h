// SPDX-License-Identifier: GPL-3.0-or-later
// Code-page conversion of UTF-16 text to the single- and double-byte text of the ANSI interfaces.
#pragma once

#include <string>
#include <string_view>

#include "platform/WinTypes.h"

using LPBOOL = BOOL*;

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_UTF8 = 65001;

// The ANSI code page of the user-interface language: 936 (GBK) under a Chinese UI, 1252 otherwise.
UINT GetACP();
// The OEM code page: 936 under a Chinese UI, 437 otherwise.
UINT GetOEMCP();

// Converts cchWideChar units of lpWideCharStr (-1: up to and including its terminating zero) to the
// code page through iconv. Returns the bytes written, or with cbMultiByte 0 the bytes needed. When
// the result does not fit it writes the characters that fit whole and returns 0 with
// ERROR_INSUFFICIENT_BUFFER. A character the code page lacks becomes lpDefaultChar (default "?")
// and sets *lpUsedDefaultChar; for CP_UTF8 both of those must be null. dwFlags is not interpreted:
// the conversion never applies a best-fit mapping.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

// Converts cbMultiByte bytes of lpMultiByteStr in the code page (-1: up to and including its
// terminating zero) to UTF-16. Returns the units written, or with cchWideChar 0 the units needed;
// 0 with ERROR_INSUFFICIENT_BUFFER when they do not fit. A byte sequence the code page does not
// define becomes U+FFFD, or fails with ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS.
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);

namespace platform {
// The character set text written to the terminal is read in: the locale's (LC_ALL, LC_CTYPE, LANG)
// on Linux, as iconv names it; "UTF-8" where the locale names none that differs from it.
std::string TerminalCharset();
// text in that character set; a character it lacks becomes '?'.
std::string ToTerminalText(std::u16string_view text);
// Text typed on the terminal (an argument) from that character set to UTF-8; false when the bytes
// are not text in it. File names are bytes to the system and are never passed through this.
bool FromTerminalText(std::string_view bytes, std::string* utf8);
}  // namespace platform
