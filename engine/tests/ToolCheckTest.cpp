// SPDX-License-Identifier: GPL-3.0-or-later
// Second opinions on the engine's images from tools nobody here wrote: sfdisk, fsck.fat, mtools, blkid.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/FatFields.h"
#include "engine/LittleEndian.h"
#include "engine/MediaFormatter.h"
#include "CFileDevice.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::Shell;

// Formats sparse card images through CFileDevice and compares what outside programs read from them
// with figures written out in the tests. The fixture gives every test its own temporary directory
// and the two helpers that reach into the partition at a given start sector. Each test first
// writes its image in an inner block, so that the device object is gone before a tool opens the
// file. Then sfdisk reads the partition table, fsck.fat a cut-out copy of the partition, and
// mtools the boot sector fields, label and files; refused sizes are probed with blkid alone.
class ToolCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        MIRAVEL_REQUIRE_TOOLS("sfdisk", "fsck.fat", "mdir", "minfo", "mcopy", "blkid");
        std::random_device rd;
        // The random suffix keeps test processes running at the same time out of each other's
        // images.
        m_dir = std::filesystem::temp_directory_path() / ("miravel-tools-" + std::to_string(rd()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp ended early, and m_dir is then still empty.
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    // The partition cut out of the image (holes stay holes) and checked read-only by fsck.fat.
    // Only the metadata region is copied: everything behind it is a hole in both files.
    void ExpectFsckClean(const std::string& image, std::uint32_t start, std::uint32_t size, std::uint32_t metaSectors)
    {
        const std::string part = PathOf("partition.img");
        std::filesystem::remove(part);
        std::ofstream(part, std::ios::binary).close();
        // Gives the copy the partition's full length as one hole, since fsck.fat expects as many
        // sectors as the boot sector states. The product needs 64 bits: 268430022 sectors are
        // about 137 GB.
        std::filesystem::resize_file(part, std::uint64_t(size) * 512);
        std::string out;
        // Without notrunc, dd would cut the file back to the few sectors it copies. A failed
        // ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(Shell("dd if=" + image + " of=" + part + " bs=512 skip=" + std::to_string(start) + " count=" +
                            std::to_string(metaSectors) + " conv=notrunc,sparse status=none",
                        &out),
                  0)
            << out;
        EXPECT_EQ(Shell("fsck.fat -n " + part, &out), 0) << out;
        EXPECT_EQ(out.find("differences between boot sector and its backup"), std::string::npos) << out;
        EXPECT_EQ(out.find("Auto-copying"), std::string::npos) << out;
        std::filesystem::remove(part);
    }

    // Runs an mtools command on the file system at byte start * 512 of the image, 32256 for sector
    // 63, and returns its output. A failing command is recorded but does not stop the test.
    std::string Mtools(const std::string& command, const std::string& image, std::uint32_t start, const std::string& rest)
    {
        std::string out;
        const int rc = Shell("MTOOLS_SKIP_CHECK=1 " + command + " -i " + image + "@@" + std::to_string(std::uint64_t(start) * 512) +
                                 " " + rest,
                             &out);
        EXPECT_EQ(rc, 0) << command << ": " << out;
        return out;
    }

    std::filesystem::path m_dir;
};

// Matches the column padding of sfdisk --dump. The type is the hexadecimal MBR code without a
// prefix: e for FAT16 with LBA, c for FAT32 with LBA.
std::string SfdiskLine(std::uint32_t start, std::uint32_t size, const char* type)
{
    char line[128];
    std::snprintf(line, sizeof line, "start=%12u, size=%12u, type=%s, bootable", start, size, type);
    return line;
}

TEST_F(ToolCheck, Fat16PlainCardsOfEveryEdgeSize)
{
    // Neighbouring sizes sit on both sides of a step: 8399 sectors still give a partition of 7497,
    // 8400 one of 8001. From 16065 up, the partition ends on a whole cylinder of 255 * 63 sectors:
    // 1048576 holds 65 of them, 1044225 sectors, less the 63 in front leaves 1044162.
    const struct { std::uint32_t device; std::uint32_t n; unsigned spc; unsigned fat; } cases[] = {
        {7560, 7497, 1, 29}, {8399, 7497, 1, 29}, {8400, 8001, 1, 31}, {16064, 12033, 2, 24}, {16065, 16002, 2, 32},
        {65536, 64197, 4, 63}, {1048576, 1044162, 16, 255}, {4194304, 4192902, 64, 256}, {4194305, 4192902, 64, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const std::string image = PathOf("card.img");
        {
            CFileDevice dev(image, c.device);
            // The label field as the format job hands it over: the label, zero-filled.
            char label[16] = "SIZE";
            ASSERT_EQ(dev.PrepareFat16Disk(label, 0), 1);
            // Attribute 0x08 marks a volume label in FAT, so this makes the root entry that mdir
            // reports below.
            ASSERT_EQ(dev.CopyFileToRoot(0, label, 0x08), 1);
        }
        std::string out;
        ASSERT_EQ(Shell("sfdisk --dump " + image, &out), 0) << out;
        EXPECT_NE(out.find(SfdiskLine(63, c.n, "e")), std::string::npos) << out;
        // One boot sector, two FATs and 32 sectors of root directory: 1 + 2 * 29 + 32 = 91 for the
        // smallest card.
        ExpectFsckClean(image, 63, c.n, 1 + 2 * c.fat + 32);
        out = Mtools("minfo", image, 63, "::");
        // The newline closes the number, so that an expected 25 could not match 255.
        EXPECT_NE(out.find("sectors per fat: " + std::to_string(c.fat) + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("cluster size: " + std::to_string(c.spc) + " sectors"), std::string::npos) << out;
        EXPECT_NE(out.find("hidden sectors: 63\n"), std::string::npos) << out;
        out = Mtools("mdir", image, 63, "::");
        EXPECT_NE(out.find("Volume in drive : is SIZE"), std::string::npos) << out;
        std::filesystem::remove(image);
    }
}

TEST_F(ToolCheck, RefusedSizesLeaveNoFileSystem)
{
    // 7559 is one sector short of the smallest card the FAT16 test above formats.
    for (std::uint32_t device : {3779u, 3780u, 7559u}) {
        SCOPED_TRACE(device);
        const std::string image = PathOf("small.img");
        {
            CFileDevice dev(image, device);
            EXPECT_EQ(dev.PrepareFat16Disk("X", 0), 0);
        }
        std::string out;
        // blkid finds no file system where the partition would start.
        EXPECT_NE(Shell("blkid -p -O 32256 " + image, &out), 0) << out;
        std::filesystem::remove(image);
    }
}

TEST_F(ToolCheck, Fat32PlainCards)
{
    // 1048577 sectors: the smallest plain FAT32 card; 31116288: more than 1024 cylinders;
    // 268435456: 128 GiB, sparse.
    const struct { std::uint32_t device; std::uint32_t n; unsigned spc; std::uint32_t fat; } cases[] = {
        {1048577, 1044162, 8, 1019}, {31116288, 31101777, 16, 15179}, {268435456, 268430022, 64, 32764},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const std::string image = PathOf("card32.img");
        {
            CFileDevice dev(image, c.device);
            ASSERT_EQ(dev.PrepareFat32Disk("BIGCARD"), 1);
            ASSERT_EQ(dev.CopyFileToRoot(0, "BIGCARD", 0x08), 1);
        }
        std::string out;
        ASSERT_EQ(Shell("sfdisk --dump " + image, &out), 0) << out;
        EXPECT_NE(out.find(SfdiskLine(63, c.n, "c")), std::string::npos) << out;
        // 32 reserved sectors, two FATs and the root directory's one cluster: 32 + 2 * 1019 + 8 =
        // 2078 for the first card.
        ExpectFsckClean(image, 63, c.n, 32 + 2 * c.fat + c.spc);
        out = Mtools("minfo", image, 63, "::");
        EXPECT_NE(out.find("big size: " + std::to_string(c.n) + " sectors"), std::string::npos) << out;
        EXPECT_NE(out.find("cluster size: " + std::to_string(c.spc) + " sectors"), std::string::npos) << out;
        // FAT32 leaves the 16-bit FAT size at zero and keeps the real one in a 32-bit field.
        EXPECT_NE(out.find("sectors per fat: 0\n"), std::string::npos) << out;
        out = Mtools("mdir", image, 63, "::");
        EXPECT_NE(out.find("Volume in drive : is BIGCARD"), std::string::npos) << out;
        std::filesystem::remove(image);
    }
}

TEST_F(ToolCheck, StartDiskFilesComeBackByteForByte)
{
    const std::string image = PathOf("start.img");
    // With clusters of 2048 bytes, 2049 bytes need a second cluster for one byte, and the empty
    // file needs none.
    const struct { const char* name; std::size_t size; } files[] = {
        {"KERNEL.SYS", 46000}, {"SYS.COM", 0}, {"COMMAND.COM", 66000}, {"readme.txt", 2049},
    };
    // A fixed seed gives the same file contents in every run.
    std::mt19937 gen(7);
    std::vector<std::vector<char>> contents;
    {
        CFileDevice dev(image, 262144);
        ASSERT_EQ(dev.PrepareFat16Disk("STARTDISK", 1), 1);
        ASSERT_EQ(dev.WriteVolumeLabel("STARTDISK"), 1);
        for (const auto& f : files) {
            std::vector<char> bytes(f.size);
            for (char& b : bytes)
                b = static_cast<char>(gen());
            // The temporary stream closes at the end of the statement, so the bytes are on disk
            // before CopyFileToRoot reads the file.
            std::ofstream(PathOf(f.name), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
            // 0x07 is read-only, hidden and system together, which is why mdir gets -a below.
            ASSERT_EQ(dev.CopyFileToRoot(0, PathOf(f.name).c_str(), 0x07), 1) << f.name;
            contents.push_back(bytes);
        }
    }
    std::string out = Mtools("mdir", image, 63, "-a ::");
    EXPECT_NE(out.find("Volume in drive : is STARTDISK"), std::string::npos) << out;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // The sources still lie in this directory under their own names, so the copies need
        // different ones.
        const std::string back = PathOf(std::string("back-") + std::to_string(i));
        Mtools("mcopy", image, 63, std::string("::/") + files[i].name + " " + back);
        std::ifstream in(back, std::ios::binary);
        // A missing copy also reads as empty, so for SYS.COM it is the exit status checked in
        // Mtools that tells the two apart.
        std::vector<char> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, contents[i]) << files[i].name;
    }
    // 262144 sectors: 255 heads, partition of 257008 sectors, 4 sectors per cluster, F = 251.
    ExpectFsckClean(image, 63, 257008, 1 + 2 * 251 + 32 + 60000);
}

}  // namespace
