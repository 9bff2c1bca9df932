// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of miravel-format's argument parsing.
#include <gtest/gtest.h>

#include "res/Resources.h"
#include "ui/cli/CommandLine.h"

namespace {

// Feeds argument lists to ParseArguments and checks what it leaves behind: 1 with the
// FormatOptions filled in, or 0 with a message in the error string. The parser only reads the
// words here, so no image, folder or drive has to exist and nothing is formatted. Each test is a
// table of cases run through one loop, so a new rule of the command line usually needs just a new
// row. The refusals compare message text, which requires the resources to be installed first; the
// accepted cases look at the option fields alone.
TEST(CommandLine, AcceptedArguments)
{
    // A bare number after --size counts bytes, and the suffixes are powers of 1024 in either case:
    // 2g is 2 << 30. --sectors counts 512-byte units, so 7560 gives 3870720 bytes. 1023G is just
    // under the 1 TiB limit tested in RefusedArguments. Sizes too small for a card, such as 4096
    // bytes, still parse; RunFormat is what refuses those.
    const struct { std::vector<std::string> args; bool sizeGiven; std::uint64_t bytes; bool startDisk; std::string label; } cases[] = {
        {{"card.img"}, false, 0, false, ""},
        {{"--sectors", "7560", "card.img"}, true, 7560ull * 512, false, ""},
        {{"--size", "64M", "--label", "My Card", "card.img"}, true, 64ull << 20, false, "My Card"},
        {{"card.img", "--size", "2g"}, true, 2ull << 30, false, ""},
        {{"--size", "1023G", "card.img"}, true, 1023ull << 30, false, ""},
        {{"--size", "4096", "card.img"}, true, 4096, false, ""},
        {{"--start-disk", "/opt/FreeDOS", "--size", "8K", "card.img"}, true, 8192, true, ""},
    };
    for (const auto& c : cases) {
        // Fresh options for each case, so a field set by one row cannot make the next one pass.
        FormatOptions o;
        std::string error;
        ASSERT_EQ(ParseArguments(c.args, &o, &error), 1) << error;
        EXPECT_EQ(o.strTarget, "card.img");
        // Without a size option the byte count stays 0, and this flag is what tells that apart
        // from a given size.
        EXPECT_EQ(o.bSizeGiven, c.sizeGiven);
        EXPECT_EQ(o.nBytes, c.bytes);
        // Just the flag is compared. A folder that does not exist passes the parser too, and
        // RunFormat reports it.
        EXPECT_EQ(o.bStartDisk, c.startDisk);
        EXPECT_EQ(o.strLabel, c.label);
    }
}

// --layout and --fs choose the layout of a data card; --fs implies the SD layout, whose images may
// reach 2^32 - 1 sectors.
TEST(CommandLine, LayoutAndFileSystem)
{
    // The fat32 row puts --fs before --layout sd: the later option must not reset the file system
    // to SD_FS_AUTO. The last row has twice the sectors at which an image without the SD layout is
    // refused.
    const struct {
        std::vector<std::string> args;
        bool sd;
        std::int32_t fileSystem;
    } cases[] = {
        {{"card.img"}, false, SD_FS_AUTO},
        {{"--layout", "classic", "card.img"}, false, SD_FS_AUTO},
        {{"--layout", "sd", "card.img"}, true, SD_FS_AUTO},
        {{"--fs", "exfat", "card.img"}, true, SD_FS_EXFAT},
        {{"card.img", "--fs", "fat32", "--layout", "sd"}, true, SD_FS_FAT32},
        {{"--fs", "fat16", "card.img"}, true, SD_FS_FAT16},
        {{"--fs", "fat12", "card.img"}, true, SD_FS_FAT12},
        {{"--layout", "sd", "--sectors", "4294967295", "card.img"}, true, SD_FS_AUTO},
    };
    for (const auto& c : cases) {
        FormatOptions o;
        std::string error;
        ASSERT_EQ(ParseArguments(c.args, &o, &error), 1) << error;
        EXPECT_EQ(o.strTarget, "card.img");
        EXPECT_EQ(o.layout.bSd, c.sd);
        EXPECT_EQ(o.layout.nFileSystem, c.fileSystem);
    }
}

// "--" ends the options: a file whose name starts with '-' can be named, and nothing after it is
// taken for an option.
TEST(CommandLine, DoubleDashEndsTheOptions)
{
    // The fourth row has two image files: both are accepted, and strTarget holds the first. A lone
    // "--" leaves no target, so it is refused.
    const struct { std::vector<std::string> args; int ok; std::string target; bool yes; } cases[] = {
        {{"--", "-card.img"}, 1, "-card.img", false},
        {{"--yes", "--", "--list"}, 1, "--list", true},
        {{"--", "--yes"}, 1, "--yes", false},
        {{"--", "a.img", "-b.img"}, 1, "a.img", false},
        {{"--"}, 0, "", false},
    };
    for (const auto& c : cases) {
        FormatOptions o;
        std::string error;
        ASSERT_EQ(ParseArguments(c.args, &o, &error), c.ok) << error;
        // A refused row has no options worth comparing.
        if (!c.ok) continue;
        EXPECT_EQ(o.strTarget, c.target);
        EXPECT_EQ(o.bYes, c.yes);
        // In the second row --list is the name of the target, so it must not also switch on the
        // card list.
        EXPECT_FALSE(o.bList);
    }
}

TEST(CommandLine, RefusedArguments)
{
    res::InstallResources();  // the messages come from the string tables
    // Limits are tried at their edge: 2147483648 sectors of 512 bytes are exactly 1 TiB, already
    // too many, and 2049T is one step over 2 PiB, which is 2048T. 99999999999T would not fit in 64
    // bits once multiplied out, and must be refused rather than wrap to a small size. 1000 bytes
    // are one sector and 488 bytes over.
    const struct { std::vector<std::string> args; const char* message; } cases[] = {
        {{}, "no target"},
        {{"a.img", "E:"}, "either all drives such as E: F: or all image files"},
        {{"--size", "64M", "a.img", "b.img"}, "several image files must exist already"},
        {{"--no-format", "a.img"}, "--no-format only goes with --check"},
        {{"--test", "--erase", "a.img"}, "it writes every sector itself"},
        {{"--overwrite", "--test", "a.img"}, "it writes every sector itself"},
        {{"--check", "--erase", "E:"}, "do not go with --check"},
        {{"--test", "--check", "E:"}, "do not go with --check"},
        {{"--sectors", "10", "--size", "1M", "a.img"}, "either --sectors or --size"},
        {{"--sectors", "0", "a.img"}, "at least one sector"},
        {{"--sectors", "2147483648", "a.img"}, "below 1 TiB"},
        {{"--size", "1T", "a.img"}, "below 1 TiB"},
        {{"--sectors", "12x", "a.img"}, "not a number of sectors"},
        {{"--sectors", "99999999999999999999999", "a.img"}, "not a number of sectors"},
        {{"--size", "1000", "a.img"}, "whole number of 512-byte sectors"},
        {{"--size", "2P", "a.img"}, "not a size"},
        {{"--size", "M", "a.img"}, "not a size"},
        {{"--size", "99999999999T", "a.img"}, "not a size"},
        {{"a.img", "--sectors"}, "needs a value"},
        {{"--label"}, "needs a value"},
        {{"--label", "Caf\xE9", "a.img"}, "not UTF-8"},
        {{"--label", "a\tb", "a.img"}, "control characters"},
        {{"--list", "E:"}, "--list takes no other arguments"},
        {{"--list", "--label", "X"}, "--list takes no other arguments"},
        {{"--check", "--list"}, "--list takes no other arguments"},
        {{"--size", "64M", "E:"}, "apply to image files"},
        {{"--verbose", "E:"}, "--verbose applies to --list"},
        {{"E:", "card.img"}, "either all drives such as E: F: or all image files"},
        {{"E:", "F:", "e:"}, "the drive e: is given twice"},
        {{"--format", "a.img"}, "unknown option --format"},
        {{"--layout", "gpt", "a.img"}, "--layout takes classic or sd, not \"gpt\""},
        {{"--fs", "ntfs", "a.img"}, "--fs takes exfat, fat32, fat16 or fat12, not \"ntfs\""},
        {{"--fs"}, "needs a value"},
        {{"--layout", "classic", "--fs", "exfat", "a.img"}, "cannot be given with --layout classic"},
        {{"--layout", "sd", "--start-disk", "/opt/FreeDOS", "a.img"}, "A start disk keeps the classic layout"},
        {{"--fs", "fat16", "--start-disk", "/opt/FreeDOS", "a.img"}, "A start disk keeps the classic layout"},
        {{"--list", "--layout", "sd"}, "--list takes no other arguments"},
        {{"--layout", "sd", "--size", "2049T", "a.img"}, "at most 2 PiB (4398046511104 sectors) in the SD layout"},
    };
    for (const auto& c : cases) {
        FormatOptions o;
        std::string error;
        // EXPECT rather than ASSERT lets the loop go on, so one run shows every row that fails.
        EXPECT_EQ(ParseArguments(c.args, &o, &error), 0) << c.message;
        // A fragment is enough for a match, but rewording a message in the English string table
        // can break its row.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(CommandLine, DrivesListAndConfirmation)
{
    // Drives are numbered from A: as 0, so E: is 4 and Z: is 25, in either case; -1 means no drive
    // was named. A drive is exactly one letter and a colon, which makes ./E: and EE: image files.
    const struct { std::vector<std::string> args; int drive; bool list; bool yes; std::string label; bool verbose = false; } cases[] = {
        {{"E:"}, 4, false, false, ""},
        {{"--list", "-v"}, -1, true, false, "", true},
        {{"--verbose", "--list"}, -1, true, false, "", true},
        {{"--yes", "a:"}, 0, false, true, ""},
        {{"-y", "--label", "Caf\xC3\xA9", "Z:"}, 25, false, true, "Caf\xC3\xA9"},  // converted later, by the job
        {{"--list"}, -1, true, false, ""},
        {{"-y", "--list"}, -1, true, true, ""},
        {{"./E:"}, -1, false, false, ""},  // a file of that name
        {{"EE:"}, -1, false, false, ""},
    };
    for (const auto& c : cases) {
        FormatOptions o;
        std::string error;
        ASSERT_EQ(ParseArguments(c.args, &o, &error), 1) << error;
        EXPECT_EQ(o.nDrive, c.drive) << c.args.back();
        EXPECT_EQ(o.bList, c.list);
        EXPECT_EQ(o.bYes, c.yes);
        EXPECT_EQ(o.strLabel, c.label);
        EXPECT_EQ(o.bVerbose, c.verbose);
    }
    // Several cards: every drive in the order given; the first is the one a single format would take.
    FormatOptions o;
    std::string error;
    ASSERT_EQ(ParseArguments({"--yes", "e:", "G:", "F:"}, &o, &error), 1) << error;
    // The order typed is kept: sorted drives would be 4, 5, 6 and fail here.
    EXPECT_EQ(o.drives, (std::vector<int>{4, 6, 5}));
    EXPECT_EQ(o.nDrive, 4);
}

}  // namespace
