// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of volume location, cluster runs, 8.3 entries and the copying of files and labels into the root directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "CMemoryDevice.h"
#include "TestSupport.h"
#include "engine/FatFields.h"

namespace {

// Follows files and labels on their way into the root directory of a volume held in memory. The
// engine finds the volume through sector 0, picks free clusters from the FAT, writes the data, and
// only then updates the FATs and the directory. The tests check the resulting sectors and the
// transfer log, not just the return value. Refused operations must leave zero writes behind, and
// in several tests the whole image is compared as well. The fixture supplies a freshly formatted
// FAT16 card with an empty log; tests on other layouts build their own device.
const rt::LocalTime kAfternoon{2024, 6, 15, 13, 45, 31};

// Owns a directory that is removed with all its content when the object ends, so paths from File
// are good only as long as the TempDir lives.
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        // The random suffix keeps test processes that run side by side from sharing, and deleting,
        // one directory.
        m_path = std::filesystem::temp_directory_path() / ("miravel-engine-" + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string File(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        const std::filesystem::path p = m_path / name;
        // The unnamed stream is flushed and closed at the end of this statement, so the engine
        // finds the whole file. An existing file of the same name is replaced.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p.string();
    }
    std::string Path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

// The same seed gives the same bytes on every platform, because the output of mt19937 is fixed by
// the standard.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed)
{
    std::vector<std::uint8_t> v(n);
    std::mt19937 gen(seed);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(gen());
    return v;
}

// A FAT16 card of 65536 sectors: partition at 63, 4 sectors (2048 bytes) per cluster, F = 63,
// FAT 1 at 64, FAT 2 at 127, root directory at 190, cluster 2 at 222.
constexpr std::uint32_t kFat1 = 64, kFat2 = 127, kRoot = 190, kCluster2 = 222;

class PlacementTest : public ::testing::Test {
protected:
    // Clearing the log drops the transfers of the format itself, so Writes() and DataWrites()
    // cover only what the test does next.
    void SetUp() override { ASSERT_EQ(m_dev.PrepareFat16Disk("NO NAME", 0), 1); m_dev.ClearLog(); }
    // Each entry takes 2 bytes, and k may reach beyond the first sector because the FAT is
    // contiguous in the image: entry 16010 is at byte 32020, in the last of the 63 sectors.
    std::uint16_t Fat(std::uint32_t fatStart, std::uint32_t k) { return LoadLe16(m_dev.Sector(fatStart), k * 2); }
    // The 11 bytes have no terminating zero, hence the explicit length.
    std::string Name(int slot) { return std::string(reinterpret_cast<const char*>(m_dev.Sector(kRoot) + slot * 32), 11); }
    const std::uint8_t* Slot(int slot) { return m_dev.Sector(kRoot) + slot * 32; }
    // Keeps only writes from cluster 2 on, which leaves out the FATs and the root directory lying
    // below it.
    std::vector<Transfer> DataWrites()
    {
        std::vector<Transfer> w;
        for (const Transfer& t : m_dev.Log())
            if (t.bWrite && t.dwLba >= kCluster2)
                w.push_back(t);
        return w;
    }

    CFixedClock m_clock{1718459131, kAfternoon};
    // The device starts out filled with 0xC7 rather than zeros, so sectors nobody wrote do not
    // pass for cleared ones.
    CMemoryDevice m_dev{65536, 0xC7};
    TempDir m_tmp;
};

TEST_F(PlacementTest, RunsAndChainsBySize)
{
    // Sizes on both sides of two limits. 2049 bytes need a second cluster, so 8 sectors are
    // written. 65536 bytes are 32 clusters, or 128 sectors, and go out in one transfer; one byte
    // more adds a second transfer of 4 sectors. The last cluster is the cluster count plus 1,
    // since numbering starts at 2.
    const struct { std::size_t size; std::vector<std::pair<std::uint32_t, std::int32_t>> writes; std::uint32_t lastCluster; } cases[] = {
        {2048, {{kCluster2, 4}}, 2},
        {2049, {{kCluster2, 8}}, 3},
        {65536, {{kCluster2, 128}}, 33},
        {65537, {{kCluster2, 128}, {kCluster2 + 128, 4}}, 34},
    };
    for (const auto& c : cases) {
        // Formats again, so every case begins with free clusters from 2 on and an empty log.
        SetUp();
        SCOPED_TRACE(c.size);
        const auto bytes = Pattern(c.size, static_cast<std::uint32_t>(c.size));
        const std::string path = m_tmp.File("FILE.BIN", bytes);
        ASSERT_EQ(m_dev.CopyFileToRoot(0, path.c_str(), 0x20), 1);
        std::vector<std::pair<std::uint32_t, std::int32_t>> writes;
        for (const Transfer& t : DataWrites())
            writes.emplace_back(t.dwLba, t.nCount);
        EXPECT_EQ(writes, c.writes);
        for (std::uint32_t fat : {kFat1, kFat2}) {
            // Each entry names the next cluster, and the last one holds 0xFFFF. The entry behind
            // it must still be 0, which shows that no cluster too many was taken. For a single
            // cluster this loop does not run.
            for (std::uint32_t k = 2; k < c.lastCluster; ++k)
                ASSERT_EQ(Fat(fat, k), k + 1) << k;
            EXPECT_EQ(Fat(fat, c.lastCluster), 0xFFFF);
            EXPECT_EQ(Fat(fat, c.lastCluster + 1), 0);
        }
        EXPECT_EQ(std::memcmp(m_dev.Sector(kCluster2), bytes.data(), c.size), 0);
        // Clusters 2 to lastCluster are lastCluster - 1 clusters. For 65537 bytes that is 33 *
        // 2048 = 67584, so 2047 bytes of tail must be zero.
        const std::size_t clusterEnd = (c.lastCluster - 1) * 2048;
        EXPECT_TRUE(std::all_of(m_dev.Sector(kCluster2) + c.size, m_dev.Sector(kCluster2) + clusterEnd,
                                [](std::uint8_t b) { return b == 0; }))
            << "the last cluster's tail is zero";
        EXPECT_EQ(Name(0), "FILE    BIN");
        EXPECT_EQ(LoadLe16(Slot(0), DIR_FstClusLO), 2);
        EXPECT_EQ(LoadLe32(Slot(0), DIR_FileSize), c.size);
        EXPECT_EQ(Slot(0)[DIR_Attr], 0x20);
    }
}

TEST_F(PlacementTest, UsedClusterSplitsTheRunAndFilesFollowEachOther)
{
    // Cluster 4 marked bad in both FATs.
    StoreLe16(m_dev.Sector(kFat1), 8, 0xFFF7);
    // Entry 4 is at byte 8 of the FAT. The mark goes into both copies so that they agree.
    StoreLe16(m_dev.Sector(kFat2), 8, 0xFFF7);
    const std::string a = m_tmp.File("a.bin", Pattern(8192, 1));
    ASSERT_EQ(m_dev.CopyFileToRoot(0, a.c_str(), 0x07), 1);
    // 8192 bytes need four clusters: 2, 3, 5 and 6. The chain steps from 3 to 5, and the mark in
    // entry 4 survives.
    EXPECT_EQ(Fat(kFat1, 2), 3);
    EXPECT_EQ(Fat(kFat1, 3), 5);
    EXPECT_EQ(Fat(kFat1, 4), 0xFFF7);
    EXPECT_EQ(Fat(kFat1, 5), 6);
    EXPECT_EQ(Fat(kFat1, 6), 0xFFFF);
    // A second file takes the next free clusters and the next slot.
    const std::string b = m_tmp.File("b.txt", Pattern(100, 2));
    ASSERT_EQ(m_dev.CopyFileToRoot(0, b.c_str(), 0x07), 1);
    EXPECT_EQ(Fat(kFat2, 7), 0xFFFF);
    EXPECT_EQ(LoadLe16(Slot(1), DIR_FstClusLO), 7);
    EXPECT_EQ(Name(1), "B       TXT");
    EXPECT_EQ(Slot(1)[DIR_NTRes], 0x18);
}

TEST_F(PlacementTest, EmptyFileGetsAnEntryOnly)
{
    const std::string path = m_tmp.File("EMPTY", {});
    // The range from FAT 1 up to the root directory covers both FATs, so one comparison shows that
    // neither changed.
    const std::vector<std::uint8_t> fatsBefore(m_dev.Sector(kFat1), m_dev.Sector(kRoot));
    ASSERT_EQ(m_dev.CopyFileToRoot(0, path.c_str(), 0x07), 1);
    EXPECT_EQ(Name(0), "EMPTY      ");
    // An empty file owns no cluster, and its entry says so with first cluster 0.
    EXPECT_EQ(LoadLe16(Slot(0), DIR_FstClusLO), 0);
    EXPECT_EQ(LoadLe32(Slot(0), DIR_FileSize), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(m_dev.Sector(kFat1), m_dev.Sector(kRoot)), fatsBefore);
}

TEST_F(PlacementTest, RefusedCopiesWriteNothing)
{
    const std::vector<std::uint8_t> before = m_dev.Image();
    // Larger than the free space: (64197 - 159) / 4 = 16009 clusters of 2048 bytes.
    const std::uint32_t freeBytes = 16009 * 2048;
    std::ofstream(m_tmp.Path() + "/BIG").close();
    // Resizing gives the file its length without 32 MB of test data being written by hand. One
    // byte over the free space needs 16010 clusters where only 16009 exist.
    std::filesystem::resize_file(m_tmp.Path() + "/BIG", freeBytes + 1);
    EXPECT_EQ(m_dev.CopyFileToRoot(0, (m_tmp.Path() + "/BIG").c_str(), 0x07), 0);
    EXPECT_EQ(m_dev.CopyFileToRoot(0, (m_tmp.Path() + "/missing").c_str(), 0x07), 0);
    EXPECT_EQ(m_dev.CopyFileToRoot(0, m_tmp.Path().c_str(), 0x07), 0) << "a directory is no file";
    EXPECT_EQ(m_dev.CopyFileToRoot(0, nullptr, 0x07), 0);
    EXPECT_EQ(m_dev.CopyFileToRoot(1, m_tmp.File("X", {1}).c_str(), 0x07), 0) << "entry 1 is empty";
    EXPECT_EQ(m_dev.Writes(), 0);
    EXPECT_TRUE(m_dev.Image() == before);

    // Exactly the free space fits: the last valid cluster is CountOfClusters + 1 = 16010.
    ASSERT_EQ(m_dev.CopyFileToRoot(0, (m_tmp.Path() + "/BIG").c_str(), 0x07), 0);
    std::filesystem::resize_file(m_tmp.Path() + "/BIG", freeBytes);
    ASSERT_EQ(m_dev.CopyFileToRoot(0, (m_tmp.Path() + "/BIG").c_str(), 0x07), 1);
    EXPECT_EQ(Fat(kFat1, 16010), 0xFFFF);
}

TEST_F(PlacementTest, ClustersBeyondTheVolumeAreNeverGivenOut)
{
    std::uint32_t start = 0;
    // AllocateClusterRuns receives just a FAT buffer, its length in sectors and a byte count.
    // Cluster size and volume limits have to come from the device, so the volume is located first.
    ASSERT_EQ(m_dev.LocateVolume(0, &start), 1);
    EXPECT_EQ(start, 63u);
    // The FAT has 63 * 256 = 16128 entries but only clusters 2 to 16010 exist.
    std::vector<std::uint8_t> fat(63 * 512, 0);
    // Entries 16011 to 16127 stay 0 and look free. A search that trusted the FAT length alone
    // would hand out 16011, so the call below must return null.
    for (std::uint32_t k = 0; k <= 16010; ++k)
        StoreLe16(fat.data(), k * 2, 0xFFFF);
    EXPECT_EQ(m_dev.AllocateClusterRuns(fat.data(), 63, 1), nullptr);
    StoreLe16(fat.data(), 16010 * 2, 0);
    // The caller owns the returned list and releases it with FreeClusterRuns.
    ClusterRun* runs = m_dev.AllocateClusterRuns(fat.data(), 63, 2048);
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs->dwFirstCluster, 16010u);
    // Sectors in a run count from the start of the volume: 159, not the 222 at which cluster 2
    // lies on the device.
    EXPECT_EQ(runs->dwFirstSector, 159u + (16010u - 2u) * 4u);
    EXPECT_EQ(runs->dwClusterCount, 1u);
    FreeClusterRuns(runs);
    EXPECT_EQ(m_dev.AllocateClusterRuns(nullptr, 63, 10), nullptr);
}

TEST_F(PlacementTest, FullRootDirectory)
{
    // 512 slots of 32 bytes fill all 32 root sectors. A first byte other than 0 or 0xE5 is enough
    // to mark a slot as used.
    for (int i = 0; i < 512; ++i)
        m_dev.Sector(kRoot)[i * 32] = 'F';
    const std::vector<std::uint8_t> before = m_dev.Image();
    // A label or an empty file: refused before anything is written.
    EXPECT_EQ(m_dev.WriteVolumeLabel("CARD"), 0);
    EXPECT_EQ(m_dev.CopyFileToRoot(0, m_tmp.File("E", {}).c_str(), 0x07), 0);
    EXPECT_TRUE(m_dev.Image() == before);
    // A file with data: its clusters are written, but neither FAT nor the root directory changes.
    EXPECT_EQ(m_dev.CopyFileToRoot(0, m_tmp.File("D", Pattern(3000, 3)).c_str(), 0x07), 0);
    // Compares all sectors below cluster 2, that is sector 0, the boot sector, both FATs and the
    // root directory. Data already written to clusters stays unreachable, because no FAT entry or
    // directory slot refers to it.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kCluster2 * 512, m_dev.Image().begin()));
    // A deleted slot ahead of the used ones is taken.
    m_dev.Sector(kRoot)[5 * 32] = 0xE5;
    ASSERT_EQ(m_dev.WriteVolumeLabel("CARD"), 1);
    EXPECT_EQ(Name(5), "CARD       ");
}

TEST_F(PlacementTest, LabelsThroughBothPaths)
{
    // CopyFileToRoot keeps only what follows the last separator, even for a label, so this one
    // becomes B. WriteVolumeLabel takes the same text whole.
    ASSERT_EQ(m_dev.CopyFileToRoot(0, "A/B", 0x08), 1);
    ASSERT_EQ(m_dev.WriteVolumeLabel("A/B"), 1);
    // The text ends at its first zero byte, so only "data" may reach the entry; the rest of the
    // field is padded with blanks.
    ASSERT_EQ(m_dev.CopyFileToRoot(0, "data\0\0\0\0\0\0\0    ", 0x08), 1);
    EXPECT_EQ(Name(0), "B          ");
    EXPECT_EQ(Name(1), "A/B        ");
    EXPECT_EQ(Name(2), "DATA       ");
    EXPECT_EQ(Slot(2)[DIR_NTRes], 0x18);
    EXPECT_EQ(Slot(2)[DIR_Attr], 0x08);
    EXPECT_EQ(LoadLe32(Slot(2), DIR_FileSize), 0u);
    EXPECT_EQ(m_dev.WriteVolumeLabel(nullptr), 0);
}

TEST(DirectoryEntry, ShortNames)
{
    CFixedClock clock(0, kAfternoon);
    // A file name is split at its first dot, so x.y.z becomes X and Y.Z; the parts are cut to 8
    // and 3 characters and padded with blanks. With attribute 0x08 the text is a label: dots stay,
    // and the first 11 characters are taken as they come. Only ASCII letters are raised, so 0xC4
    // is stored unchanged.
    const struct { const char* name; std::uint8_t attr; const char* shortName; std::uint8_t ntRes; } cases[] = {
        {"KERNEL.SYS", 0x07, "KERNEL  SYS", 0x00},
        {"command.com", 0x07, "COMMAND COM", 0x18},
        {"README", 0x07, "README     ", 0x10},
        {"x.y.z", 0x07, "X       Y.Z", 0x18},
        {".abc", 0x07, "        ABC", 0x18},
        {"longfilename.text", 0x07, "LONGFILETEX", 0x18},
        {"Mixed.Ext", 0x20, "MIXED   EXT", 0x00},
        {"12345678.123", 0x20, "12345678123", 0x18},
        {"\xE5" "abc", 0x20, "\x05" "ABC       ", 0x18},
        {"\xC4rger.txt", 0x20, "\xC4RGER   TXT", 0x18},
        {"MYCARDLABEL", 0x08, "MYCARDLABEL", 0x00},
        {"data", 0x08, "DATA       ", 0x18},
        {"my.card.lab", 0x08, "MY.CARD.LAB", 0x18},
        {"ABCDEFGHijkl", 0x08, "ABCDEFGHIJK", 0x10},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> dir(4 * 32, 0);
        ASSERT_EQ(CMediaFormatter::AddDirectoryEntry(dir.data(), 4, c.name, c.attr, 0x1234, 0xDEADBEEF), 1) << c.name;
        // A leading 0xE5 has to be stored as 0x05, because 0xE5 in the first byte marks a deleted
        // slot and the file would vanish.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(dir.data()), 11), c.shortName) << c.name;
        // Bit 0x08 is set when the first eight characters hold no capital letter, bit 0x10 when
        // the last three hold none. An empty part counts as having none: README gives 0x10 and
        // .abc gives 0x18.
        EXPECT_EQ(dir[DIR_NTRes], c.ntRes) << c.name;
        EXPECT_EQ(dir[DIR_Attr], c.attr);
    }
}

TEST(DirectoryEntry, TimeDateAndFields)
{
    CFixedClock clock(0, kAfternoon);
    // The 0xAB filling makes any byte of the new entry that is not written show up in the
    // comparison. It also makes slot 2 count as used, so slot 1 is the only free one.
    std::vector<std::uint8_t> dir(3 * 32, 0xAB);
    dir[0] = 'X';  // in use
    dir[32] = 0x00;
    ASSERT_EQ(CMediaFormatter::AddDirectoryEntry(dir.data(), 3, "k.sys", 0x07, 0x1234, 0x01020304), 1);
    const std::uint8_t* e = dir.data() + 32;
    // The time word is 13 * 2048 + 45 * 32 + 15 = 0x6DAF, since seconds are kept in steps of two
    // and 31 becomes 15. The date word is (2024 - 1980) * 512 + 6 * 32 + 15 = 0x58CF. Both are
    // stored low byte first, as are the cluster 0x1234 and the size.
    EXPECT_EQ(Hex(e + 11, 21), "07 18 00 AF 6D CF 58 CF 58 00 00 AF 6D CF 58 34 12 04 03 02 01");
    EXPECT_EQ(dir[64], 0xAB) << "the next slot is left alone";

    // A clock outside what the date word holds is kept inside it.
    CFixedClock early(0, rt::LocalTime{1970, 1, 1, 0, 0, 0});
    std::vector<std::uint8_t> d2(32, 0);
    ASSERT_EQ(CMediaFormatter::AddDirectoryEntry(d2.data(), 1, "A", 0x20, 0, 0), 1);
    // 33 is 0 * 512 + 1 * 32 + 1, the first of January 1980 and the earliest date the word can
    // hold.
    EXPECT_EQ(LoadLe16(d2.data(), DIR_WrtDate), 33);

    // Failures: nothing to write into, no name, no slot, a name of nothing but blanks.
    std::vector<std::uint8_t> full(2 * 32, 'Q');
    EXPECT_EQ(CMediaFormatter::AddDirectoryEntry(full.data(), 2, "A", 0x20, 0, 0), 0);
    EXPECT_EQ(CMediaFormatter::AddDirectoryEntry(nullptr, 2, "A", 0x20, 0, 0), 0);
    EXPECT_EQ(CMediaFormatter::AddDirectoryEntry(d2.data(), 0, "A", 0x20, 0, 0), 0);
    std::vector<std::uint8_t> d3(32, 0);
    EXPECT_EQ(CMediaFormatter::AddDirectoryEntry(d3.data(), 1, nullptr, 0x20, 0, 0), 0);
    EXPECT_EQ(CMediaFormatter::AddDirectoryEntry(d3.data(), 1, "", 0x20, 0, 0), 0);
    EXPECT_EQ(CMediaFormatter::AddDirectoryEntry(d3.data(), 1, "", 0x08, 0, 0), 0);
    // The refused names must leave the slot's first byte at 0, so that it still reads as free.
    EXPECT_EQ(d3[0], 0);
}

TEST(BaseNameTest, Separators)
{
    EXPECT_STREQ(BaseName("C:\\FreeDOS\\KERNEL.SYS"), "KERNEL.SYS");
    EXPECT_STREQ(BaseName("/opt/freedos/sys.com"), "sys.com");
    // Both kinds of separator count in one path, and the one furthest right decides.
    EXPECT_STREQ(BaseName("a\\b/c"), "c");
    EXPECT_STREQ(BaseName("plain"), "plain");
    // A trailing separator gives an empty string; null is returned only for null.
    EXPECT_STREQ(BaseName("dir/"), "");
    EXPECT_EQ(BaseName(nullptr), nullptr);
}

TEST(LocateVolume, DeviceWithoutPartitionTable)
{
    CFixedClock clock(1718459131, kAfternoon);
    CMemoryDevice card(65536);
    ASSERT_EQ(card.PrepareFat16Disk("X", 0), 1);
    // The partition alone, as a device whose sector 0 is the boot sector.
    CMemoryDevice vol(64197);
    // Copies the partition from sector 63 of the card, so its boot sector becomes sector 0 of the
    // new device.
    std::memcpy(vol.Image().data(), card.Image().data() + 63 * 512, vol.Image().size());
    std::uint32_t start = 99;
    // With a boot sector in sector 0 there is no partition table to look into, so entry 3 is
    // accepted and the volume starts at 0. The preset 99 proves that the result was stored.
    ASSERT_EQ(vol.LocateVolume(3, &start), 1);
    EXPECT_EQ(start, 0u);
    TempDir tmp;
    ASSERT_EQ(vol.CopyFileToRoot(0, tmp.File("KERNEL.SYS", Pattern(5000, 9)).c_str(), 0x07), 1);
    // Everything lies 63 sectors lower than on the card: FAT 1 at sector 1 and the root directory
    // at 1 + 2 * 63 = 127. Byte 4 is the entry of cluster 2, which points to 3 because 5000 bytes
    // need three clusters.
    EXPECT_EQ(LoadLe16(vol.Sector(1), 4), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vol.Sector(127)), 11), "KERNEL  SYS");
}

TEST(LocateVolume, RefusesWhatItCannotServe)
{
    CFixedClock clock(1718459131, kAfternoon);
    CMemoryDevice card(8400);
    ASSERT_EQ(card.PrepareFat16Disk("X", 0), 1);
    const std::vector<std::uint8_t> good = card.Image();
    std::array<std::uint8_t, 512> marker;
    marker.fill(0x3D);
    struct Case { const char* what; std::uint32_t sector; std::size_t offset; std::vector<std::uint8_t> bytes; };
    // Each case damages one field of a good card. A start of 4096 plus the volume's 8001 sectors
    // gives 12097, past the 8400 of the device. With the start 0xFFFFFFFF the same sum would wrap
    // to 8000 in 32 bits and look as if it fitted, so the check must not rely on a wrapped sum.
    const Case cases[] = {
        {"MBR without signature", 0, 510, {0x55, 0x00}},
        {"FAT32 partition type", 0, 446 + 4, {0x0C}},
        {"unknown partition type", 0, 446 + 4, {0x83}},
        {"boot sector without signature", 63, 511, {0x00}},
        {"boot sector without jump", 63, 0, {0x00}},
        {"BPB_BytsPerSec 0", 63, BPB_BytsPerSec, {0, 0}},
        {"BPB_BytsPerSec 4096", 63, BPB_BytsPerSec, {0, 0x10}},
        {"BPB_SecPerClus 0", 63, BPB_SecPerClus, {0}},
        {"BPB_SecPerClus 3", 63, BPB_SecPerClus, {3}},
        {"BPB_RsvdSecCnt 0", 63, BPB_RsvdSecCnt, {0, 0}},
        {"BPB_NumFATs 1", 63, BPB_NumFATs, {1}},
        {"BPB_RootEntCnt 16", 63, BPB_RootEntCnt, {16, 0}},
        {"BPB_FATSz16 0", 63, BPB_FATSz16, {0, 0}},
        {"FAT larger than the device", 63, BPB_FATSz16, {0xFF, 0xFF}},
        {"total count beyond the device", 63, BPB_TotSec16, {0xFF, 0xFF}},
        {"total count 0", 63, BPB_TotSec16, {0, 0}},
        {"volume past the device end", 0, 446 + 8, {0x00, 0x10, 0x00, 0x00}},
        {"start beyond the device", 0, 446 + 8, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"too few clusters for FAT16", 63, BPB_SecPerClus, {64}},
    };
    for (const Case& c : cases) {
        CMemoryDevice dev(8400);
        dev.Image() = good;
        std::memcpy(dev.Sector(c.sector) + c.offset, c.bytes.data(), c.bytes.size());
        // Clears the 32-bit total so that the oversized 16-bit one is the only count left to
        // judge.
        if (c.sector == 63 && c.offset == BPB_TotSec16 && c.bytes[0] == 0xFF)
            StoreLe32(dev.Sector(63), BPB_TotSec32, 0);
        // A filling that no boot sector has, so a refused volume that still got loaded into the
        // record would be noticed.
        dev.MutableBootSector() = marker;
        std::uint32_t start = 77;
        EXPECT_EQ(dev.LocateVolume(0, &start), 0) << c.what;
        // The caller's variable is written only on success.
        EXPECT_EQ(start, 77u) << c.what;
        EXPECT_TRUE(dev.BootSector() == marker) << c.what << ": m_BootSector keeps what it held";
        // A label needs no host file, so the refusal can only come from the volume.
        EXPECT_EQ(dev.CopyFileToRoot(0, "LABEL", 0x08), 0) << c.what;
        EXPECT_EQ(dev.WriteVolumeLabel("LABEL"), 0) << c.what;
        EXPECT_EQ(dev.Writes(), 0) << c.what;
    }
}

TEST(Fat32Placement, FilesRefusedAfterSectorZeroLabelGoesIntoTheRootCluster)
{
    CFixedClock clock(1718459131, kAfternoon);
    CMemoryDevice dev(140000);
    ASSERT_EQ(dev.PrepareFat32Disk("NO NAME    "), 1);
    dev.ClearLog();
    TempDir tmp;
    EXPECT_EQ(dev.CopyFileToRoot(0, tmp.File("KERNEL.SYS", {1, 2, 3}).c_str(), 0x07), 0);
    // The one logged transfer is the read of sector 0: a file is turned down on the partition
    // entry alone, before the boot sector of the volume is read.
    ASSERT_EQ(dev.Log().size(), 1u);
    EXPECT_EQ(dev.Log()[0].dwLba, 0u);
    EXPECT_FALSE(dev.Log()[0].bWrite);

    // Partition of 128457 sectors at 63, S = 1, F = 996: the root cluster is sector 63 + 32 + 1992.
    ASSERT_EQ(dev.CopyFileToRoot(0, "Card", 0x08), 1);
    const std::uint8_t* root = dev.Sector(63 + 32 + 1992);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(root), 11), "CARD       ");
    EXPECT_EQ(root[DIR_Attr], 0x08);
    EXPECT_EQ(dev.Log().back().dwLba, 63u + 32 + 1992);
    EXPECT_TRUE(dev.Log().back().bWrite);
    EXPECT_EQ(dev.Writes(), 1) << "only the root cluster is written";
}

TEST(Fat32Placement, RefusesHostileFat32BootSectors)
{
    CFixedClock clock(1718459131, kAfternoon);
    // Only 2200 of the 140000 sectors are backed by memory. That is enough, because the root
    // cluster at sector 2087 lies inside them.
    CMemoryDevice good(140000, 0, 2200);
    ASSERT_EQ(good.PrepareFat32Disk("X"), 1);
    // The huge FAT size tests the arithmetic: 32 + 2 * 0x7FFFFFFF wraps to 30 in 32 bits and would
    // put the data area near the start of the volume.
    const struct { const char* what; std::size_t offset; std::vector<std::uint8_t> bytes; } cases[] = {
        {"BPB_BytsPerSec 0", BPB_BytsPerSec, {0, 0}},
        {"BPB_SecPerClus 0", BPB_SecPerClus, {0}},
        {"BPB_NumFATs 0", BPB_NumFATs, {0}},
        {"BPB_FATSz32 huge", BPB_FATSz32, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"BPB_RootClus 0", BPB_RootClus, {0, 0, 0, 0}},
        {"BPB_RootClus beyond the volume", BPB_RootClus, {0xFF, 0xFF, 0xFF, 0x0F}},
        {"BPB_TotSec32 beyond the device", BPB_TotSec32, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        CMemoryDevice dev(140000, 0, 2200);
        dev.Image() = good.Image();
        std::memcpy(dev.Sector(63) + c.offset, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(dev.CopyFileToRoot(0, "LABEL", 0x08), 0) << c.what;
        EXPECT_EQ(dev.Writes(), 0) << c.what;
    }
}

TEST_F(PlacementTest, FileReadFailureWritesNoEntry)
{
    // Every read delivers 0 bytes although the file holds 100. Such a short read counts as a
    // failure, and since data is read before it is written, the device sees no write at all.
    const rt::CRuntimeCallOverride read(&rt::RuntimeCalls::pfnReadFile,
                                        [](void*, void*, std::size_t) -> std::size_t { return 0; });
    const std::vector<std::uint8_t> before = m_dev.Image();
    EXPECT_EQ(m_dev.CopyFileToRoot(0, m_tmp.File("K.SYS", Pattern(100, 4)).c_str(), 0x07), 0);
    EXPECT_EQ(m_dev.Writes(), 0);
    EXPECT_TRUE(m_dev.Image() == before);
}

}  // namespace
