// SPDX-License-Identifier: GPL-3.0-or-later
// CString: the wide-build Format conventions and UTF-8 conversions the rest of the program relies on.
#include <gtest/gtest.h>

#include "platform/CString.h"

TEST(CStringFormat, WideBuildConventions)
{
    struct Case {
        CString expected;
        CString actual;
    };
    // Taking the arguments by value turns string literals into pointers, the form a printf-style
    // function expects.
    auto fmt = [](const WCHAR* f, auto... args) {
        CString s;
        s.Format(f, args...);
        return s;
    };
    const WCHAR* sd = u"SD";
    // In these wide-build rules %s takes UTF-16 text and %S narrow text, so "G" and the date
    // strings are plain char. u'A' + 4 is E, the way a drive index becomes a letter.
    Case cases[] = {
        {u"[E:\\] [2GB] SD ", fmt(u"[%c:\\] [%d%SB] %s ", static_cast<int>(u'E'), 2, "G", sd)},
        {u"Build Date :  17:17:05   Dec 15 2008", fmt(u"Build Date :  %S   %S", "17:17:05", "Dec 15 2008")},
        {u"\\\\.\\E:", fmt(u"\\\\.\\%c:", static_cast<int>(u'A' + 4))},
        {u"-12|  7|7  |007|ff|FF", fmt(u"%d|%3d|%-3d|%03d|%x|%X", -12, 7, 7, 7, 255, 255)},
        {u"4294967295 100%", fmt(u"%u %d%%", 4294967295u, 100)},
        {u"wide narrow", fmt(u"%ls %hs", u"wide", "narrow")},
        {u"  ab|ab  |a", fmt(u"%4s|%-4s|%.1s", u"ab", u"ab", u"ab")},
        {u"格式", fmt(u"%s%S", u"格", "式")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected.ToUtf8(), c.actual.ToUtf8());
}

TEST(CStringText, EditingOperations)
{
    CString path(u"C:/Program Files/Miravel/x.exe");
    EXPECT_EQ(path.Replace(u'/', u'\\'), 3);
    // The backslashes sit at 2, 16 and 24, so Left(25) below keeps the last one.
    EXPECT_EQ(path.ReverseFind(u'\\'), 24);
    EXPECT_EQ(path.Left(path.ReverseFind(u'\\') + 1), CString(u"C:\\Program Files\\Miravel\\"));
    EXPECT_EQ(path.Right(5), CString(u"x.exe"));
    EXPECT_EQ(path.Mid(3, 7), CString(u"Program"));
    CString quoted(u"\"a b\" \"E:\"");
    EXPECT_EQ(quoted.Remove(u'"'), 4);
    EXPECT_EQ(quoted, CString(u"a b E:"));
    CString cmd(u"prog prog E:");
    // Only the words go; the space after each stays, hence two spaces before E:.
    EXPECT_EQ(cmd.Replace(u"prog", u""), 2);
    EXPECT_EQ(cmd, CString(u"  E:"));
    // A start beyond the end gives an empty string.
    EXPECT_EQ(CString(u"abc").Mid(5), CString());
    WCHAR* buf = cmd.GetBuffer(10);
    buf[0] = u'Z';
    // ReleaseBuffer without a length measures up to the terminator. Without this zero the old text
    // would remain and give "Z E:".
    buf[1] = 0;
    cmd.ReleaseBuffer();
    EXPECT_EQ(cmd, CString(u"Z"));
}

TEST(CStringText, Utf8RoundTripAndInvalidInput)
{
    std::string text = "卷标 label 😀";
    EXPECT_EQ(CString::FromUtf8(text).ToUtf8(), text);
    // Two characters, a space, five letters, a space and two units for the emoji make 11.
    EXPECT_EQ(CString::FromUtf8(text).GetLength(), 11);  // the emoji is a surrogate pair
    // The byte 0xff never occurs in UTF-8 and becomes U+FFFD. The literal is split because the hex
    // escape would otherwise take in the b.
    EXPECT_EQ(CString::FromUtf8("a\xff" "b").str(), std::u16string(u"a\xfffd" u"b"));
    // Half a surrogate pair has no UTF-8 form, so the bytes of U+FFFD are expected.
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, u'\xd800')), "\xef\xbf\xbd");
}

#include <cstdlib>

#include "platform/Locale.h"
#include "tests/support/TestSupport.h"

TEST(Locale, ChineseChosenByTheFirstSetVariable)
{
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        bool chinese;
    };
    // Among the last three, LC_ALL outranks LC_MESSAGES, which outranks LANG: in the third row an
    // English LC_ALL beats a Chinese LANG.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", true},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", false},
        {nullptr, "en_US.UTF-8", nullptr, "zh_CN.UTF-8", false},
        {nullptr, nullptr, "zh_CN.UTF-8", "en_US.UTF-8", true},
        {"zh_CN:en", nullptr, nullptr, "en_US.UTF-8", true},
        {"zh_CN", "C", nullptr, nullptr, false},  // gettext ignores LANGUAGE under the C locale
        {nullptr, nullptr, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        // Made anew for each row, and all four variables are given a value or null, so the
        // tester's own locale does not decide a result.
        testsupport::ScopedEnvironment environment;
        environment.Set("LANGUAGE", c.language);
        environment.Set("LC_ALL", c.lcAll);
        environment.Set("LC_MESSAGES", c.lcMessages);
        environment.Set("LANG", c.lang);
        EXPECT_EQ(platform::UiLanguageIsChinese(), c.chinese) << (c.lang ? c.lang : "") << (c.language ? c.language : "");
    }
}
