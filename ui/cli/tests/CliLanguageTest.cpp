// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format speaks the UI language: every text of a run in Chinese under a Chinese locale and in
// English otherwise, in the terminal's encoding, on images and against the real service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "res/Resources.h"
#include "res/VersionInfo.h"
#include "tests/support/TestSupport.h"
#include "ui/cli/CommandLine.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Quoted;
using testsupport::Shell;

// Three or more words of Latin letters in a row: a sentence (or most of one) left in English.
// Option names, paths, card types and units never make one.
std::vector<std::string> EnglishSentences(const std::string& text)
{
    static const std::regex sentence("[A-Za-z]{2,}(?: [A-Za-z']{2,}){2,}");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), sentence); it != std::sregex_iterator(); ++it)
        found.push_back(it->str());
    return found;
}

// Whether UTF-8 text holds a CJK ideograph or a full-width sign (the Chinese tables' punctuation).
bool HasChinese(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xF0) != 0xE0 || i + 2 >= text.size() || (text[i + 1] & 0xC0) != 0x80 || (text[i + 2] & 0xC0) != 0x80)
            continue;
        const char32_t cp = (char32_t{c & 0x0Fu} << 12) | (char32_t{static_cast<unsigned char>(text[i + 1]) & 0x3Fu} << 6) |
                            (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
        if ((cp >= 0x3000 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFFEF)) return true;
    }
    return false;
}

bool HasLine(const std::string& text, const std::string& line)
{
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (l == line) return true;
    return false;
}

// Checks one run's output in one language: nothing of the other language, and the lines expected.
void ExpectLanguage(const std::string& what, bool chinese, const std::string& out,
                    const std::vector<std::string>& lines, const std::vector<std::string>& parts = {})
{
    if (chinese) {
        EXPECT_TRUE(EnglishSentences(out).empty()) << what << ": English left: " << EnglishSentences(out).front()
                                                   << "\n" << out;
        EXPECT_TRUE(HasChinese(out)) << what << ":\n" << out;
    } else {
        EXPECT_FALSE(HasChinese(out)) << what << ":\n" << out;
    }
    for (const std::string& line : lines) EXPECT_TRUE(HasLine(out, line)) << what << ": no line '" << line << "'\n" << out;
    for (const std::string& part : parts)
        EXPECT_NE(out.find(part), std::string::npos) << what << ": no '" << part << "'\n" << out;
}

struct Language {
    const char* lang;
    bool chinese;
};
const Language kLanguages[] = {{"en_US.UTF-8", false}, {"zh_CN.UTF-8", true}};

class CliLanguage : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        m_dir = fs::temp_directory_path() / ("miravel-clilang-" + std::to_string(rd()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // miravel-format with args in the test's folder, its standard input empty; output and errors.
    std::string Run(const std::string& args, int* status = nullptr)
    {
        std::string out;
        const int rc = Shell("cd " + Quoted(m_dir.string()) + " && " MIRAVEL_FORMAT_BIN " " + args + " </dev/null", &out);
        if (status) *status = rc;
        return out;
    }
    void MakeFile(const std::string& name, std::uintmax_t bytes, char fill = 0)
    {
        std::ofstream(m_dir / name, std::ios::binary) << std::string(4096, fill);
        fs::resize_file(m_dir / name, bytes);
    }

    fs::path m_dir;
};

// Each main path of an image run, in both languages.
TEST_F(CliLanguage, EveryTextOfAnImageRunInTheUiLanguage)
{
    struct Case {
        const char* what;
        std::string args;
        std::vector<std::string> english, chinese;          // whole lines
        std::vector<std::string> englishParts = {}, chineseParts = {};  // parts of lines
    };
    const Case cases[] = {
        {"new image", "--size 8M new.img",
         {"Progress: 10%", "Progress: 100%", "Format Successfully."}, {"进度：10%", "进度：100%", "格式化完毕。"}},
        {"long label", "--size 8M --label ABCDEFGHIJKL label.img",
         {"Note: the label is cut to its first 11 bytes."}, {"注意：卷标只保留前 11 个字节。"}},
        {"existing file declined", "data.img", {}, {}, {"[y/N] Nothing was written."}, {"是否继续？[y/N] 未写入任何内容。"}},
        {"check declined", "--check data.img", {}, {}, {"[y/N] Nothing was written."}, {"是否继续？[y/N] 未写入任何内容。"}},
        {"missing image", "none.img", {}, {},
         {"the image 'none.img' does not exist"}, {"映像“none.img”不存在"}},
        {"unknown option", "--bogus x.img",
         {"miravel-format: unknown option --bogus", "Usage: miravel-format --list [--verbose]"},
         {"miravel-format: 未知的选项 --bogus", "用法：miravel-format --list [--verbose]"}},
        {"help", "--help", {"  --list               list the cards of the card-reader service"},
         {"  --list               列出读卡器服务中的记忆卡"}},
        {"no target", "--label X", {"miravel-format: no target given (an image file or a drive such as E:)"},
         {"miravel-format: 没有给出目标（映像文件或盘符，例如 E:）"}},
        {"usable alone", "--usable x.img",
         {"miravel-format: --usable goes with --check or --test: it formats the part of a card that the capacity "
          "check or the surface test found working"},
         {"miravel-format: --usable 要与 --check 或 --test 一起使用：它格式化容量检测或表面检测发现可用的那部分记忆卡"}},
    };
    testsupport::ScopedLanguage language;
    for (const Language& l : kLanguages) {
        language.Use(l.lang);
        for (const Case& c : cases) {
            MakeFile("data.img", 8u << 20, 'x');
            const std::string out = Run(c.args);
            ExpectLanguage(std::string(c.what) + " (" + l.lang + ")", l.chinese, out, l.chinese ? c.chinese : c.english,
                           l.chinese ? c.chineseParts : c.englishParts);
            fs::remove(m_dir / "new.img");
            fs::remove(m_dir / "label.img");
        }
    }
}

// A terminal whose locale is not UTF-8 gets the texts in its own character set.
TEST_F(CliLanguage, TextsInTheTerminalsCharacterSet)
{
    MIRAVEL_REQUIRE_TOOLS("iconv");
    MakeFile("data.img", 8u << 20, 'x');
    const testsupport::ScopedLanguage language("zh_CN.GB18030");
    std::string expected;
    ASSERT_EQ(Shell("printf '%s' '是否继续？[y/N] 未写入任何内容。' | iconv -f UTF-8 -t GB18030", &expected), 0);
    const std::string out = Run("data.img");
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_EQ(out.find("未写入任何内容"), std::string::npos) << "UTF-8 in a GB18030 terminal";
}

// --version answers with the program's name and the version of its version block, in either
// language, and nothing else is asked of the arguments.
TEST_F(CliLanguage, VersionOption)
{
    const unsigned short* v = res::ProgramVersion().productVersion;
    const std::string want = "miravel-format " + std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                             std::to_string(v[2]) + "." + std::to_string(v[3]) + "\n";
    testsupport::ScopedLanguage language;
    for (const Language& l : kLanguages) {
        language.Use(l.lang);
        for (const char* args : {"--version", "--version --list", "--label X --version nothing.img"}) {
            int status = -1;
            EXPECT_EQ(Run(args, &status), want) << l.lang << ": " << args;
            EXPECT_EQ(status, 0) << l.lang << ": " << args;
        }
        EXPECT_NE(Run("--help").find("  --version "), std::string::npos) << l.lang;
    }
}

// A label is typed in the terminal's character set, as the locale names it, and kept as UTF-8; bytes
// that are no text in it are refused, naming it. (Windows hands the arguments on as they are.)
TEST(CliLanguageArguments, LabelInTheTerminalsCharacterSet)
{
    res::InstallResources();
    const struct { const char* lang; std::string typed; std::string label; const char* refusal; } cases[] = {
        {"zh_CN.GB18030", "\xCA\xFD\xBE\xDD\xBF\xA8", "\u6570\u636E\u5361", nullptr},  // 数据卡
        {"zh_CN.GB18030", "CARD", "CARD", nullptr},
        {"zh_CN.GB18030", "\x81\x30\x81\x30", "\u0080", nullptr},  // a four-byte sequence of GB18030
        {"en_US.ISO-8859-1", "Caf\xE9", "Caf\u00E9", nullptr},
        {"zh_CN.GB18030", "\xFF\xFE", "", "GB18030"},
        {"C.UTF-8", "\xCA\xFD", "", "not UTF-8"},
    };
    for (const auto& c : cases) {
        testsupport::ScopedLanguage language(c.lang);
        FormatOptions o;
        std::string error;
        const int ok = ParseArguments({"--label", c.typed, "a.img"}, &o, &error);
        if (!c.refusal) {
            ASSERT_EQ(ok, 1) << c.lang << ": " << error;
            EXPECT_EQ(o.strLabel, c.label) << c.lang;
        } else {
            EXPECT_EQ(ok, 0) << c.lang;
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.lang << ": " << error;
        }
    }
}

// A label typed in a GB18030 terminal is the label on the card: its bytes in the boot sector, read in
// code page 936 by iconv, are the characters typed, and the next warning shows them again.
TEST_F(CliLanguage, LabelTypedInTheTerminalsCharacterSet)
{
    MIRAVEL_REQUIRE_TOOLS("iconv", "dd");
    testsupport::ScopedLanguage language("zh_CN.GB18030");
    int status = -1;
    const std::string out = Run("--size 16M --label \"$(printf '数据卡' | iconv -f UTF-8 -t GB18030)\" label.img", &status);
    ASSERT_EQ(status, 0) << out;
    // 16 MiB: the partition at sector 63, BS_VolLab at byte 43 of its boot sector.
    std::string label;
    ASSERT_EQ(Shell("dd if=" + Quoted((m_dir / "label.img").string()) +
                        " bs=1 skip=$((63 * 512 + 43)) count=11 status=none | iconv -f CP936 -t UTF-8",
                    &label),
              0);
    EXPECT_EQ(label, "数据卡     ");
    // The next warning, in a Chinese UTF-8 terminal, reads the label back in that code page.
    language.Use("zh_CN.UTF-8");
    const std::string warning = Run("label.img");
    EXPECT_NE(warning.find("vfat，卷标“数据卡”"), std::string::npos) << warning;
}

// The card list and several cards at once, against the real service on a private bus.
TEST(CliLanguageOnPrivateBus, CardListAndSummaryInTheUiLanguage)
{
    const fs::path home = testsupport::RerunInServiceSession([](const fs::path& folder) {
        std::string config = "sysfs none\n";
        for (const char* card : {"E:SD:e.img", "F:SD:f.img", "G:SD:g.img"})
            config += "card " + std::string(card, 5) + (folder / (card + 5)).string() + "\n";
        return config;
    });
    if (home.empty()) return;
    auto run = [](const std::string& args) {
        std::string out;
        Shell(MIRAVEL_FORMAT_BIN " " + args + " </dev/null", &out);
        return out;
    };
    // Waits until --list shows what is wanted: the service notices images by polling.
    auto listUntil = [&](const std::string& line) {
        std::string out;
        for (int i = 0; i < 50; ++i) {
            out = run("--list");
            if (HasLine(out, line)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return out;
    };
    testsupport::ScopedLanguage language;
    for (const Language& l : kLanguages) {
        language.Use(l.lang);
        for (const char* name : {"e.img", "f.img"}) {
            std::ofstream(home / name).close();
            fs::resize_file(home / name, 64u << 20);
        }
        const std::string what = std::string(" (") + l.lang + ")";
        std::string out = listUntil("[F:\\] [128MB SDSC] SD ");
        ExpectLanguage("list" + what, false, out, {"[E:\\] [128MB SDSC] SD ", "[F:\\] [128MB SDSC] SD "});
        if (l.chinese) {
            EXPECT_TRUE(EnglishSentences(out).empty()) << out;
        }

        out = run("--yes E: F: G:");
        ExpectLanguage("several cards" + what, l.chinese, out,
                       l.chinese ? std::vector<std::string>{"E: 格式化完毕。", "F: 格式化完毕。", "G: 格式化失败! 没有选择卡片!"}
                                 : std::vector<std::string>{"E: Format Successfully.", "F: Format Successfully.",
                                                            "G: Format Unsuccessfully! No Card Select!"});

        fs::remove(home / "e.img");
        fs::remove(home / "f.img");
        const std::string none = l.chinese ? "没有插入记忆卡。" : "No card is inserted.";
        out = listUntil(none);
        ExpectLanguage("empty list" + what, l.chinese, out, {none});
    }
}

}  // namespace
