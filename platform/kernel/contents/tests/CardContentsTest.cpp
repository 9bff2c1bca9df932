// SPDX-License-Identifier: GPL-3.0-or-later
// What libblkid finds on image files made by the system's own tools.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/CardContents.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class CardContentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MIRAVEL_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkfs.ext4", "mkfs.exfat");
        char pattern[] = "/tmp/miravel-contents-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string MakeImage(const std::string& name, std::uintmax_t bytes)
    {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary).close();
        fs::resize_file(path, bytes);
        return path;
    }
    static void Run(const std::string& command)
    {
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }

    fs::path dir_;
};

TEST_F(CardContentsTest, NamesEachPartitionWithItsFileSystemAndLabel)
{
    const std::string image = MakeImage("card.img", 64ull << 20);
    // Two partitions: 16 MiB FAT from sector 2048, ext4 from 36864 to the end.
    Run("printf 'label: dos\\nstart=2048, size=32768, type=c\\nstart=36864, type=83\\n' | sfdisk --no-reread -q " + image);
    Run("mkfs.fat -F 16 -n HOLIDAY --offset 2048 " + image + " 16384");
    Run("mkfs.ext4 -q -F -L photos -E offset=" + std::to_string(36864ull * 512) + " " + image + " " +
        std::to_string(((64ull << 20) - 36864ull * 512) / 1024) + "k");

    platform::CardContents contents;
    ASSERT_TRUE(platform::ReadCardContents(image, contents));
    EXPECT_EQ(contents.tableType, "dos");
    EXPECT_TRUE(contents.fsType.empty());
    ASSERT_EQ(contents.partitions.size(), 2u);
    EXPECT_EQ(contents.partitions[0].number, 1u);
    EXPECT_EQ(contents.partitions[0].offset, 2048ull * 512);
    EXPECT_EQ(contents.partitions[0].size, 32768ull * 512);
    EXPECT_EQ(contents.partitions[0].fsType, "vfat");
    EXPECT_EQ(contents.partitions[0].label, "HOLIDAY");
    EXPECT_EQ(contents.partitions[1].number, 2u);
    EXPECT_EQ(contents.partitions[1].size, (64ull << 20) - 36864ull * 512);
    EXPECT_EQ(contents.partitions[1].fsType, "ext4");
    EXPECT_EQ(contents.partitions[1].label, "photos");
    EXPECT_FALSE(contents.IsEmpty());
}

TEST_F(CardContentsTest, FileSystemWithoutTableAndBlankCard)
{
    const std::string whole = MakeImage("whole.img", 32ull << 20);
    Run("mkfs.ext4 -q -F -L wholecard " + whole);
    platform::CardContents contents;
    ASSERT_TRUE(platform::ReadCardContents(whole, contents));
    EXPECT_EQ(contents.fsType, "ext4");
    EXPECT_EQ(contents.label, "wholecard");
    EXPECT_TRUE(contents.partitions.empty());
    EXPECT_TRUE(contents.tableType.empty());

    // An exFAT boot sector carries the MBR's signature; it is still a file system, not a table.
    const std::string exfat = MakeImage("exfat.img", 32ull << 20);
    Run("mkfs.exfat -L CAMERA " + exfat);
    ASSERT_TRUE(platform::ReadCardContents(exfat, contents));
    EXPECT_EQ(contents.fsType, "exfat");
    EXPECT_EQ(contents.label, "CAMERA");
    EXPECT_TRUE(contents.tableType.empty());
    EXPECT_TRUE(contents.partitions.empty());

    const std::string blank = MakeImage("blank.img", 8ull << 20);
    ASSERT_TRUE(platform::ReadCardContents(blank, contents));
    EXPECT_TRUE(contents.IsEmpty());

    // Unreadable is not the same as blank.
    EXPECT_FALSE(platform::ReadCardContents((dir_ / "missing.img").string(), contents));
}

TEST(CardReaderModel, OnlyBlockDevicesHaveOne)
{
    EXPECT_EQ(platform::ReaderModel("/tmp/card.img"), "");
    EXPECT_EQ(platform::ReaderModel("/dev/../etc/passwd"), "");
    EXPECT_EQ(platform::ReaderModel("/dev/miravel-no-such-disk"), "");
}

}  // namespace
