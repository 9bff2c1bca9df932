// SPDX-License-Identifier: GPL-3.0-or-later
// The device list's pure rules: the dialog's item texts, the drive a command line names.
#include <gtest/gtest.h>

#include <regex>

#include "ui/AboutDlg.h"
#include "ui/FormatDlg.h"

namespace {

// The size rule and the item text are the command line's too (job/CardText.h, tested there); the
// dialog's own names for them give the same.
TEST(DeviceItemText, TheDialogListsCardsByTheSharedRule)
{
    CardRecord r{};
    r.bPresent = 1;
    r.bCardType = 2;
    r.dwCapacity = 3932160;
    CFormatDlg dlg;
    EXPECT_EQ(dlg.DeviceItemText(4, &r).str(), u"[E:\\] [2GB SDSC] SD ");
    DWORD size = 0;
    BYTE unit = 0;
    CFormatDlg::SizeToUnits(4194304, &size, &unit);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(unit, 3);
}

TEST(DriveFromCommandLine, LastLetterAfterProgramPathAndQuotes)
{
    const CString module = u"/opt/miravel/miravel";
    struct Case {
        const char16_t* commandLine;
        int drive;
    } const cases[] = {
        {u"\"/opt/miravel/miravel\" E:", 4},
        {u"\"/opt/miravel/miravel\" f", 5},
        {u"\"/opt/miravel/miravel\"", -1},
        {u"\"/opt/miravel/miravel\" 12", -1},
        {u"\"/opt/miravel/miravel\" /x E:", 4},
        {u"\"/opt/miravel/miravel\" E: /q", 16},       // the last letter wins
        {u"/opt/miravel/miravel \"e\"", 4},
        {u"/opt/miravel/miravel", -1},
        // The path written otherwise than the module path stays in the text and its letters count.
        {u"miravel.exe", 4},
        {u"./miravel", 11},
        {u"/OPT/MIRAVEL/MIRAVEL", 11},
        // Every occurrence of the path goes, not only the first.
        {u"/opt/miravel/miravel /opt/miravel/miravel 7", -1},
        {u"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFormatDlg::DriveFromCommandLine(CString(c.commandLine), module), c.drive)
            << platform::Utf16ToUtf8(c.commandLine);
}

TEST(AboutBox, BuildLineFromCompileTimeThenDate)
{
    // hh:mm:ss, then "Mmm dd yyyy" with a blank before a one-digit day, as the compiler writes them.
    std::regex layout(R"(Build Date :  \d\d:\d\d:\d\d   [A-Z][a-z]{2} [ 1-3]\d \d{4})");
    std::string line = CAboutDlg::BuildLine().ToUtf8();
    EXPECT_TRUE(std::regex_match(line, layout)) << line;
}

}  // namespace
