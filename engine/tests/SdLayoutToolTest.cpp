// SPDX-License-Identifier: GPL-3.0-or-later
// The SD layout checked by tools nobody here wrote: sfdisk, fsck.fat, fsck.exfat, dump.exfat, exfatlabel, blkid.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "CFileDevice.h"
#include "engine/SdLayout.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::Shell;

// What the SD Association's table gives a card: file system, cluster bytes, boundary unit (sectors).
struct Expected {
    std::uint64_t qwSectors;
    std::int32_t nAsked;       // the --fs choice, SD_FS_AUTO for the table's
    std::int32_t nFileSystem;  // 12, 16, 32 or SD_FS_EXFAT
    std::uint32_t dwClusterBytes;
    std::uint32_t dwBoundaryUnit;
    unsigned uType;            // the partition entry's type
};

// A number after `key` in a tool's output, or -1.
std::int64_t NumberAfter(const std::string& text, const std::string& key)
{
    const auto at = text.find(key);
    if (at == std::string::npos)
        return -1;
    std::size_t i = at + key.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ':'))
        ++i;
    std::int64_t v = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        any = true;
    }
    return any ? v : -1;
}

// A number before `key` in a line of fsck.fat -v ("     16384 bytes per FAT"), or -1.
std::int64_t NumberBefore(const std::string& text, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("([0-9]+) " + key)))
        return -1;
    return std::stoll(m[1]);
}

class SdLayoutTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        MIRAVEL_REQUIRE_TOOLS("sfdisk", "fsck.fat", "fsck.exfat", "dump.exfat", "exfatlabel", "blkid", "mdir");
        std::random_device rd;
        m_dir = std::filesystem::temp_directory_path() / ("miravel-sd-" + std::to_string(rd()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    // The one partition as sfdisk reads it: start, size, type.
    void ReadPartition(const std::string& image, std::uint64_t* start, std::uint64_t* size, unsigned* type)
    {
        std::string out;
        ASSERT_EQ(Shell("sfdisk --dump " + image, &out), 0) << out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex("start= *([0-9]+), size= *([0-9]+), type=([0-9a-f]+)\n")))
            << out;
        EXPECT_EQ(out.find("bootable"), std::string::npos) << out;
        EXPECT_EQ(out.find(".img2"), std::string::npos) << "one partition only\n" << out;
        *start = std::stoull(m[1]);
        *size = std::stoull(m[2]);
        *type = static_cast<unsigned>(std::stoul(m[3], nullptr, 16));
    }

    // The partition cut out of the image into a file of its own (holes stay holes): its first
    // metaSectors, and holes behind them. Most volumes here keep their metadata in the first 140000
    // sectors (the biggest: an exFAT heap at 131072 sectors and its first three clusters of 512 KiB).
    std::string CutPartition(const std::string& image, std::uint64_t start, std::uint64_t size,
                             std::uint64_t metaSectors = 140000)
    {
        const std::string part = PathOf("partition.img");
        std::filesystem::remove(part);
        std::ofstream(part, std::ios::binary).close();
        std::filesystem::resize_file(part, size * 512);
        std::string out;
        EXPECT_EQ(Shell("dd if=" + image + " of=" + part + " bs=512 skip=" + std::to_string(start) + " count=" +
                            std::to_string(std::min(size, metaSectors)) +
                            " conv=notrunc,sparse status=none",
                        &out),
                  0)
            << out;
        return part;
    }

    // Formats a sparse image of c.qwSectors and checks what every tool sees against the table.
    void CheckCard(const Expected& c)
    {
        const std::string image = PathOf("card.img");
        {
            CFileDevice dev(image, c.qwSectors);
            ASSERT_EQ(dev.PrepareSdDisk(c.nAsked, "SDCARD", u"SDCARD"), 1);
        }
        std::uint64_t start = 0, size = 0;
        unsigned type = 0;
        ReadPartition(image, &start, &size, &type);
        EXPECT_EQ(type, c.uType);
        EXPECT_LE(start + size, c.qwSectors);
        // FAT32 on a 2 TiB card: two FATs of 256 MiB behind a 64 MiB unit.
        const bool bigFat32 = c.nFileSystem == 32 && c.qwSectors > 0x80000000ull;
        const std::string part = CutPartition(image, start, size, bigFat32 ? 1100000 : 140000);
        std::string out;
        std::uint64_t dataStart = 0;  // cluster 2, from the partition's start
        if (c.nFileSystem == SD_FS_EXFAT) {
            // Exit status 0 only: fsck.exfat prints "clean" for some faults and exits 4.
            EXPECT_EQ(Shell("fsck.exfat -n " + part, &out), 0) << out;
            ASSERT_EQ(Shell("dump.exfat " + part, &out), 0) << out;
            const std::int64_t fatOffset = NumberAfter(out, "FAT Offset(sector offset):");
            const std::int64_t heap = NumberAfter(out, "Cluster Heap Offset (sector offset):");
            EXPECT_EQ(NumberAfter(out, "Volume Length(sectors):"), static_cast<std::int64_t>(size)) << out;
            EXPECT_EQ(std::int64_t(512) << NumberAfter(out, "Sector per Cluster bits:"), c.dwClusterBytes) << out;
            EXPECT_EQ(NumberAfter(out, "Upcase table size:"), 5836) << out;
            // The FAT half a boundary unit in for every card the table gives exFAT.
            if (c.dwBoundaryUnit >= 48) {
                EXPECT_EQ(fatOffset, c.dwBoundaryUnit / 2) << out;
            }
            EXPECT_EQ(start, c.dwBoundaryUnit);
            // The whole card after the first unit.
            EXPECT_EQ(start + size, std::min<std::uint64_t>(c.qwSectors, 0xFFFFFFFFu));
            dataStart = static_cast<std::uint64_t>(heap);
            // PartitionOffset names the partition's start (boot sector offset 64).
            std::ifstream in(part, std::ios::binary);
            std::uint8_t field[8] = {};
            in.seekg(64);
            in.read(reinterpret_cast<char*>(field), 8);
            std::uint64_t partitionOffset = 0;
            for (int i = 7; i >= 0; --i)
                partitionOffset = partitionOffset << 8 | field[i];
            EXPECT_EQ(partitionOffset, start);
            EXPECT_EQ(Shell("blkid -p -o value -s TYPE " + part, &out), 0) << out;
            EXPECT_EQ(out, "exfat\n");
        } else {
            EXPECT_EQ(Shell("fsck.fat -n -v " + part, &out), 0) << out;
            EXPECT_NE(out.find("2 FATs, " + std::to_string(c.nFileSystem == 12 ? 12 : c.nFileSystem) + " bit entries"),
                      std::string::npos)
                << out;
            EXPECT_EQ(NumberBefore(out, "bytes per cluster"), c.dwClusterBytes) << out;
            EXPECT_EQ(NumberBefore(out, "hidden sectors"), static_cast<std::int64_t>(start)) << out;
            EXPECT_EQ(out.find("Free cluster summary"), std::string::npos) << out;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(out, m, std::regex("Data area starts at byte [0-9]+ \\(sector ([0-9]+)\\)")))
                << out;
            dataStart = std::stoull(m[1]);
            const std::int64_t clusters = NumberBefore(out, "data clusters");
            if (c.nFileSystem == 32) {
                EXPECT_EQ(start, c.dwBoundaryUnit);
                EXPECT_EQ(start + size, c.qwSectors);
            } else if (start + size != c.qwSectors) {
                // Only a card with more clusters than the type allows ends its volume early.
                EXPECT_EQ(clusters, c.nFileSystem == 12 ? 4080 : 65520) << out;
            }
            EXPECT_EQ(Shell("blkid -p -o value -s VERSION " + part, &out), 0) << out;
            EXPECT_EQ(out, "FAT" + std::to_string(c.nFileSystem) + "\n");
            EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + part + " ::", &out), 0) << out;
            EXPECT_NE(out.find("Volume in drive : is SDCARD"), std::string::npos) << out;
        }
        // Cluster 2 on a boundary unit of the card.
        EXPECT_EQ((start + dataStart) % c.dwBoundaryUnit, 0u) << "data at " << start + dataStart;
        std::filesystem::remove(image);
        std::filesystem::remove(part);
    }

    std::filesystem::path m_dir;
};

// Every row of the table at its upper edge and one sector past it, and the smallest card.
TEST_F(SdLayoutTools, EveryRowOfTheTableAtItsEdges)
{
    constexpr std::int32_t kAuto = SD_FS_AUTO;
    constexpr std::int32_t kExFat = SD_FS_EXFAT;
    const Expected cases[] = {
        {7560, kAuto, 12, 8192, 16, 0x01},
        {16384, kAuto, 12, 8192, 16, 0x01},
        {16385, kAuto, 12, 16384, 32, 0x01},
        {131072, kAuto, 12, 16384, 32, 0x01},  // more clusters than FAT12 takes: the volume stops at 4080
        {131073, kAuto, 16, 16384, 64, 0x06},
        {524288, kAuto, 16, 16384, 64, 0x06},
        {524289, kAuto, 16, 16384, 128, 0x06},
        {2097152, kAuto, 16, 16384, 128, 0x06},
        {2097153, kAuto, 16, 32768, 128, 0x06},
        {4194304, kAuto, 16, 32768, 128, 0x06},  // the volume stops at 65520 clusters
        // Just over 2 GiB the table's 32 KiB clusters would be too few for FAT32: 16 KiB.
        {4194305, kAuto, 32, 16384, 8192, 0x0B},
        {16450560, kAuto, 32, 32768, 8192, 0x0B},  // ends on the last CHS-addressable sector
        {16450561, kAuto, 32, 32768, 8192, 0x0C},
        {67108864, kAuto, 32, 32768, 8192, 0x0C},
        {67108865, kAuto, kExFat, 131072, 32768, 0x07},
        {268435456, kAuto, kExFat, 131072, 32768, 0x07},
        {268435457, kAuto, kExFat, 262144, 65536, 0x07},
        {1073741824, kAuto, kExFat, 262144, 65536, 0x07},
        {1073741825, kAuto, kExFat, 524288, 131072, 0x07},
        {0xFFFFFFFFull, kAuto, kExFat, 524288, 131072, 0x07},  // 2 TiB - 512 bytes, the last card with an MBR
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.qwSectors);
        CheckCard(c);
    }
}

// From 2 TiB on the whole card is exFAT with the last row's values, in a GUID partition table whose
// one basic-data partition starts on the 64 MiB unit and ends before the backup table.
TEST_F(SdLayoutTools, CardsOfTwoTiBAndMoreGetAGuidTable)
{
    MIRAVEL_REQUIRE_TOOLS("sgdisk");
    constexpr std::uint64_t kUnit = 131072;
    for (const std::uint64_t sectors : {1ull << 32, 3ull << 31, 1ull << 33}) {
        SCOPED_TRACE(sectors);
        const std::string image = PathOf("big.img");
        {
            CFileDevice dev(image, sectors);
            ASSERT_EQ(dev.PrepareSdDisk(SD_FS_AUTO, nullptr, u"BIG"), 1);
            ASSERT_EQ(dev.ClearStaleLayout(), 1);
        }
        std::string out;
        EXPECT_EQ(Shell("sgdisk -v " + image, &out), 0) << out;
        EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
        ASSERT_EQ(Shell("sfdisk --dump " + image, &out), 0) << out;
        EXPECT_NE(out.find("label: gpt\n"), std::string::npos) << out;
        EXPECT_NE(out.find("last-lba: " + std::to_string(sectors - 34) + "\n"), std::string::npos) << out;
        // It ends on the last whole MiB before the backup table.
        const std::uint64_t size = (sectors - 33) / 2048 * 2048 - kUnit;
        EXPECT_TRUE(std::regex_search(out, std::regex("start= *" + std::to_string(kUnit) + ", size= *" +
                                                      std::to_string(size) +
                                                      ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")))
            << out;
        EXPECT_EQ(out.find(".img2"), std::string::npos) << "one partition only\n" << out;
        EXPECT_EQ(Shell("blkid -p -o value -s PTTYPE " + image, &out), 0) << out;
        EXPECT_EQ(out, "gpt\n");
        // The protective MBR: one entry of type 0xEE from sector 1 over as much as 32 bits count.
        {
            std::ifstream in(image, std::ios::binary);
            std::uint8_t entry[16] = {};
            in.seekg(446);
            in.read(reinterpret_cast<char*>(entry), 16);
            EXPECT_EQ(entry[4], 0xEE);
            EXPECT_EQ(entry[8] | entry[9] << 8 | entry[10] << 16 | static_cast<std::uint32_t>(entry[11]) << 24, 1u);
            EXPECT_EQ(entry[12] & entry[13] & entry[14] & entry[15], 0xFF);
        }

        const std::string part = CutPartition(image, kUnit, size);
        EXPECT_EQ(Shell("fsck.exfat -n " + part, &out), 0) << out;
        ASSERT_EQ(Shell("dump.exfat " + part, &out), 0) << out;
        EXPECT_EQ(NumberAfter(out, "Volume Length(sectors):"), static_cast<std::int64_t>(size)) << out;
        EXPECT_EQ(NumberAfter(out, "Sector per Cluster bits:"), 10) << out;  // 512 KiB
        EXPECT_EQ(NumberAfter(out, "FAT Offset(sector offset):"), static_cast<std::int64_t>(kUnit / 2)) << out;
        const std::int64_t heap = NumberAfter(out, "Cluster Heap Offset (sector offset):");
        EXPECT_EQ((kUnit + static_cast<std::uint64_t>(heap)) % kUnit, 0u) << out;
        // Every cluster the partition has room for after the heap.
        EXPECT_EQ(NumberAfter(out, "Cluster Count:"), static_cast<std::int64_t>((size - heap) / 1024)) << out;
        EXPECT_EQ(Shell("blkid -p -o value -s TYPE " + part, &out), 0) << out;
        EXPECT_EQ(out, "exfat\n");
        std::filesystem::remove(image);
        std::filesystem::remove(part);
    }
}

// A write that fails anywhere in the layout of a 2 TiB card ends it there: PrepareSdDisk returns 0
// with the write's failure noted, and nothing more is written (swept over every write it makes).
TEST_F(SdLayoutTools, AFailedWriteOnABigCardStopsTheLayout)
{
    struct CFailingDevice : CFileDevice {
        using CFileDevice::CFileDevice;
        std::int32_t WriteSectors64(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer) override
        {
            ++nWrites;
            if (nWrites == nFailAt)
                return count / 2;  // a short transfer
            if (nFailAt != 0 && nWrites > nFailAt)
                bWroteAfter = true;
            return CFileDevice::WriteSectors64(lba, count, buffer);
        }
        int nFailAt = 0;
        int nWrites = 0;
        bool bWroteAfter = false;
    };
    const std::string image = PathOf("sweep.img");
    bool finished = false;
    for (int k = 1; k < 200 && !finished; ++k) {
        SCOPED_TRACE(k);
        CFailingDevice dev(image, 1ull << 32);
        dev.nFailAt = k;
        const std::int32_t result = dev.PrepareSdDisk(SD_FS_AUTO, nullptr, u"SWEEP");
        finished = dev.nWrites < k;
        if (finished) {
            EXPECT_EQ(result, 1);
            break;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(dev.nWrites, k);
        EXPECT_FALSE(dev.bWroteAfter);
        EXPECT_EQ(dev.LastFailure(), EngineFailure::WriteFailed);
    }
    EXPECT_TRUE(finished) << "the layout did not finish within the sweep";
}

// A card of 3 TiB that held a GUID table: its old partition, the old volume's boot regions and the
// old backup table at the card's end give way to the new ones.
TEST_F(SdLayoutTools, AnEarlierGuidTableLeavesNothingBehind)
{
    MIRAVEL_REQUIRE_TOOLS("sgdisk", "wipefs");
    const std::string image = PathOf("reused-big.img");
    const std::uint64_t sectors = 3ull << 31;
    std::string out;
    {
        CFileDevice dev(image, sectors);
    }
    ASSERT_EQ(Shell("sgdisk -o -n 1:2048:+1G -n 2:4096M:+1G " + image, &out), 0) << out;
    // An old exFAT boot region at the first partition, as its first sectors would show it.
    ASSERT_EQ(Shell("printf 'EXFAT   ' | dd of=" + image + " bs=1 seek=" + std::to_string(2048 * 512 + 3) +
                        " conv=notrunc status=none && printf 'EXFAT   ' | dd of=" + image + " bs=1 seek=" +
                        std::to_string(2060 * 512 + 3) + " conv=notrunc status=none",
                    &out),
              0)
        << out;
    {
        CFileDevice dev(image, 0, true);
        ASSERT_EQ(dev.PrepareSdDisk(SD_FS_AUTO, nullptr, nullptr), 1);
        ASSERT_EQ(dev.ClearStaleLayout(), 1);
    }
    EXPECT_EQ(Shell("sgdisk -v " + image, &out), 0) << out;
    EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
    ASSERT_EQ(Shell("sfdisk --dump " + image, &out), 0) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("start= *131072,"))) << out;
    EXPECT_EQ(out.find(".img2"), std::string::npos) << "one partition only\n" << out;
    ASSERT_EQ(Shell("wipefs -n " + image, &out), 0) << out;
    EXPECT_EQ(out.find("exfat"), std::string::npos) << out;
    std::ifstream in(image, std::ios::binary);
    for (const std::uint64_t sector : {2048ull, 2060ull}) {
        char bytes[8] = {};
        in.seekg(static_cast<std::streamoff>(sector * 512 + 3));
        in.read(bytes, 8);
        EXPECT_NE(std::string(bytes, 8), "EXFAT   ") << sector;
    }
}

// A file system other than the table's keeps the card's alignment and changes the cluster only where
// its own limits demand.
TEST_F(SdLayoutTools, AChosenFileSystemKeepsTheCardsAlignment)
{
    const Expected cases[] = {
        {33554432, SD_FS_EXFAT, SD_FS_EXFAT, 32768, 8192, 0x07},  // exFAT on 16 GiB
        {134217728, SD_FS_FAT32, 32, 32768, 32768, 0x0C},          // FAT32 on 64 GiB: 32 KiB at most
        {2097152, SD_FS_FAT32, 32, 8192, 128, 0x0B},               // FAT32 on 1 GiB: clusters halved to 8 KiB
        {16384, SD_FS_FAT16, 16, 1024, 16, 0x04},                  // FAT16 on 8 MiB: small clusters, type 0x04
        {16384, SD_FS_EXFAT, SD_FS_EXFAT, 8192, 16, 0x07},         // exFAT on 8 MiB: the FAT past both boot regions
        // FAT32 on 2 TiB - 512 bytes: a 64 MiB unit is more than BPB_RsvdSecCnt counts, so the FATs grow.
        {0xFFFFFFFFull, SD_FS_FAT32, 32, 32768, 131072, 0x0C},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(std::to_string(c.qwSectors) + " as " + std::to_string(c.nAsked));
        CheckCard(c);
    }
}

// What an earlier format left where other systems look is gone once the SD layout and the stale-layout
// wipe the format job runs after it are written: a whole-card exFAT (its backup boot region at sector
// 12), the classic layout's FAT32 at sector 63 (its backup boot sector at 69).
TEST_F(SdLayoutTools, EarlierFormatsLeaveNothingBehind)
{
    MIRAVEL_REQUIRE_TOOLS("mkfs.exfat", "wipefs");
    const std::string image = PathOf("reused.img");
    const auto signatureAt = [&](std::uint64_t sector, const char* text) {
        std::ifstream in(image, std::ios::binary);
        char bytes[8] = {};
        in.seekg(static_cast<std::streamoff>(sector * 512 + 3));
        in.read(bytes, 8);
        return std::string(bytes, 8) == text;
    };
    std::string out;
    {
        CFileDevice dev(image, 2097152);  // 1 GiB
    }
    ASSERT_EQ(Shell("mkfs.exfat " + image, &out), 0) << out;
    ASSERT_TRUE(signatureAt(12, "EXFAT   "));
    {
        CFileDevice dev(image, 0, true);
        ASSERT_EQ(dev.PrepareSdDisk(SD_FS_AUTO, "DATA", nullptr), 1);
        ASSERT_EQ(dev.ClearStaleLayout(), 1);
    }
    EXPECT_FALSE(signatureAt(12, "EXFAT   "));
    ASSERT_EQ(Shell("wipefs -n " + image, &out), 0) << out;
    EXPECT_EQ(out.find("exfat"), std::string::npos) << out;

    {
        CFileDevice dev(image, 0, true);
        ASSERT_EQ(dev.PrepareFat32Disk("OLD"), 1);
    }
    ASSERT_TRUE(signatureAt(69, "QUARVEN "));
    {
        CFileDevice dev(image, 0, true);
        ASSERT_EQ(dev.PrepareSdDisk(SD_FS_EXFAT, nullptr, u"NEW"), 1);
        ASSERT_EQ(dev.ClearStaleLayout(), 1);
    }
    EXPECT_FALSE(signatureAt(63, "QUARVEN "));
    EXPECT_FALSE(signatureAt(69, "QUARVEN "));
    EXPECT_NE(Shell("blkid -p -O 32256 " + image, &out), 0) << out;
    const std::string part = CutPartition(image, 128, 2097152 - 128);
    EXPECT_EQ(Shell("fsck.exfat -n " + part, &out), 0) << out;
}

// On a card whose partition starts on a unit of 32 MiB, of what lies before it the first 4 MiB and the
// first MiB of every place an earlier volume began go: the volumes an old MBR or GUID table named there,
// and one no table names at the 16 MiB unit where another SD format put it. Nothing of them is left
// where blkid or wipefs look: at the old volume's offset, or on the whole card (an old GUID table's
// backup at its end included).
TEST_F(SdLayoutTools, EarlierVolumesBeforeAWideUnitLeaveNothingBehind)
{
    MIRAVEL_REQUIRE_TOOLS("mkfs.fat", "sgdisk", "wipefs");
    constexpr std::uint64_t kSectors = 1ull << 30;  // 512 GiB: the partition at 65536
    const std::string image = PathOf("wide-unit.img");
    const std::string plantExFat = "printf 'EXFAT   ' | dd of=" + image + " bs=1 conv=notrunc status=none seek=";
    struct Signature {
        std::uint64_t sector;
        const char* text;  // at byte 3, where FAT and exFAT boot sectors name their maker or file system
    };
    const struct Old {
        const char* name;
        std::string make;
        std::vector<Signature> gone;
        std::uint64_t volume;  // where blkid found the old volume before
    } olds[] = {
        // A FAT32 volume of 1 GiB from sector 20480, as an MBR names it: its boot sector and its backup.
        {"mbr", "echo 'start=20480, size=2097152, type=c' | sfdisk -q " + image + " && mkfs.fat -F 32 --offset=20480 " +
                    image + " 1048576",
         {{20480, "mkfs.fat"}, {20486, "mkfs.fat"}},
         20480},
        // An exFAT volume at sector 40960 in a GUID table, whose backup lies at the card's end.
        {"gpt", "sgdisk -o -n 1:40960:+1G " + image + " && " + plantExFat + std::to_string(40960 * 512 + 3) +
                    " && " + plantExFat + std::to_string(40972 * 512 + 3),
         {{40960, "EXFAT   "}, {40972, "EXFAT   "}},
         0},
        // An exFAT volume at the 16 MiB unit without a table naming it.
        {"unnamed", plantExFat + std::to_string(32768 * 512 + 3) + " && " + plantExFat + std::to_string(32780 * 512 + 3),
         {{32768, "EXFAT   "}, {32780, "EXFAT   "}},
         0},
    };
    const auto textAt = [&](std::uint64_t sector) {
        std::ifstream in(image, std::ios::binary);
        char bytes[8] = {};
        in.seekg(static_cast<std::streamoff>(sector * 512 + 3));
        in.read(bytes, 8);
        return std::string(bytes, 8);
    };
    for (const Old& old : olds) {
        SCOPED_TRACE(old.name);
        std::filesystem::remove(image);
        {
            CFileDevice dev(image, kSectors);
        }
        std::string out;
        ASSERT_EQ(Shell(old.make + " 2>&1", &out), 0) << out;
        for (const Signature& s : old.gone)
            ASSERT_EQ(textAt(s.sector), s.text) << s.sector;
        if (old.volume != 0) {
            ASSERT_EQ(Shell("blkid -p -o value -s TYPE -O " + std::to_string(old.volume * 512) + " " + image, &out), 0);
        }
        {
            CFileDevice dev(image, 0, true);
            ASSERT_EQ(dev.PrepareSdDisk(SD_FS_AUTO, nullptr, u"NEW"), 1);
            ASSERT_EQ(dev.ClearStaleLayout(), 1);
        }
        for (const Signature& s : old.gone)
            EXPECT_NE(textAt(s.sector), s.text) << s.sector;
        for (const Signature& s : old.gone)
            EXPECT_NE(Shell("blkid -p -O " + std::to_string(s.sector * 512) + " " + image, &out), 0) << out;
        Shell("wipefs -n " + image + " | tail -n +2 | awk '{print $3}' | sort -u | tr '\\n' ' '", &out);
        EXPECT_EQ(out, "dos ");
        ASSERT_EQ(Shell("blkid -p -o value -s PTTYPE " + image, &out), 0) << out;
        EXPECT_EQ(out, "dos\n");
        ASSERT_EQ(Shell("blkid -p -o value -s TYPE -O " + std::to_string(65536ull * 512) + " " + image, &out), 0);
        EXPECT_EQ(out, "exfat\n");
    }
    std::filesystem::remove(image);
}

TEST_F(SdLayoutTools, LabelsAreStoredAsTyped)
{
    const std::string image = PathOf("label.img");
    const struct {
        const char16_t* typed;
        const char* stored;  // as exfatlabel prints it, in UTF-8
    } labels[] = {
        {u"照片2027", "照片2027"},
        {u"Holiday2027xyz", "Holiday2027"},  // 11 units at most
        {u"", ""},
    };
    for (const auto& l : labels) {
        SCOPED_TRACE(l.stored);
        {
            CFileDevice dev(image, 67108865);
            ASSERT_EQ(dev.PrepareSdDisk(SD_FS_AUTO, nullptr, l.typed), 1);
        }
        const std::string part = CutPartition(image, 32768, 67108865 - 32768);
        std::string out;
        EXPECT_EQ(Shell("fsck.exfat -n " + part, &out), 0) << out;
        ASSERT_EQ(Shell("exfatlabel " + part + " 2>&1", &out), 0) << out;
        if (*l.stored != '\0') {
            EXPECT_NE(out.find(std::string("label: ") + l.stored + "\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("label: "), std::string::npos) << out;
        }
        std::filesystem::remove(image);
    }
    // FAT keeps its 11 bytes; no label leaves "NO NAME" in the boot sector and no entry.
    for (const char* label : {"PHOTOS 2027", static_cast<const char*>(nullptr)}) {
        {
            CFileDevice dev(image, 4194305);
            ASSERT_EQ(dev.PrepareSdDisk(SD_FS_AUTO, label, nullptr), 1);
        }
        const std::string part = CutPartition(image, 8192, 4194305 - 8192);
        std::string out;
        EXPECT_EQ(Shell("fsck.fat -n " + part, &out), 0) << out;
        Shell("blkid -p -o value -s LABEL " + part, &out);
        EXPECT_EQ(out, label != nullptr ? std::string(label) + "\n" : "");
        ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + part + " ::", &out), 0) << out;
        EXPECT_NE(out.find(label != nullptr ? "Volume in drive : is PHOTOS 2027" : "Volume in drive : has no label"),
                  std::string::npos)
            << out;
        std::filesystem::remove(image);
    }
}

}  // namespace
