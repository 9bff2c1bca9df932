// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the FAT32 drive preparation and volume builder: the worked example, boot area, FSInfo, untouched sectors.
#include <gtest/gtest.h>

#include <algorithm>

#include "CMemoryDevice.h"
#include "TestSupport.h"
#include "engine/FatFields.h"
#include "engine/assets/BootCode.h"

namespace {

// Checks FAT32 preparation sector by sector: where writes go, what they hold, and which sectors
// keep the device's fill byte. The 31116288-sector card runs on CSparseDevice, which stores its
// first sectors and records each write, so the FATs are judged from that record and the boot area
// from the image. Smaller cards use CMemoryDevice to check the size limit, the label field and the
// serial's range. The fixed clock must exist before a build, because the serial comes from a seed
// made from the time.
const rt::LocalTime kNoon{2024, 6, 15, 12, 0, 0};

// A device whose sectors beyond `backed` are not stored: reads give zeros, writes are logged and
// checked for their place only. Big FAT32 layouts can be checked without gigabytes of memory.
class CSparseDevice : public CMediaFormatter {
public:
    CSparseDevice(std::int32_t sectors, std::uint32_t backed) : m_nSectors(sectors), m_image(std::size_t(backed) * 512, 0xC7) {}
    std::int32_t GetSectorCount() override { return m_nSectors; }
    std::int32_t ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer) override
    {
        for (std::int32_t i = 0; i < count; ++i) {
            const std::size_t at = std::size_t(lba + i) * 512;
            // A sector is stored if it lies wholly inside the image: with 200 backed, sector 199
            // is copied and sector 200 reads as zeros.
            if (at + 512 <= m_image.size())
                std::memcpy(buffer + i * 512, m_image.data() + at, 512);
            else
                std::memset(buffer + i * 512, 0, 512);
        }
        return count;
    }
    std::int32_t WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer) override
    {
        // m_writes, m_heads and m_tailsZero get one element per write, so one index names the same
        // write in all three.
        m_writes.push_back({true, lba, count});
        m_heads.emplace_back(buffer, buffer + 512);
        // Starts at byte 12, past the three 4-byte entries that open a FAT, and covers the whole
        // transfer, even sectors the image does not store.
        m_tailsZero.push_back(std::all_of(buffer + 12, buffer + std::size_t(count) * 512, [](std::uint8_t b) { return b == 0; }));
        for (std::int32_t i = 0; i < count; ++i) {
            const std::size_t at = std::size_t(lba + i) * 512;
            if (at + 512 <= m_image.size())
                std::memcpy(m_image.data() + at, buffer + i * 512, 512);
        }
        return count;
    }
    std::int32_t m_nSectors;
    std::vector<std::uint8_t> m_image;
    std::vector<Transfer> m_writes;
    std::vector<std::vector<std::uint8_t>> m_heads;
    std::vector<bool> m_tailsZero;
    // No bounds check: lba must be below the backed count.
    std::uint8_t* Sector(std::uint32_t lba) { return m_image.data() + std::size_t(lba) * 512; }
};

TEST(Fat32Volume, WorkedExampleToTheSector)
{
    CFixedClock clock(1718452800, kNoon);
    CSparseDevice dev(31116288, 200);
    ASSERT_EQ(dev.PrepareFat32Disk("NO NAME        "), 1);
    // 255 heads of 63 sectors make a cylinder of 16065; 1936 whole ones fit, so the size is 1936 *
    // 16065 - 63 = 31101777, or 01DA9351 in hex. The last cylinder, 1935, does not fit the field's
    // 10 bits and is stored as 1935 - 1024 = 911.
    EXPECT_EQ(Hex(dev.Sector(0) + 446, 16), "80 01 01 00 0C FE FF 8F 3F 00 00 00 51 93 DA 01");
    // The partition starts at 63 and has 32 reserved sectors, so FAT 1 is at 95, FAT 2 at 95 +
    // 15179 = 15274 and the root cluster at 15274 + 15179 = 30453.
    const std::vector<std::pair<std::uint32_t, std::int32_t>> expected = {
        {0, 1}, {0, 1}, {0, 1}, {63, 1}, {64, 1}, {65, 1}, {69, 1}, {70, 1}, {71, 1}, {75, 1},
        {95, 15179}, {15274, 15179}, {30453, 16}};
    std::vector<std::pair<std::uint32_t, std::int32_t>> writes;
    for (const Transfer& t : dev.m_writes)
        writes.emplace_back(t.dwLba, t.nCount);
    EXPECT_EQ(writes, expected);
    // Both FATs: entries 0, 1, 2 and zeros after; the root cluster all zero.
    for (std::size_t i : {10u, 11u}) {
        EXPECT_EQ(Hex(dev.m_heads[i].data(), 12), "F8 FF FF 0F FF FF FF 0F FF FF FF 0F");
        EXPECT_TRUE(dev.m_tailsZero[i]);
    }
    EXPECT_TRUE(std::all_of(dev.m_heads[12].begin(), dev.m_heads[12].end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(dev.m_tailsZero[12]);

    const std::uint8_t* bs = dev.Sector(63);
    // Seeding as the build does and drawing once gives the serial the build must have used.
    rt::srand(CFixedClock::VolumeSeed(1718452800, 0));
    const std::uint32_t volId = static_cast<std::uint32_t>(rt::rand());
    std::uint8_t volIdBytes[4];
    StoreLe32(volIdBytes, 0, volId);
    // 71 bytes, up to the end of the serial; the 19 after them are the label's 11 and the file
    // system type's 8, compared as text below.
    EXPECT_EQ(Hex(bs, 90 - 19),
              "EB 58 90 51 55 41 52 56 45 4E 20 00 02 10 20 00 02 00 00 00 00 F8 00 00 3F 00 FF 00 3F 00 00 00 "
              "51 93 DA 01 4B 3B 00 00 00 00 00 00 02 00 00 00 01 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "80 00 29 " + Hex(volIdBytes, 4));
    EXPECT_EQ(LoadLe32(bs, BS32_VolID), volId);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bs + BS32_VolLab), 19), "NO NAME    FAT32   ");
    EXPECT_EQ(std::memcmp(bs + 90, Fat32BootCode.data(), 420), 0);
    EXPECT_EQ(Hex(bs + 510, 2), "55 AA");
    EXPECT_EQ(std::memcmp(dev.Sector(69), bs, 512), 0);

    // FSInfo at 1 and 7, byte for byte.
    for (std::uint32_t s : {64u, 70u}) {
        const std::uint8_t* fsi = dev.Sector(s);
        EXPECT_EQ(Hex(fsi, 4), "52 52 61 41");
        // A free count of FFFFFFFF means unknown, and the search for a free cluster is to start at
        // 2.
        EXPECT_EQ(Hex(fsi + 484, 28), "72 72 41 61 FF FF FF FF 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 55 AA");
        EXPECT_TRUE(std::all_of(fsi + 4, fsi + 484, [](std::uint8_t b) { return b == 0; }));
    }
    for (std::uint32_t s : {65u, 71u}) {
        EXPECT_TRUE(std::all_of(dev.Sector(s), dev.Sector(s) + 510, [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(Hex(dev.Sector(s) + 510, 2), "55 AA");
    }
    EXPECT_EQ(std::memcmp(dev.Sector(75), Fat32BootContinuation.data(), 512), 0);
    // Relative sectors 3-5, 9-11 and 13-31 keep the device's bytes.
    for (std::uint32_t rel : {3u, 4u, 5u, 9u, 10u, 11u, 13u, 20u, 31u}) {
        EXPECT_TRUE(std::all_of(dev.Sector(63 + rel), dev.Sector(63 + rel) + 512, [](std::uint8_t b) { return b == 0xC7; }))
            << rel;
    }
}

TEST(Fat32Volume, SmallPartitionsAreRefusedBeforeTheirFirstWrite)
{
    CFixedClock clock(1718452800, kNoon);
    // 66600 sectors or fewer in the partition: the MBR is written, nothing inside the partition.
    for (std::int32_t sectors : {10000, 16064, 66663, 66600 + 63 + 16065}) {
        // The partition is cut to whole cylinders less 63 sectors: 66663 gives 4 * 16065 - 63 =
        // 64197 and is refused, 82728 gives 5 * 16065 - 63 = 80262 and is built.
        CMemoryDevice dev(static_cast<std::uint32_t>(sectors), 0xC7);
        const int r = dev.PrepareFat32Disk("X");
        const std::uint32_t n = LoadLe32(dev.Sector(0), 446 + PTE_SizeLba);
        EXPECT_EQ(r, n > 66600 ? 1 : 0) << sectors;
        if (r == 0) {
            EXPECT_EQ(dev.Writes(), 3) << sectors;
            EXPECT_EQ(dev.Sector(63)[0], 0xC7);
        } else {
            // N = 80262, S = 1, F = 622: the root cluster at 63 + 32 + 1244 is zeroed, the cluster
            // after it keeps the device's bytes.
            EXPECT_TRUE(std::all_of(dev.Sector(1339), dev.Sector(1340), [](std::uint8_t b) { return b == 0; }));
            EXPECT_TRUE(std::all_of(dev.Sector(1340), dev.Sector(1341), [](std::uint8_t b) { return b == 0xC7; }));
            // Three for the MBR, seven for the boot area, then FAT 1, FAT 2 and the root cluster.
            EXPECT_EQ(dev.Writes(), 3 + 7 + 3);
        }
        if (sectors < 16065) {
            EXPECT_EQ(dev.Sector(0)[446 + PTE_EndHead], 63) << "64 heads below one 255-head cylinder";
        }
    }
    CMemoryDevice dev(1000);
    // A negative count must be refused before the first transfer, so the log lacks even a read.
    dev.ReportSectorCount(-5);
    EXPECT_EQ(dev.PrepareFat32Disk("X"), 0);
    EXPECT_TRUE(dev.Log().empty());
    // An empty entry is refused by the table.
    CMemoryDevice empty(100);
    EXPECT_EQ(empty.BuildFat32Volume("X", 63, 255, 2), 0);
    EXPECT_EQ(empty.Writes(), 0);
}

TEST(Fat32Volume, LabelAndBootSectorRecord)
{
    CFixedClock clock(1718452800, kNoon);
    const struct { const char* label; const char* field; } cases[] = {
        {"DaTa", "DaTa       "}, {"", "           "}, {"ABCDEFGHIJKLMNO", "ABCDEFGHIJK"}, {"NO NAME        ", "NO NAME    "},
    };
    for (const auto& c : cases) {
        CMemoryDevice dev(140000);
        // A marker the build must not touch: a boot sector copied here would put EB in byte 0. The
        // FAT16 builder, by contrast, does leave its boot sector in this member.
        dev.MutableBootSector().fill(0x42);
        ASSERT_EQ(dev.PrepareFat32Disk(c.label), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(dev.Sector(63) + BS32_VolLab), 11), c.field);
        EXPECT_EQ(dev.BootSector()[0], 0x42) << "m_BootSector is left alone";
        EXPECT_EQ(LoadLe16(dev.Sector(63), BPB_TotSec16), 0);
        EXPECT_LT(LoadLe32(dev.Sector(63), BS32_VolID), 32768u);
    }
}

}  // namespace
