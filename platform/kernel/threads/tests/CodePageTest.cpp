// SPDX-License-Identifier: GPL-3.0-or-later
// WideCharToMultiByte: code page by UI language, buffer-size rules, unmappable characters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Handles.h"
#include "tests/support/TestSupport.h"

namespace {

// Takes the length explicitly so that zero bytes inside the result, the terminator among them,
// take part in the comparison.
std::string Bytes(const char* buffer, int n) { return std::string(buffer, static_cast<std::size_t>(n)); }

TEST(WideCharToMultiByte, AnsiCodePageFollowsTheUiLanguage)
{
    struct Case {
        const char* lang;
        std::u16string text;
        std::string expected;  // including the terminating zero
        BOOL usedDefault;
    };
    // The expected strings give their length because a plain literal would stop at its first zero:
    // "Data" plus its terminator is 5 bytes.
    const Case cases[] = {
        {"en_US.UTF-8", u"Data", std::string("Data\0", 5), FALSE},
        {"en_US.UTF-8", u"Caf\u00e9 \u20ac", std::string("Caf\xE9 \x80\0", 7), FALSE},  // Windows-1252 bytes
        {"en_US.UTF-8", u"\u4e2d", std::string("?\0", 2), TRUE},                      // no such character
        {"zh_CN.UTF-8", u"\u4e2d\u6587", std::string("\xD6\xD0\xCE\xC4\0", 5), FALSE},  // GBK
        {"zh_CN.UTF-8", u"A\u20ac", std::string("A\x80\0", 3), FALSE},                 // GBK's euro sign
    };
    for (const Case& c : cases) {
        // Scoped to one pass of the loop, so each row's language ends before the next begins.
        // CP_ACP is resolved on every call, to 936 for a Chinese interface and 1252 otherwise.
        testsupport::ScopedLanguage language(c.lang);
        char buffer[32];
        // Neither TRUE nor FALSE, so the check below fails if the call leaves the flag unwritten.
        BOOL usedDefault = 2;
        int n = WideCharToMultiByte(CP_ACP, 0, c.text.c_str(), -1, buffer, sizeof buffer, nullptr, &usedDefault);
        EXPECT_EQ(Bytes(buffer, n), c.expected) << c.lang;
        EXPECT_EQ(usedDefault, c.usedDefault) << c.lang;
        // With a size of 0 nothing is written and the count of bytes needed comes back, which must
        // match what the real conversion wrote.
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.text.c_str(), -1, nullptr, 0, nullptr, nullptr),
                  static_cast<int>(c.expected.size()));
    }
}

TEST(WideCharToMultiByte, TooSmallBufferWritesWholeCharactersThatFitAndFails)
{
    {
        testsupport::ScopedLanguage language("en_US.UTF-8");
        char buffer[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
        SetLastError(0);
        // The text needs 7 bytes with its terminator. Four fit, E marks the buffer as full, and
        // the last two x's show that nothing was written past the given size.
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ABCDEF", -1, buffer, 4, nullptr, nullptr), 0);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(Bytes(buffer, 6), "ABCDxx");
        // Exactly fitting, terminator included.
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ABCDE", -1, buffer, 6, nullptr, nullptr), 6);
        EXPECT_EQ(Bytes(buffer, 6), std::string("ABCDE\0", 6));
    }
    {
        testsupport::ScopedLanguage language("zh_CN.UTF-8");
        char buffer[4] = {'x', 'x', 'x', 'x'};
        // A takes one byte and the next character two, so 1 + 2 exceeds the size of 2. The
        // terminator alone would still fit, but nothing is written once a character has been
        // refused, so the second byte stays x.
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"A\u4e2d", -1, buffer, 2, nullptr, nullptr), 0);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(Bytes(buffer, 4), "Axxx");  // never half a double-byte character
    }
}

TEST(WideCharToMultiByte, ExplicitLengthSurrogatesAndUtf8)
{
    testsupport::ScopedLanguage language("en_US.UTF-8");
    char buffer[16];
    // An explicit length converts just that many units and adds no terminator, hence 3 and not 4.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ABCDE", 3, buffer, sizeof buffer, nullptr, nullptr), 3);
    EXPECT_EQ(Bytes(buffer, 3), "ABC");

    // 0xD800 is a high surrogate followed by b, which is no low surrogate, so the two form no
    // pair.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    BOOL usedDefault = FALSE;
    EXPECT_EQ(WideCharToMultiByte(1252, 0, lone, -1, buffer, sizeof buffer, "#", &usedDefault), 4);
    EXPECT_EQ(Bytes(buffer, 4), std::string("a#b\0", 4));
    EXPECT_TRUE(usedDefault);

    // In UTF-8 the lone surrogate becomes U+FFFD, three bytes long: 1 + 3 + 1 and the terminator
    // make 6. Both default-character arguments must be null for this code page.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, buffer, sizeof buffer, nullptr, nullptr), 6);
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xBD escape.
    EXPECT_EQ(Bytes(buffer, 6), std::string("a\xEF\xBF\xBD" "b\0", 6));
    // A surrogate pair is one character: U+1F600.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\U0001F600", -1, buffer, sizeof buffer, nullptr, nullptr), 5);
    EXPECT_EQ(Bytes(buffer, 5), std::string("\xF0\x9F\x98\x80\0", 5));
}

TEST(WideCharToMultiByte, InvalidParametersFail)
{
    char buffer[8];
    BOOL used = FALSE;
    struct Case {
        UINT codePage;
        const char16_t* text;
        int cch;
        char* out;
        int size;
        const char* def;
        BOOL* used;
    };
    // Each row breaks one rule and is otherwise acceptable. The last passes the argument checks
    // and fails later, when iconv has no converter named CP99999.
    const Case cases[] = {
        {CP_ACP, nullptr, -1, buffer, 8, nullptr, nullptr},
        {CP_ACP, u"a", 0, buffer, 8, nullptr, nullptr},
        {CP_ACP, u"a", -1, buffer, -1, nullptr, nullptr},
        {CP_ACP, u"a", -1, nullptr, 8, nullptr, nullptr},
        {CP_UTF8, u"a", -1, buffer, 8, "?", nullptr},
        {CP_UTF8, u"a", -1, buffer, 8, nullptr, &used},
        {99999, u"a", -1, buffer, 8, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each row so that an error left by the row before cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(c.codePage, 0, c.text, c.cch, c.out, c.size, c.def, c.used), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(MultiByteToWideChar, AnsiTextBackToUtf16)
{
    {
        testsupport::ScopedLanguage language("en_US.UTF-8");
        char16_t buffer[16];
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "Caf\xE9 \x80", -1, buffer, 16), 7);
        EXPECT_EQ(std::u16string(buffer, 7), std::u16string(u"Caf\u00e9 \u20ac\0", 7));
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ABCDEF", -1, nullptr, 0), 7);
        // Seven units do not fit in 3, so the call returns 0 even though the first three are
        // copied.
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ABCDEF", -1, buffer, 3), 0);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    }
    {
        testsupport::ScopedLanguage language("zh_CN.UTF-8");
        char16_t buffer[8];
        // Three bytes become two units, as the first two form one GBK character; the explicit
        // length means no terminator is counted.
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xD6\xD0x", 3, buffer, 8), 2);
        EXPECT_EQ(std::u16string(buffer, 2), u"\u4e2dx");
        // A lead byte without its trail byte is no character.
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\x81", 2, buffer, 8), 2);
        EXPECT_EQ(std::u16string(buffer, 2), u"a\uFFFD");
        // The same input fails under this flag. The whole text is still converted first, but the
        // call returns before copying anything to the buffer.
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\x81", 2, buffer, 8), 0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
}

}  // namespace
