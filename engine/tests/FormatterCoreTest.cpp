// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the cluster-size tables, the FAT-size formula, the geometry operations, the runtime generator and guards.
#include <gtest/gtest.h>

#include "CMemoryDevice.h"
#include "TestSupport.h"
#include "engine/FatFields.h"
#include "engine/Runtime.h"

namespace {

// Compares the formatter's pure calculations with fixed numbers, then the geometry that a device
// derives from its boot-sector record, and last the random generator and the guards of the runtime
// call table. Table lookups and ComputeFatSize are called without a device and depend on their
// arguments alone. The geometry queries read the record afresh, so an edit through
// MutableBootSector shows in the next call.
TEST(ClusterTables, Fat16RowsDecideBySize)
{
    // Row limits are inclusive: 8400 sectors still give 1 sector per cluster, 8401 give 2. A
    // result of 0 means that FAT16 does not fit, which happens at both ends, up to 4084 and from
    // 4194305 on.
    const struct { std::uint32_t sectors; std::uint8_t secPerClus; } cases[] = {
        {0, 0}, {4084, 0}, {4085, 1}, {8400, 1}, {8401, 2}, {32680, 2}, {32681, 4}, {262144, 4}, {262145, 8},
        {1048576, 16}, {1048577, 32}, {4194304, 64}, {4194305, 0}, {0xFFFFFFFF, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMediaFormatter::LookupSecPerClus(CMediaFormatter::Fat16ClusterTable, 9, c.sectors), c.secPerClus)
            << c.sectors;
}

TEST(ClusterTables, Fat32RowsDecideBySize)
{
    // Here only the small end is refused; whatever exceeds 67108864 sectors gets 64 sectors per
    // cluster, up to the largest 32-bit count.
    const struct { std::uint32_t sectors; std::uint8_t secPerClus; } cases[] = {
        {66600, 0}, {66601, 1}, {532480, 1}, {532481, 8}, {16777216, 8}, {16777217, 16},
        {33554433, 32}, {67108864, 32}, {67108865, 64}, {0xFFFFFFFF, 64},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMediaFormatter::LookupSecPerClus(CMediaFormatter::Fat32ClusterTable, 6, c.sectors), c.secPerClus)
            << c.sectors;
}

TEST(ClusterTables, RowsAreFiveBytesLittleEndian)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(CMediaFormatter::Fat16ClusterTable);
    // Row 1 (8400 -> 1) starts at byte 5: D0 20 00 00 01.
    EXPECT_EQ(Hex(bytes + 5, 5), "D0 20 00 00 01");
    // Six rows of five bytes. With the usual padding to a multiple of four a row would take 8
    // bytes and the table 48.
    EXPECT_EQ(sizeof(CMediaFormatter::Fat32ClusterTable), 30u);
}

TEST(ComputeFatSize, WorkedValues)
{
    // First row: 8001 sectors less 1 reserved and 32 root sectors leave 7968; divided by 256 * 1 +
    // 2 = 258 and rounded up this is 31. For FAT32, 2088387 - 32 = 2088355, divided by (256 * 8 +
    // 2) / 2 = 1025 and rounded up, is 2038.
    const struct { std::uint32_t n; std::uint8_t spc; std::uint8_t type; std::uint32_t fatSz; } cases[] = {
        {8001, 1, 16, 31}, {1044162, 16, 16, 255}, {4192902, 64, 16, 256}, {7497, 1, 16, 29}, {64197, 4, 16, 63},
        {2088387, 8, 32, 2038}, {31101777, 16, 32, 15179},
    };
    for (const auto& c : cases) {
        // Presets that no case expects, so a result left unwritten can be told from one stored as
        // 0.
        std::uint16_t fat16 = 0xAAAA;
        std::uint32_t fat32 = 0xBBBBBBBB;
        if (c.type == 32) {
            CMediaFormatter::ComputeFatSize(c.n, 0, 512, 32, c.spc, 2, 32, &fat16, &fat32);
            EXPECT_EQ(fat32, c.fatSz) << c.n;
            EXPECT_EQ(fat16, 0) << "FAT32 stores 0 through a given FATSz16 pointer";
        } else {
            CMediaFormatter::ComputeFatSize(c.n, 512, 512, 1, c.spc, 2, 16, &fat16, &fat32);
            EXPECT_EQ(fat16, c.fatSz) << c.n;
            EXPECT_EQ(fat32, 0xBBBBBBBBu) << "FAT16 leaves the FATSz32 result unwritten";
        }
    }
    // Null pointers are never written through; a zero divisor gives no FAT instead of a crash.
    CMediaFormatter::ComputeFatSize(8001, 512, 512, 1, 1, 2, 16, nullptr, nullptr);
    CMediaFormatter::ComputeFatSize(8001, 512, 512, 1, 1, 2, 32, nullptr, nullptr);
    std::uint16_t fat16 = 1;
    // Sector size, cluster size and FAT count are all 0 here; the preset 1 must be replaced by 0,
    // not left standing.
    CMediaFormatter::ComputeFatSize(8001, 512, 0, 1, 0, 0, 16, &fat16, nullptr);
    EXPECT_EQ(fat16, 0);
}

TEST(Geometry, FromBootSectorRecord)
{
    CMemoryDevice dev(16);
    auto& bs = dev.MutableBootSector();
    bs.fill(0);
    StoreLe16(bs.data(), BPB_BytsPerSec, 512);
    bs[BPB_SecPerClus] = 4;
    StoreLe16(bs.data(), BPB_RsvdSecCnt, 1);
    bs[BPB_NumFATs] = 2;
    StoreLe16(bs.data(), BPB_RootEntCnt, 512);
    StoreLe16(bs.data(), BPB_FATSz16, 63);
    EXPECT_EQ(dev.RootDirSectors(), 32u);
    // 1 reserved sector + 2 * 63 FAT sectors + 32 root sectors = 159, counted from the start of
    // the volume. Clusters are numbered from 2, so cluster 10 lies 8 * 4 sectors further on, at
    // 191.
    EXPECT_EQ(dev.FirstDataSector(), 159u);
    EXPECT_EQ(dev.ClusterToSector(2, 159), 159u);
    EXPECT_EQ(dev.ClusterToSector(3, 159), 163u);
    EXPECT_EQ(dev.ClusterToSector(10, 159), 191u);
    EXPECT_EQ(dev.BytesPerCluster(), 2048u);

    StoreLe16(bs.data(), BPB_RootEntCnt, 0);
    EXPECT_EQ(dev.RootDirSectors(), 0u);
    // A record without a sector size: no division by zero, no root directory.
    StoreLe16(bs.data(), BPB_RootEntCnt, 512);
    StoreLe16(bs.data(), BPB_BytsPerSec, 0);
    EXPECT_EQ(dev.RootDirSectors(), 0u);
    EXPECT_EQ(dev.BytesPerCluster(), 0u);
}

TEST(Runtime, GeneratorMatchesTheDesignRuntime)
{
    // The first values of the runtime library the design targets after srand(1).
    rt::srand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int e : expected)
        EXPECT_EQ(rt::rand(), e);
    rt::srand(0x7FFFFFFF);
    for (int i = 0; i < 1000; ++i) {
        const int v = rt::rand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
}

// An entry replaced for a scope comes back as it was, inside a whole-table guard too, whose end puts
// back what the entry guard could not see.
TEST(RuntimeGuards, PutBackWhatTheyFound)
{
    const auto defaultId = rt::DefaultCalls().pfnRandomId;
    ASSERT_EQ(rt::Calls().pfnRandomId, defaultId);
    {
        const rt::CRuntimeCallOverride id(&rt::RuntimeCalls::pfnRandomId, [] { return std::uint32_t{7}; });
        EXPECT_EQ(rt::Calls().pfnRandomId(), 7u);
        EXPECT_EQ(id.Previous(), defaultId);
        {
            const rt::CRuntimeOverride table;
            // Declared after the table guard and therefore destroyed first: it puts back 7, then
            // the table guard restores the whole table, including the time entry.
            const rt::CRuntimeCallOverride inner(&rt::RuntimeCalls::pfnRandomId, [] { return std::uint32_t{8}; });
            // Assigned without an entry guard, so only the table guard can undo it.
            rt::Calls().pfnTime = [] { return std::int64_t{5}; };
            EXPECT_EQ(rt::Calls().pfnRandomId(), 8u);
        }
        EXPECT_EQ(rt::Calls().pfnRandomId(), 7u);
        EXPECT_EQ(rt::Calls().pfnTime, rt::DefaultCalls().pfnTime);
    }
    EXPECT_EQ(rt::Calls().pfnRandomId, defaultId);
}

}  // namespace
