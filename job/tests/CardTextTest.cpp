// SPDX-License-Identifier: GPL-3.0-or-later
// What the window and the command line both say about a card: its list item, the confirmation's
// warning and heading, and the refusal of a card no format fits, in both UI languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "job/CardText.h"
#include "job/EraseSummary.h"
#include "tests/support/TestSupport.h"
#include "res/Resources.h"
#include "res/resource.h"

namespace {

TEST(CardSizeUnits, SmallestPowerOfTwoAboveTheCapacity)
{
    const struct {
        DWORD sectors;
        DWORD size;
        BYTE unit;
    } cases[] = {
        {0, 512, 0},         {1, 1, 1},           {2, 2, 1},          {3, 2, 1},
        {62720, 32, 2},      {65535, 32, 2},      {65536, 64, 2},     {1048575, 512, 2},
        {1048576, 1, 3},     {3932160, 2, 3},     {4194303, 2, 3},    {4194304, 4, 3},
        {15523840, 8, 3},    {4294967295u, 2048, 3},
        {1023, 512, 1},      {1024, 1, 2},        // the K-to-M boundary
    };
    for (const auto& c : cases) {
        DWORD size = 0xDEAD;
        BYTE unit = 0xEE;
        CardSizeUnits(c.sectors, &size, &unit);
        EXPECT_EQ(size, c.size) << c.sectors << " sectors";
        EXPECT_EQ(unit, c.unit) << c.sectors << " sectors";
    }
}

TEST(CardItemText, DriveSizeAndTypeInTheFixedLayout)
{
    const struct {
        int index;
        BYTE type;
        DWORD capacity;
        const char16_t* text;
        BYTE flags = 0;
        std::uint64_t trueBytes = 0;
    } cases[] = {
        {4, 2, 3932160, u"[E:\\] [2GB SDSC] SD "},
        {0, 0, 62720, u"[A:\\] [32MB] CF "},
        {25, 9, 15523840, u"[Z:\\] [8GB] MSPRO "},
        {25, 9, 1048576, u"[Z:\\] [1GB] MSPRO "},
        {5, 2, 4294967295u, u"[F:\\] [2048GB SDXC] SD "},
        {6, 7, 0, u"[G:\\] [512B] Multi "},
        {3, 10, 1, u"[D:\\] [1KB] ? "},    // a type the service does not define
        {3, 255, 1, u"[D:\\] [1KB] ? "},
        // Past the 32-bit count: the device's own size, rounded the same way, never the count's 2048GB.
        {4, 2, 0xFFFFFFFFu, u"[E:\\] [4TB SDUC] SD ", CARD_FLAG_CAPACITY_CLIPPED, 3ull << 40},
        {4, 2, 0xFFFFFFFFu, u"[E:\\] [8TB SDUC] SD ", CARD_FLAG_CAPACITY_CLIPPED, 4ull << 40},
        {4, 2, 0xFFFFFFFFu, u"[E:\\] [>2TB SDUC] SD ", CARD_FLAG_CAPACITY_CLIPPED, 0},  // the device unreadable
        {4, 2, 0xFFFFFFFFu, u"[E:\\] [2048GB SDXC] SD ", 0, 0xFFFFFFFFull * 512},        // exactly the count
    };
    for (const auto& c : cases) {
        CardRecord r{};
        r.bPresent = 1;
        r.bCardType = c.type;
        r.dwCapacity = c.capacity;
        r.bFlags = c.flags;
        EXPECT_EQ(CardItemText(c.index, &r, c.trueBytes).str(), c.text) << "drive " << c.index;
    }
    EXPECT_TRUE(CardItemText(4, nullptr).IsEmpty());
}

TEST(ConfirmationWarning, ChosenByTheFormatAndTheCapacity)
{
    const struct {
        int startDisk;
        DWORD capacity;
        UINT text;
    } cases[] = {
        {1, 3932160, IDS_WARN_STARTDISK}, {1, 4194303, IDS_WARN_STARTDISK}, {1, 4194304, IDS_WARN_OVER_2G},
        {1, 0xFFFFFFFFu, IDS_WARN_OVER_2G}, {0, 7744512, IDS_WARN_FORMAT},   {0, 100, IDS_WARN_FORMAT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConfirmationWarning(c.startDisk, c.capacity), c.text) << c.capacity << " startDisk " << c.startDisk;
}

// The heading names the format chosen, in the UI language: a plain card is not a start disk.
TEST(ConfirmationHeading, NamesTheFormatChosen)
{
    res::InstallResources();
    const struct {
        const char* lang;
        int startDisk;
        const char16_t* heading;
    } cases[] = {
        {"en_US.UTF-8", 1, u"Format as Start Disk:SD"},
        {"en_US.UTF-8", 0, u"Format:SD"},
        {"zh_CN.UTF-8", 1, u"格式化开机片:SD"},
        {"zh_CN.UTF-8", 0, u"格式化:SD"},
    };
    for (const auto& c : cases) {
        testsupport::ScopedLanguage language(c.lang);
        EXPECT_EQ(ConfirmationHeading(c.startDisk, u"SD").str(), c.heading) << c.lang;
    }
}

TEST(CardSizeReason, TooSmallAndTooLargeInBothLanguages)
{
    res::InstallResources();
    // Cards that fit have no reason.
    for (std::uint64_t sectors : {7560ull, 131072ull, 0x7FFFFFFFull})
        EXPECT_FALSE(CardSizeReason(sectors).IsSet()) << sectors;
    const struct {
        const char* lang;
        std::uint64_t sectors;
        std::uint64_t trueBytes;
        const char16_t* text;
    } cases[] = {
        {"en_US.UTF-8", 4096, 0,
         u"The card is too small to format: it has 4096 sectors, and at least 7560 sectors (3780 KiB) are needed. "
         u"Nothing was written to the card."},
        {"en_US.UTF-8", 0x80000000ull, 0,
         u"The card holds 1.0 TiB; the classic layout formats cards below 1 TiB. The SD standard layout formats "
         u"this card: choose \"SD card standard\" under File system, or give --layout sd. Nothing was written to the card."},
        // A count that stopped at 32 bits is overruled by the card's own size, which the SD layout takes.
        {"en_US.UTF-8", 0xFFFFFFFFull, 3ull << 40,
         u"The card holds 3.0 TiB; the classic layout formats cards below 1 TiB. The SD standard layout formats "
         u"this card: choose \"SD card standard\" under File system, or give --layout sd. Nothing was written to the card."},
        // Past what the SD layout reaches no layout formats the card.
        {"en_US.UTF-8", 0xFFFFFFFFull, 3ull << 50,
         u"The card holds 3.0 PiB; cards of 1 TiB or more are not supported. Nothing was written to the card."},
        {"zh_CN.UTF-8", 2, 0,
         u"记忆卡太小，无法格式化：它只有 2 个扇区，至少需要 7560 个扇区（3780 KiB）。记忆卡未被写入任何内容。"},
        {"zh_CN.UTF-8", 0xFFFFFFFFull, 3ull << 50, u"记忆卡容量为 3.0 PiB；不支持 1 TiB 及以上的记忆卡。记忆卡未被写入任何内容。"},
    };
    for (const auto& c : cases) {
        testsupport::ScopedLanguage language(c.lang);
        EXPECT_EQ(FailureReasonText(CardSizeReason(c.sectors, c.trueBytes)).str(), c.text) << c.lang << " " << c.sectors;
    }
    // A start disk, which keeps the classic layout, is not sent to the SD layout.
    testsupport::ScopedLanguage english("en_US.UTF-8");
    EXPECT_EQ(CardSizeReason(0x80000000ull, 0, FormatLayout(), 1).m_nId, static_cast<UINT>(IDS_REASON_CARD_TOO_LARGE));
}

TEST(CardSizeReason, SdLayoutRefusesWhatItsFileSystemCannotHold)
{
    res::InstallResources();
    // The SD layout takes every card its file system holds, exFAT's up to 2 PiB.
    for (std::uint64_t sectors : {7560ull, 0x80000000ull, 0xFFFFFFFFull, 0x100000000ull, 3ull << 31, 1ull << 42})
        EXPECT_FALSE(CardSizeReason(sectors, 0, FormatLayout{true, SD_FS_AUTO}).IsSet()) << sectors;
    EXPECT_FALSE(CardSizeReason(0xFFFFFFFFull, 3ull << 40, FormatLayout{true, SD_FS_AUTO}).IsSet());
    EXPECT_FALSE(CardSizeReason(16777216, 0, FormatLayout{true, SD_FS_FAT32}).IsSet());
    const struct {
        const char* lang;
        std::uint64_t sectors;
        std::uint64_t trueBytes;
        std::int32_t fileSystem;
        const char16_t* text;
    } cases[] = {
        {"en_US.UTF-8", 16777216, 0, SD_FS_FAT16,
         u"FAT16 cannot hold a card of 8.0 GiB; choose another file system. Nothing was written to the card."},
        {"en_US.UTF-8", 262144, 0, SD_FS_FAT12,
         u"FAT12 cannot hold a card of 128.0 MiB; choose another file system. Nothing was written to the card."},
        {"zh_CN.UTF-8", 65536, 0, SD_FS_FAT32, u"FAT32 无法容纳容量为 32.0 MiB 的记忆卡；请选择其他文件系统。记忆卡未被写入任何内容。"},
        // A count that stopped at 32 bits: the card's own size decides.
        {"en_US.UTF-8", 0xFFFFFFFFull, 3ull << 40, SD_FS_FAT32,
         u"FAT32 cannot hold a card of 3.0 TiB; choose another file system. Nothing was written to the card."},
        {"en_US.UTF-8", 0xFFFFFFFFull, 3ull << 50, SD_FS_AUTO,
         u"The card holds 3.0 PiB; the SD standard layout formats cards of up to 2 PiB. Nothing was written to the card."},
        {"zh_CN.UTF-8", (1ull << 42) + 1, 0, SD_FS_EXFAT,
         u"记忆卡容量为 2.0 PiB；SD 标准布局只能格式化不超过 2 PiB 的记忆卡。记忆卡未被写入任何内容。"},
    };
    for (const auto& c : cases) {
        testsupport::ScopedLanguage language(c.lang);
        EXPECT_EQ(FailureReasonText(CardSizeReason(c.sectors, c.trueBytes, FormatLayout{true, c.fileSystem})).str(),
                  c.text)
            << c.lang << " " << c.sectors;
    }
}

// The partitions below the warning: all of a table's few, and of a long extended-partition chain the
// first sixteen and a line for the rest, in both languages.
TEST(EraseSummaryText, ListsAtMostSixteenPartitions)
{
    res::InstallResources();
    const struct {
        const char* lang;
        unsigned partitions;
        const char16_t* last;  // the summary's last line
    } cases[] = {
        {"en_US.UTF-8", 3, u"  Partition 3: 1.0 MiB, vfat"},
        {"en_US.UTF-8", 16, u"  Partition 16: 1.0 MiB, vfat"},
        {"en_US.UTF-8", 17, u"  … and 1 more partitions"},
        {"en_US.UTF-8", 5000, u"  … and 4984 more partitions"},
        {"zh_CN.UTF-8", 5000, u"  …… 另有 4984 个分区"},
    };
    for (const auto& c : cases) {
        testsupport::ScopedLanguage language(c.lang);
        EraseTarget target;
        target.letter = u'E';
        target.typeName = CString(u"SD");
        target.bytes = 8ull << 30;
        target.devicePath = CString(u"/dev/sdx");
        platform::CardContents contents;
        contents.tableType = "dos";
        for (unsigned n = 1; n <= c.partitions; ++n)
            contents.partitions.push_back({n, n * 1048576ull, 1048576, "vfat", ""});
        const std::u16string text = EraseSummaryText(target, &contents).str();
        const std::u16string last = text.substr(text.rfind(u'\n') + 1);
        EXPECT_EQ(last, c.last) << c.lang << ", " << c.partitions << " partitions";
        // The card's line, its device, the table's line, then the partitions shown and the rest's line.
        const std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n'));
        EXPECT_EQ(lines, 3 + std::min(c.partitions, 16u) + (c.partitions > 16 ? 1 : 0)) << c.partitions;
        EXPECT_EQ(text.find(u"Partition 17:"), std::u16string::npos);
        EXPECT_EQ(text.find(u"分区 17："), std::u16string::npos);
    }
}

}  // namespace
