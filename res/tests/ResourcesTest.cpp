// SPDX-License-Identifier: GPL-3.0-or-later
// Resources: both string tables word for word, the templates' controls, language choice, icon, version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Afx.h"
#include "res/DialogTemplates.h"
#include "res/Icon.h"
#include "res/Resources.h"
#include "res/VersionInfo.h"
#include "res/resource.h"
#include "tests/support/TestSupport.h"

namespace {

// Sets the UI language for one test and puts the environment back afterwards.
class Language : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so that the string and template lookups below find the
    // resources installed.
    void SetUp() override { res::InstallResources(); }
    // May be called several times in one test; what is loaded afterwards comes in the language
    // named last.
    void Use(const char* lang) { m_language.Use(lang); }

    // GoogleTest builds a new fixture object for each test, so this member's lifetime ends with
    // the test that changed the language.
    testsupport::ScopedLanguage m_language;

    // Uses EXPECT because ASSERT cannot stand in a function that returns a value. A missing string
    // is therefore reported with its id here, and the caller still goes on to compare whatever
    // text holds.
    static CString Load(UINT id)
    {
        CString text;
        EXPECT_TRUE(text.LoadString(id)) << id;
        return text;
    }
};

// One string in both languages. The id is written as a number and not as its IDS_ constant, so the
// test also pins the numbering.
struct Expected {
    UINT id;
    const char16_t* english;
    const char16_t* chinese;
};

// Typed from the string table as shipped; trailing spaces and the single line feeds are part of it.
const Expected kStrings[] = {
    {101, u"&About Quillon...", u"关于 Quillon..."},
    {103, u"No Card Select!", u"没有选择卡片!"},
    {104, u"Format as Start Disk Successfully.", u"格式化开机片完毕。"},
    {105, u"Format as Start Disk Unsuccessfully!", u"格式化开机片失败!"},
    {106,
     u"Warning: The procedure of Formatting as Start Disk will eliminate entire data on memory card.\n"
     u"Press 'OK' to continue or 'Cancel' to abort. ",
     u"警告: 格式化开机片将会消除记忆卡上的所有资料。 \n请按“确定”继续格式化，或按“取消”取消格式化。"},
    {107, u"Format Successfully.", u"格式化完毕。"},
    {108, u"Format Unsuccessfully!", u"格式化失败!"},
    {109,
     u"Warning: Capability is larger than 2G, Format as Start Disk will make capability to 2G, You can resume "
     u"former capacity by Formatting with FreeDOS Uncheck later. \nPress 'OK' to continue or 'Cancel' to abort. ",
     u"警告: 记忆卡的容量大于2G，格式化开机片将会使其容量变为2G，若要恢复原容量，请勾除FreeDos复选框重新进行格式化。 \n"
     u"请按“确定”继续格式化，或按“取消”取消格式化。"},
    {110, u"Format as Start Disk:", u"格式化开机片:"},
    {111,
     u"Warning: The procedure of Formatting will eliminate entire data on memory card.\n"
     u"Press 'OK' to continue or 'Cancel' to abort. ",
     u"警告: 格式化将会消除记忆卡上的所有资料。 \n请按“确定”继续格式化，或按“取消”取消格式化。"},
};

}  // namespace

// SetUp installs the resources once, yet the language changes several times within the test. It
// passes only if the language is looked up when a string is loaded, not when the resources are
// installed.
TEST_F(Language, StringTablesWordForWordInBothLanguages)
{
    Use("en_US.UTF-8");
    for (const Expected& e : kStrings) EXPECT_EQ(Load(e.id), e.english) << "English " << e.id;
    Use("zh_CN.UTF-8");
    for (const Expected& e : kStrings) EXPECT_EQ(Load(e.id), e.chinese) << "Chinese " << e.id;
    // The line of each warning that asks for OK ends in one space, and a warning holds one line feed.
    for (UINT id : {106u, 109u, 111u}) {
        for (const char* lang : {"en_US.UTF-8", "zh_CN.UTF-8"}) {
            Use(lang);
            CString text = Load(id);
            // Exactly one line feed and, below, no carriage return, so a text saved with "\r\n"
            // line ends fails.
            EXPECT_EQ(std::count(text.str().begin(), text.str().end(), u'\n'), 1) << id << lang;
            EXPECT_EQ(text.str().find(u'\r'), std::u16string::npos);
        }
    }
    Use("en_US.UTF-8");
    // Steps back two units from the line feed and takes three: the full stop, the space and the
    // line feed itself. Were there no line feed, find would give npos and substr would throw,
    // which fails the test too.
    EXPECT_EQ(Load(109).str().substr(Load(109).str().find(u'\n') - 2, 3), u". \n");
    CString none;
    EXPECT_FALSE(none.LoadString(102));  // a dialog id is no string
}

TEST_F(Language, ChineseIsChosenByTheFirstSetLocaleVariable)
{
    // One environment and the language it must give. A nullptr stands for a variable that is not
    // set.
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lang;
        bool chinese;
    };
    // Rows three and four show LC_ALL winning over LANG, and row five LANGUAGE winning over LANG.
    // In the last row LANGUAGE asks for Chinese but LC_ALL is "C", and the result is not Chinese:
    // as in gettext, the C locale turns LANGUAGE off.
    const Case cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", true},   {nullptr, nullptr, "de_DE.UTF-8", false},
        {nullptr, "zh_TW.UTF-8", "en_US", true},   {nullptr, "en_US.UTF-8", "zh_CN", false},
        {"zh_CN", nullptr, "en_US.UTF-8", true},   {"zh_CN", "C", nullptr, false},
    };
    for (const Case& c : cases) {
        testsupport::ScopedEnvironment environment;
        environment.Set("LANGUAGE", c.language);
        environment.Set("LC_ALL", c.lcAll);
        // Not varied by the table, but still set, so that a value from the shell that runs the
        // tests cannot decide a row.
        environment.Set("LC_MESSAGES", nullptr);
        environment.Set("LANG", c.lang);
        // Compares two truth values, so a failure would print just true and false; the streamed
        // variables tell which row it was.
        EXPECT_EQ(Load(IDS_APP_TITLE) == u"格式化开机片:", c.chinese)
            << (c.language ? c.language : "-") << " " << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
        // Looked up again for each row, because the template returned depends on the language in
        // force. Its caption must follow the same choice as the string table.
        const platform::DialogTemplate* main = platform::FindDialogTemplate(IDD_FORMAT_DIALOG);
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(CString(main->caption) == u"格式化开机片:", c.chinese);
        // The About box is English in both languages.
        const platform::DialogTemplate* about = platform::FindDialogTemplate(IDD_ABOUTBOX);
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(CString(about->caption), u"About Miravel");
    }
}

namespace {
// One control of the main dialog, in dialog units. Position and height are shared by the two
// languages; the width has a field for each. Controls without a text of their own have nullptr for
// both texts.
struct ItemCase {
    const char16_t* cls;
    int id;
    const char16_t* english;
    const char16_t* chinese;
    short x, y, cx, cy;
    short chineseCx;
    DWORD styles;  // style bits that must be set
};
// Compared with the template by index, so a control added there needs its row at the same place
// here. The option group runs from y 78 to 78 + 84 = 162, which takes in the last check box (146 +
// 10 = 156) and ends above the progress bar at 172.
const ItemCase kFormatItems[] = {
    {platform::kStaticClass, IDC_STATIC, u"Device", u"设备", 7, 7, 33, 8, 17, SS_LEFT},
    {platform::kComboBoxClass, IDC_DEVICE_COMBO, nullptr, nullptr, 7, 22, 149, 60, 149,
     CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
    {platform::kStaticClass, IDC_STATIC, u"Volume Label", u"卷标", 7, 41, 71, 8, 71, SS_LEFT},
    {platform::kEditClass, IDC_LABEL_EDIT, nullptr, nullptr, 7, 56, 149, 12, 149, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP},
    {platform::kButtonClass, IDC_STATIC, u"Format Option", u"格式化选项", 7, 78, 149, 84, 149, BS_GROUPBOX},
    {platform::kProgressClass, IDC_PROGRESS, nullptr, nullptr, 7, 172, 149, 12, 149, WS_BORDER},
    {platform::kButtonClass, IDOK, u"Start", u"开始", 23, 197, 50, 15, 50, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {platform::kButtonClass, IDCANCEL, u"Cancel", u"关闭", 90, 197, 50, 15, 50, WS_TABSTOP},
    {platform::kButtonClass, IDC_FREEDOS_CHECK, u"FreeDos", u"FreeDos", 16, 92, 60, 10, 48, BS_AUTOCHECKBOX | WS_TABSTOP},
    // The file-system list, behind its label (whose mnemonic reaches it) inside the option group.
    {platform::kStaticClass, IDC_STATIC, u"&File system", u"文件系统(&F)", 16, 106, 80, 8, 80, SS_LEFT},
    {platform::kComboBoxClass, IDC_FILE_SYSTEM_COMBO, nullptr, nullptr, 16, 117, 133, 60, 133,
     CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
    // Last in the group, reached by Tab and by its mnemonic.
    {platform::kButtonClass, IDC_ERASE_FIRST_CHECK, u"&Erase the card first", u"先清除记忆卡(&E)", 16, 134, 133, 10, 133,
     BS_AUTOCHECKBOX | WS_TABSTOP},
    {platform::kButtonClass, IDC_OVERWRITE_FIRST_CHECK, u"&Overwrite the card first (slow)", u"先覆盖写入记忆卡（较慢）(&O)",
     16, 146, 133, 10, 133, BS_AUTOCHECKBOX | WS_TABSTOP},
};

// EXPECT_EQ on two char16_t pointers would compare addresses; as CStrings the characters are
// compared.
CString Text(const char16_t* text) { return CString(text); }
}  // namespace

// Takes the templates straight from their functions, so neither installed resources nor a locale
// matter here.
TEST(Templates, MainDialogInBothLanguagesHasTheControlsInTabOrder)
{
    for (bool chinese : {false, true}) {
        const platform::DialogTemplate& t = chinese ? res::ChineseFormatDialog() : res::EnglishFormatDialog();
        EXPECT_EQ(t.id, static_cast<UINT>(IDD_FORMAT_DIALOG));
        EXPECT_EQ(t.cx, 164);
        EXPECT_EQ(t.cy, 232);
        EXPECT_EQ(CString(t.fontName), u"MS Sans Serif");
        EXPECT_EQ(t.pointSize, 8);
        DWORD frame = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        // Asks for these bits and lets others be set too, whereas the extended style below must
        // match exactly.
        EXPECT_EQ(t.style & frame, frame);
        EXPECT_EQ(t.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);  // on a top-level window these bits are the boxes
        EXPECT_EQ(t.exStyle, WS_EX_APPWINDOW);
        // Must stop the test on a mismatch: the loop uses the template's index on kFormatItems and
        // would read past its end if the template had more controls.
        ASSERT_EQ(t.items.size(), std::size(kFormatItems));
        for (std::size_t i = 0; i < t.items.size(); ++i) {
            const auto& item = t.items[i];
            const ItemCase& e = kFormatItems[i];
            // Adds language and index to each failure in this pass; a bare wrong coordinate would
            // not tell which control it belongs to.
            SCOPED_TRACE(testing::Message() << (chinese ? "Chinese" : "English") << " item " << i);
            EXPECT_EQ(CString(item.className), e.cls);
            EXPECT_EQ(item.id, e.id);
            EXPECT_EQ(Text(item.text), Text(chinese ? e.chinese : e.english));
            EXPECT_EQ(item.x, e.x);
            EXPECT_EQ(item.y, e.y);
            // For example, the first label is 33 units wide for "Device" and 17 for its Chinese
            // text.
            EXPECT_EQ(item.cx, chinese ? e.chineseCx : e.cx);
            EXPECT_EQ(item.cy, e.cy);
            EXPECT_EQ(item.style & e.styles, e.styles);
            EXPECT_EQ(item.style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
        }
    }
}

TEST(Templates, AboutBox)
{
    const platform::DialogTemplate& t = res::AboutDialog();
    EXPECT_EQ(t.id, static_cast<UINT>(IDD_ABOUTBOX));
    EXPECT_EQ(t.cx, 250);
    EXPECT_EQ(t.cy, 58);
    // The checks below index the items by position, so the count has to hold first.
    ASSERT_EQ(t.items.size(), 4u);
    EXPECT_EQ(t.items[0].style & SS_ICON, SS_ICON);
    EXPECT_EQ(t.items[0].imageId, static_cast<UINT>(IDR_MAINFRAME));
    EXPECT_EQ(CString(t.items[1].text), u"Miravel Version 1.02");
    EXPECT_EQ(t.items[1].style & SS_NOPREFIX, SS_NOPREFIX);
    EXPECT_EQ(t.items[2].id, IDC_BUILD_TEXT);
    EXPECT_EQ(t.items[2].x, 40);
    EXPECT_EQ(t.items[2].y, 25);
    EXPECT_EQ(t.items[2].cx, 188);
    EXPECT_EQ(t.items[3].id, IDOK);
    // The button type is a number in the low bits, not a set of flags, so it is masked out and
    // compared whole. In Win32 BS_AUTOCHECKBOX is 3 and shares bit 1 with BS_DEFPUSHBUTTON.
    EXPECT_EQ(t.items[3].style & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(t.items[3].x, 193);
    EXPECT_EQ(t.items[3].cy, 14);
}

TEST(Icon, TwoImagesWhoseXpmMatchesTheirSize)
{
    // A plain TEST has no fixture to do this, and FindIcon needs the icon installed.
    res::InstallResources();
    const platform::IconResource* icon = platform::FindIcon(IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(platform::FindIcon(129), nullptr);
    ASSERT_EQ(icon->images.size(), 2u);
    for (const auto& image : icon->images) {
        int w = 0, h = 0, colours = 0, chars = 0;
        // An XPM's first string holds width, height, number of colours and characters per pixel.
        // The counts read here drive the checks below, so a header with fewer than four numbers
        // ends the test.
        ASSERT_EQ(std::sscanf(image.xpm[0], "%d %d %d %d", &w, &h, &colours, &chars), 4);
        EXPECT_EQ(w, image.width);
        EXPECT_EQ(h, image.height);
        EXPECT_LE(colours, 256);
        // One header, one string per colour, one per pixel row: 16 rows with 256 colours would
        // make 1 + 256 + 16 = 273. The row loop relies on this count for its indexes.
        ASSERT_EQ(image.xpm.size(), static_cast<std::size_t>(1 + colours + h));
        for (int row = 0; row < h; ++row) EXPECT_EQ(std::strlen(image.xpm[1 + colours + row]), static_cast<std::size_t>(w * chars));
    }
    EXPECT_EQ(icon->images[0].width, 16);
    EXPECT_EQ(icon->images[1].width, 32);
}

TEST(Version, BlockAndManifest)
{
    // The project's version as CMake knows it, "1.2.3.4": the block holds its four numbers.
    std::vector<int> numbers;
    std::istringstream project(MIRAVEL_PROJECT_VERSION);
    for (std::string part; std::getline(project, part, '.');) numbers.push_back(std::stoi(part));
    ASSERT_EQ(numbers.size(), 4u) << MIRAVEL_PROJECT_VERSION;
    // The string fields hold the version with comma and space, "1, 2, 3, 4", unlike the dotted
    // form CMake has.
    const CString commas = CString::FromUtf8(std::to_string(numbers[0]) + ", " + std::to_string(numbers[1]) + ", " +
                                             std::to_string(numbers[2]) + ", " + std::to_string(numbers[3]));
    const res::VersionInfo& v = res::ProgramVersion();
    EXPECT_EQ(std::vector<int>(v.fileVersion, v.fileVersion + 4), numbers);
    EXPECT_EQ(std::vector<int>(v.productVersion, v.productVersion + 4), numbers);
    EXPECT_EQ(v.language, 1033);
    const std::pair<const char16_t*, const char16_t*> fields[] = {
        {u"FileDescription", u"Miravel MFC Application"}, {u"InternalName", u"Miravel"},
        {u"OriginalFilename", u"Miravel.EXE"},            {u"ProductName", u"Miravel Application"},
        {u"FileVersion", commas},                         {u"ProductVersion", commas},
        {u"Comments", u""},                               {u"CompanyName", u""},
        {u"LegalTrademarks", u""},                        {u"PrivateBuild", u""},
        {u"SpecialBuild", u""}};
    for (const auto& [name, value] : fields) {
        // A field with an empty value must still be there: nullptr means the name is unknown,
        // while u"" is a valid value.
        ASSERT_NE(res::VersionString(name), nullptr) << CString(name).ToUtf8();
        EXPECT_EQ(CString(res::VersionString(name)), value) << CString(name).ToUtf8();
    }

    std::ifstream file(MIRAVEL_RES_DIR "/Miravel.manifest");
    ASSERT_TRUE(file.good());
    std::stringstream text;
    text << file.rdbuf();
    // Searched as plain text, so spacing and quotes must match exactly; spaces around an equals
    // sign would fail.
    for (const char* attribute : {"level=\"asInvoker\"", "uiAccess=\"false\"", "version=\"1.0.0.0\"",
                                  "processorArchitecture=\"X86\"", "type=\"win32\""})
        EXPECT_NE(text.str().find(attribute), std::string::npos) << attribute;
    // A second opinion on the XML from a tool nobody here wrote.
    if (std::system("command -v xmllint >/dev/null") == 0) {
        // Run only where the tool is found, so a machine without it still passes. With --noout it
        // prints just errors, and its exit status is 0 for well-formed XML.
        EXPECT_EQ(std::system("xmllint --noout " MIRAVEL_RES_DIR "/Miravel.manifest"), 0);
    }
}
