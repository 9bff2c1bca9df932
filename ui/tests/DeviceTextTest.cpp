// SPDX-License-Identifier: GPL-3.0-or-later
// The device list's pure rules: sizes shown for capacities, item texts, the drive a command line names.
#include <gtest/gtest.h>

#include <regex>

#include "ui/AboutDlg.h"
#include "ui/FormatDlg.h"

namespace {

struct SizeCase {
    DWORD sectors;
    DWORD size;
    BYTE unit;
};

TEST(SizeToUnits, SmallestPowerOfTwoAboveTheCapacity)
{
    const SizeCase cases[] = {
        {0, 512, 0},         {1, 1, 1},           {2, 2, 1},          {3, 2, 1},
        {62720, 32, 2},      {65535, 32, 2},      {65536, 64, 2},     {1048575, 512, 2},
        {1048576, 1, 3},     {3932160, 2, 3},     {4194303, 2, 3},    {4194304, 4, 3},
        {15523840, 8, 3},    {4294967295u, 2048, 3},
        {1023, 512, 1},      {1024, 1, 2},        // the K-to-M boundary
    };
    for (const SizeCase& c : cases) {
        DWORD size = 0xDEAD;
        BYTE unit = 0xEE;
        CFormatDlg::SizeToUnits(c.sectors, &size, &unit);
        EXPECT_EQ(size, c.size) << c.sectors << " sectors";
        EXPECT_EQ(unit, c.unit) << c.sectors << " sectors";
    }
}

CardRecord Record(BYTE type, DWORD capacity)
{
    CardRecord r{};
    r.bLun = 0;
    r.bPresent = 1;
    r.bCardType = type;
    r.dwCapacity = capacity;
    r.dwPathIndex = 0;
    return r;
}

TEST(DeviceItemText, DriveSizeAndTypeInTheFixedLayout)
{
    struct Case {
        int index;
        BYTE type;
        DWORD capacity;
        const char16_t* text;
    } const cases[] = {
        {4, 2, 3932160, u"[E:\\] [2GB] SD "},
        {0, 0, 62720, u"[A:\\] [32MB] CF "},
        {25, 9, 15523840, u"[Z:\\] [8GB] MSPRO "},
        {6, 7, 0, u"[G:\\] [512B] Multi "},
        {3, 10, 1, u"[D:\\] [1KB] ? "},    // a type the service does not define
        {3, 255, 1, u"[D:\\] [1KB] ? "},
    };
    CFormatDlg dlg;
    for (const Case& c : cases) {
        CardRecord r = Record(c.type, c.capacity);
        EXPECT_EQ(dlg.DeviceItemText(c.index, &r).str(), c.text) << "drive " << c.index;
    }
    EXPECT_TRUE(dlg.DeviceItemText(4, nullptr).IsEmpty());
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
