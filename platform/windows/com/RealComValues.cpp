// SPDX-License-Identifier: GPL-3.0-or-later
// Texts and byte arrays as the card service's COM interfaces carry them, and the system's error texts.
#include <cstdio>
#include <cstring>

#include "CardServiceInterfaces.h"

namespace platform::realcom {

// Converts UTF-8 text and byte vectors to and from the BSTR and SAFEARRAY forms COM carries, and
// turns a system error number into one line of text. What NewBstr and NewArray return belongs to
// the caller, while TextOf and BytesOf copy out and free nothing. FillArray leans on BytesOf to
// check an array before writing into it.
BSTR NewBstr(const std::string& utf8)
{
    // MultiByteToWideChar fails on a zero length, so empty text takes its own path to a
    // zero-length BSTR.
    if (utf8.empty()) return ::SysAllocStringLen(L"", 0);
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    BSTR text = ::SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (text) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text, units);
    return text;
}

std::string TextOf(BSTR text)
{
    // A null BSTR counts as empty text; the stored length, not a terminator, sets the end, so
    // embedded zeros survive.
    const UINT units = text ? ::SysStringLen(text) : 0;
    if (units == 0) return {};
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

bool BytesOf(SAFEARRAY* array, std::vector<std::uint8_t>* bytes)
{
    bytes->clear();
    if (!array || ::SafeArrayGetDim(array) != 1 || ::SafeArrayGetElemsize(array) != 1) return false;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(::SafeArrayGetLBound(array, 1, &lower)) || FAILED(::SafeArrayGetUBound(array, 1, &upper))) return false;
    // Both bounds are inclusive: 0 to 15 gives 16, and an empty array's 0 to -1 gives 0, which
    // succeeds with no bytes.
    const LONG count = upper - lower + 1;
    if (count <= 0) return true;
    void* data = nullptr;
    if (FAILED(::SafeArrayAccessData(array, &data))) return false;
    const auto* start = static_cast<const std::uint8_t*>(data);
    bytes->assign(start, start + count);
    ::SafeArrayUnaccessData(array);
    return true;
}

void FillArray(SAFEARRAY* array, const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint8_t> current;
    // Only the length of current is used: 20 bytes into a 16-byte array write 16, and 10 leave the
    // last 6 as they were.
    if (!BytesOf(array, &current) || current.empty()) return;
    void* data = nullptr;
    if (FAILED(::SafeArrayAccessData(array, &data))) return;
    std::memcpy(data, bytes.data(), std::min(bytes.size(), current.size()));
    ::SafeArrayUnaccessData(array);
}

SAFEARRAY* NewArray(const std::vector<std::uint8_t>& bytes)
{
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    if (array && !bytes.empty() && SUCCEEDED(::SafeArrayAccessData(array, &data))) {
        std::memcpy(data, bytes.data(), bytes.size());
        ::SafeArrayUnaccessData(array);
    }
    return array;
}

std::string ErrorText(long error)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(error));
    // FORMAT_MESSAGE_ALLOCATE_BUFFER stores a system-allocated pointer here, hence the cast below
    // and the LocalFree.
    wchar_t* message = nullptr;
    const DWORD units = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                             FORMAT_MESSAGE_IGNORE_INSERTS,
                                         nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&message), 0,
                                         nullptr);
    std::string text;
    for (DWORD i = 0; i < units; ++i)
        if (message[i] != L'\r' && message[i] != L'\n') text += message[i] < 0x80 ? static_cast<char>(message[i]) : '?';
    if (message) ::LocalFree(message);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    // With English system texts, 0x80070005 gives "Access is denied (0x80070005)"; a code without
    // a text gives the number alone.
    return text.empty() ? std::string(code) : text + " (" + code + ")";
}

}  // namespace platform::realcom
