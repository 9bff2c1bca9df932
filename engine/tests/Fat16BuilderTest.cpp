// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the FAT16 drive preparation and volume builder: layout, boot sector fields, labels, failures.
#include <gtest/gtest.h>

#include <set>

#include "CMemoryDevice.h"
#include "TestSupport.h"
#include "engine/FatFields.h"
#include "engine/assets/BootCode.h"

namespace {

// Formats in-memory cards as FAT16 and checks the sectors left behind. Most cases run
// PrepareFat16Disk, which writes the partition table in sector 0 and then the volume at sector 63;
// one calls BuildFat16Volume on a hand-made table instead. Results are read straight from the
// image, while the transfer log shows which writes were made and in what order. Each test holds a
// fixed clock for its whole length, because the volume ID depends on the second.
const rt::LocalTime kNoon{2024, 6, 15, 12, 0, 0};

bool AllBytes(const std::uint8_t* p, std::size_t n, std::uint8_t v)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != v)
            return false;
    }
    return true;
}

TEST(Fat16Volume, LayoutTable)
{
    // Partitions end on a cylinder boundary and start one track in. For 65536 sectors and 255
    // heads a cylinder is 255 * 63 = 16065 sectors, four of them fit, and 4 * 16065 - 63 leaves n
    // = 64197.
    CFixedClock clock(1718452800, kNoon);
    const struct {
        std::uint32_t device; std::uint16_t heads; std::uint32_t n; std::uint8_t spc; std::uint16_t f;
        std::uint32_t fat1, fat2, root, cluster2; bool tot16;
    } rows[] = {
        {7560, 60, 7497, 1, 29, 64, 93, 122, 154, true},
        {8400, 64, 8001, 1, 31, 64, 95, 126, 158, true},
        {65536, 255, 64197, 4, 63, 64, 127, 190, 222, true},
        {1048576, 255, 1044162, 16, 255, 64, 319, 574, 606, false},
        {4194304, 255, 4192902, 64, 256, 64, 320, 576, 608, false},
        {4194305, 255, 4192902, 64, 256, 64, 320, 576, 608, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.device);
        // Filled with a pattern so that the data area can be seen to stay untouched.
        CMemoryDevice dev(r.device, 0xC7, 1024);
        ASSERT_EQ(dev.PrepareFat16Disk("TESTCARD", 0), 1);
        const std::uint8_t* bs = dev.Sector(63);
        // Only the low half of the 32-bit size is compared, hence the mask on r.n.
        EXPECT_EQ(LoadLe16(dev.Sector(0), 446 + 12 + 0), r.n & 0xFFFF);
        EXPECT_EQ(LoadLe16(bs, BPB_NumHeads), r.heads);
        EXPECT_EQ(bs[BPB_SecPerClus], r.spc);
        EXPECT_EQ(LoadLe16(bs, BPB_FATSz16), r.f);
        // A sector count that fits 16 bits goes into the short field and the long one stays 0;
        // larger counts do the reverse.
        EXPECT_EQ(LoadLe16(bs, BPB_TotSec16), r.tot16 ? r.n : 0u);
        EXPECT_EQ(LoadLe32(bs, BPB_TotSec32), r.tot16 ? 0u : r.n);
        EXPECT_EQ(r.fat1 + r.f, r.fat2);
        EXPECT_EQ(r.fat2 + r.f, r.root);
        EXPECT_EQ(r.root + 32, r.cluster2);
        // The room planned before anything is written is the room of the volume built.
        std::uint32_t clusterBytes = 0;
        // cluster2 - 63 is what the volume spends before its data: boot sector, two FATs and 32
        // root sectors. In the first row that is 91, so (7497 - 91) / 1 = 7406 clusters; a partial
        // cluster at the end is dropped by the division.
        EXPECT_EQ(CMediaFormatter::Fat16DiskClusters(r.device, &clusterBytes), (r.n - (r.cluster2 - 63)) / r.spc);
        EXPECT_EQ(clusterBytes, r.spc * 512u);
        for (std::uint32_t fat : {r.fat1, r.fat2}) {
            // The first two 16-bit entries are reserved: the media byte F8 filled up with ones,
            // then FFFF.
            EXPECT_EQ(Hex(dev.Sector(fat), 4), "F8 FF FF FF");
            EXPECT_TRUE(AllBytes(dev.Sector(fat) + 4, r.f * 512u - 4, 0));
        }
        EXPECT_TRUE(AllBytes(dev.Sector(r.root), 32 * 512, 0));
        EXPECT_TRUE(AllBytes(dev.Sector(r.cluster2), 512, 0xC7)) << "the data area is never written";
        EXPECT_TRUE(AllBytes(dev.Sector(1), 62 * 512, 0xC7)) << "the rest of the first track keeps its bytes";
        // Writes: sector 0 three times, then boot sector, FAT 1, FAT 2, root directory, once each.
        std::vector<std::pair<std::uint32_t, std::int32_t>> writes;
        // Only 1024 sectors are stored, but writes beyond them are still logged, so a stray write
        // into the data area of a big card would show up here.
        for (const Transfer& t : dev.Log())
            if (t.bWrite)
                writes.emplace_back(t.dwLba, t.nCount);
        const std::vector<std::pair<std::uint32_t, std::int32_t>> expected = {
            {0, 1}, {0, 1}, {0, 1}, {63, 1}, {r.fat1, r.f}, {r.fat2, r.f}, {r.root, 32}};
        EXPECT_EQ(writes, expected);
    }
}

TEST(Fat16Volume, BootSectorFields)
{
    CFixedClock clock(1718452800, kNoon);
    CMemoryDevice dev(65536);
    ASSERT_EQ(dev.PrepareFat16Disk("TESTCARD", 1), 1);
    const std::uint8_t* bs = dev.Sector(63);
    rt::srand(CFixedClock::VolumeSeed(1718452800, 0));
    const int volId = rt::rand();
    // Offsets 0 to 61 byte for byte: jump, OEM name, BPB, extended BPB.
    EXPECT_EQ(Hex(bs, 36), "EB 3C 90 51 55 41 52 56 45 4E 20 00 02 04 01 00 02 00 02 C5 FA F8 3F 00 3F 00 FF 00 "
                           "3F 00 00 00 00 00 00 00");
    EXPECT_EQ(Hex(bs + 36, 3), "80 00 29");
    EXPECT_EQ(LoadLe32(bs, BS_VolID), static_cast<std::uint32_t>(volId));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bs + BS_VolLab), 11), "TESTCARD   ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bs + BS_FilSysType), 8), "FAT16   ");
    EXPECT_EQ(std::memcmp(bs + 62, Fat16FreeDosBootCode.data(), 448), 0);
    EXPECT_EQ(Hex(bs + 510, 2), "55 AA");
    EXPECT_EQ(std::memcmp(dev.BootSector().data(), bs, 512), 0) << "m_BootSector holds what was written";

    // The DOS boot type differs only in the boot code.
    CMemoryDevice dos(65536);
    ASSERT_EQ(dos.PrepareFat16Disk("TESTCARD", 0), 1);
    EXPECT_EQ(std::memcmp(dos.Sector(63), bs, BS_VolID), 0);
    EXPECT_EQ(std::memcmp(dos.Sector(63) + BS_VolID + 4, bs + BS_VolID + 4, 62 - BS_VolID - 4), 0);
    EXPECT_EQ(std::memcmp(dos.Sector(63) + 62, Fat16DosBootCode.data(), 448), 0);
}

TEST(Fat16Volume, LabelField)
{
    CFixedClock clock(1718452800, kNoon);
    // The field takes 11 bytes as they are: longer labels are cut, shorter ones padded with
    // spaces, and neither case nor punctuation is changed.
    const struct { const char* label; const char* field; } cases[] = {
        {"Data", "Data       "}, {"ABCDEFGHIJKL", "ABCDEFGHIJK"}, {"", "           "}, {nullptr, "           "},
        {"NO NAME        ", "NO NAME    "}, {"a.b/c", "a.b/c      "},
    };
    for (const auto& c : cases) {
        CMemoryDevice dev(8400);
        ASSERT_EQ(dev.PrepareFat16Disk(c.label, 0), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(dev.Sector(63) + BS_VolLab), 11), c.field);
    }
}

TEST(Fat16Volume, HeadsFollowTheDeviceSize)
{
    CFixedClock clock(1718452800, kNoon);
    // Pairs on either side of the two size limits, where the geometry goes from 60 to 64 heads and
    // from 64 to 255. Heads count from 0, so the end head is one less than the number of heads.
    const struct { std::uint32_t sectors; std::uint8_t endHead; } cases[] = {
        {8399, 59}, {8400, 63}, {16064, 63}, {16065, 254},
    };
    for (const auto& c : cases) {
        CMemoryDevice dev(c.sectors);
        ASSERT_EQ(dev.PrepareFat16Disk("X", 0), 1) << c.sectors;
        EXPECT_EQ(dev.Sector(0)[446 + PTE_EndHead], c.endHead) << c.sectors;
        EXPECT_EQ(LoadLe16(dev.Sector(63), BPB_NumHeads), c.endHead + 1) << c.sectors;
    }
}

TEST(Fat16Volume, SmallDevicesAreRefused)
{
    CFixedClock clock(1718452800, kNoon);
    // 3780 to 7559 sectors: a one-cylinder partition of 3717 sectors, which the cluster table
    // refuses after the MBR has been written.
    for (std::uint32_t sectors : {3780u, 7559u}) {
        CMemoryDevice dev(sectors, 0xEE);
        EXPECT_EQ(dev.PrepareFat16Disk("X", 0), 0);
        EXPECT_EQ(LoadLe32(dev.Sector(0), 446 + PTE_SizeLba), 3717u);
        // All three writes go to sector 0; the volume's first sector still has its fill.
        EXPECT_EQ(dev.Writes(), 3);
        EXPECT_TRUE(AllBytes(dev.Sector(63), 512, 0xEE));
        // Starts nonzero so that the 0 expected below must have been stored by the call.
        std::uint32_t clusterBytes = 1;
        EXPECT_EQ(CMediaFormatter::Fat16DiskClusters(sectors, &clusterBytes), 0u);
        EXPECT_EQ(clusterBytes, 0u);
    }
    // Below one cylinder no partition is described at all; the table is cleared, nothing else.
    CMemoryDevice tiny(3779, 0xEE);
    EXPECT_EQ(tiny.PrepareFat16Disk("X", 0), 0);
    EXPECT_EQ(tiny.Writes(), 1);
    EXPECT_TRUE(AllBytes(tiny.Sector(0) + 446, 64, 0));

    CMemoryDevice none(16);
    // With a reported size of 0 the card must not even be read, which the empty log proves.
    none.ReportSectorCount(0);
    EXPECT_EQ(none.PrepareFat16Disk("X", 0), 0);
    EXPECT_TRUE(none.Log().empty());
    EXPECT_EQ(none.PrepareFat16Disk("X", 2), 0) << "an unknown boot type";
}

TEST(Fat16Volume, PartitionEntryDecidesTheVolume)
{
    CFixedClock clock(1718452800, kNoon);
    CMemoryDevice dev(20000, 0x99);
    // Entry 1 of a hand-made table: 4084 sectors refused, 4085 built with one sector per cluster.
    StoreLe32(dev.Sector(0), 446 + 16 + PTE_StartLba, 100);
    // The limit is on the entry's sector count, and a refusal has to come before the first write.
    // The rest of sector 0 is 0x99 filler, so the build relies on neither a type byte nor a 55 AA
    // signature.
    StoreLe32(dev.Sector(0), 446 + 16 + PTE_SizeLba, 4084);
    EXPECT_EQ(dev.BuildFat16Volume("X", 63, 64, 1, 0), 0);
    EXPECT_EQ(dev.Writes(), 0);
    StoreLe32(dev.Sector(0), 446 + 16 + PTE_SizeLba, 4085);
    EXPECT_EQ(dev.BuildFat16Volume("X", 63, 64, 1, 0), 1);
    EXPECT_EQ(dev.Sector(100)[BPB_SecPerClus], 1);
    EXPECT_EQ(LoadLe32(dev.Sector(100), BPB_HiddSec), 100u);
    // A volume starting at sector 0 would overwrite the table.
    StoreLe32(dev.Sector(0), 446 + 32 + PTE_StartLba, 0);
    StoreLe32(dev.Sector(0), 446 + 32 + PTE_SizeLba, 8000);
    // Drops the writes of the successful build, so that the count below covers the refused one
    // alone.
    dev.ClearLog();
    EXPECT_EQ(dev.BuildFat16Volume("X", 63, 64, 2, 0), 0);
    EXPECT_EQ(dev.Writes(), 0);
}

TEST(Fat16Volume, NoTwoVolumesOfARunShareAnId)
{
    // Many cards in one second, as one command formats a row of drive letters: each its own serial.
    CFixedClock clock(1718452800, kNoon);
    std::set<std::uint32_t> ids;
    constexpr int kCards = 200;
    for (int i = 0; i < kCards; ++i) {
        CMemoryDevice dev(8400);
        ASSERT_EQ(dev.PrepareFat16Disk("X", i % 2), 1);
        const std::uint32_t id = LoadLe32(dev.Sector(63), BS_VolID);
        EXPECT_LT(id, 32768u);
        EXPECT_TRUE(ids.insert(id).second) << "card " << i << " repeats serial " << id;
    }
    // A second run in the same second starts elsewhere (its own identifier) and meets none of them.
    rt::StartVolumeRun();
    rt::Calls().pfnRandomId = [] { return CFixedClock::kRandomId + 1000; };
    CMemoryDevice other(8400);
    ASSERT_EQ(other.PrepareFat16Disk("X", 0), 1);
    EXPECT_EQ(ids.count(LoadLe32(other.Sector(63), BS_VolID)), 0u);
}

TEST(Runtime, VolumeSeedsOfOneSecondNeverDrawOneNumber)
{
    // Seeds that differ in bits 16 to 30 draw different first numbers, for every such difference:
    // the property the run's numbering rests on (the check of all 32767 differences is cheap).
    for (const unsigned int time : {0u, 1718452800u, 0xFFFFFFFFu}) {
        rt::srand(time);
        const int first = rt::rand();
        for (unsigned int k = 1; k < 32768; ++k) {
            rt::srand(time + (k << 16));
            ASSERT_NE(rt::rand(), first) << "time " << time << ", k " << k;
        }
    }
}

}  // namespace
