// SPDX-License-Identifier: GPL-3.0-or-later
// The SD layout without tools: what it refuses, and the geometry limits no image checker here reaches.
#include <gtest/gtest.h>

#include "CMemoryDevice.h"
#include "engine/LittleEndian.h"
#include "engine/SdLayout.h"

namespace {

// A file system that cannot hold the card is refused before anything is written.
TEST(SdLayout, AFileSystemThatCannotHoldTheCardWritesNothing)
{
    const struct {
        std::uint32_t dwSectors;
        std::int32_t nFileSystem;
    } refused[] = {
        {16777216, SD_FS_FAT16},  // 8 GiB
        {4194305, SD_FS_FAT16},   // one sector past 2 GiB
        {131073, SD_FS_FAT12},    // one sector past 64 MiB
        {65536, SD_FS_FAT32},     // 32 MiB: too few clusters even of one sector
        {2000, SD_FS_EXFAT},      // less than exFAT's 1 MiB after the first unit
        {3000, SD_FS_FAT16},      // fewer than 4085 clusters of one sector
        {0, SD_FS_AUTO},          // no size (the device could not tell it)
        {67108864, 99},           // no such file system
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::to_string(r.dwSectors) + " as " + std::to_string(r.nFileSystem));
        CMemoryDevice dev(r.dwSectors, 0x6B, 64);
        dev.ReportSectorCount(static_cast<std::int32_t>(r.dwSectors));
        SdLayout layout;
        EXPECT_EQ(PlanSdLayout(r.dwSectors, r.nFileSystem, &layout), 0);
        EXPECT_EQ(dev.PrepareSdDisk(r.nFileSystem, "CARD", u"CARD"), 0);
        EXPECT_EQ(dev.Writes(), 0);
    }
}

// Past 2^32 - 1 sectors the card gets a GUID table and exFAT's whole range, up to where its 32-bit
// cluster count ends at 512 KiB clusters; FAT32, whose sector counts are 32 bits, is refused there.
TEST(SdLayout, CardsPastTwoTiBUpToExFatsLastCluster)
{
    const struct {
        std::uint64_t qwSectors;
        std::int32_t nFileSystem;
        bool bPlanned;
        bool bGuidTable;
    } cases[] = {
        {0xFFFFFFFFull, SD_FS_AUTO, true, false},   // the last card an MBR entry describes
        {0x100000000ull, SD_FS_AUTO, true, true},   // 2 TiB
        {SD_LAYOUT_MAX_SECTORS, SD_FS_EXFAT, true, true},
        {SD_LAYOUT_MAX_SECTORS + 1, SD_FS_AUTO, false, false},
        {0xFFFFFFFFull, SD_FS_FAT32, true, false},
        {0x100000000ull, SD_FS_FAT32, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.qwSectors) + " as " + std::to_string(c.nFileSystem));
        SdLayout l;
        ASSERT_EQ(PlanSdLayout(c.qwSectors, c.nFileSystem, &l), c.bPlanned ? 1 : 0);
        EXPECT_EQ(SdCardPastFileSystem(c.qwSectors, c.nFileSystem), !c.bPlanned);
        if (!c.bPlanned)
            continue;
        EXPECT_EQ(l.bGuidTable, c.bGuidTable);
        EXPECT_EQ(l.bPartitionType, c.bGuidTable ? 0xEE : l.nFileSystem == SD_FS_EXFAT ? 0x07 : 0x0C);
        if (!c.bGuidTable)
            continue;
        EXPECT_EQ(l.nFileSystem, SD_FS_EXFAT);
        EXPECT_EQ(l.dwSectorsPerCluster, 1024u);
        EXPECT_EQ(l.dwPartitionStart, 131072u);
        // Room for the backup table at the end, and clusters within exFAT's count.
        EXPECT_LE(l.dwPartitionStart + l.qwPartitionSectors, c.qwSectors - 33);
        EXPECT_LE(l.dwClusterCount, 0xFFFFFFF5u);
        EXPECT_GE(std::uint64_t{l.dwClusterCount} * 1024 + l.dwDataOffset + 2048, l.qwPartitionSectors);
    }
}

// A device of 32-bit addresses refuses a transfer past them instead of letting the address wrap
// (sector 2^32 would land on sector 0, the partition table).
TEST(SdLayout, ThirtyTwoBitDevicesRefuseAddressesPastThem)
{
    CMemoryDevice dev(4096, 0x6B, 64);
    std::uint8_t sector[512] = {};
    EXPECT_EQ(dev.WriteSectors64(0x100000000ull, 1, sector), 0);
    EXPECT_EQ(dev.WriteSectors64(0xFFFFFFFFull, 2, sector), 0);
    EXPECT_EQ(dev.ReadSectors64(0x100000000ull, 1, sector), 0);
    EXPECT_EQ(dev.Writes(), 0);
    EXPECT_EQ(dev.WriteSectors64(5, 1, sector), 1);
    EXPECT_EQ(dev.Writes(), 1);
}

// Where the table's values meet the fields' widths: the reserved-sector count's 16 bits and FAT16's
// partition type by size.
TEST(SdLayout, FieldLimitsHoldAtEveryBoundaryUnit)
{
    for (const SdCapacityRow& row : kSdCapacityTable) {
        for (std::int32_t fs : {SD_FS_FAT32, SD_FS_EXFAT}) {
            SCOPED_TRACE(std::to_string(row.dwMaxSectors) + " as " + std::to_string(fs));
            SdLayout l;
            if (PlanSdLayout(row.dwMaxSectors, fs, &l) != 1) {
                EXPECT_TRUE(fs == SD_FS_FAT32 && row.dwMaxSectors < 65536 * 2) << "refused";
                continue;
            }
            EXPECT_EQ(l.dwPartitionStart, row.dwBoundaryUnit);
            EXPECT_EQ((std::uint64_t(l.dwPartitionStart) + l.dwDataOffset) % row.dwBoundaryUnit, 0u);
            // Both FATs have 32-bit entries.
            EXPECT_GE(std::uint64_t(l.dwFatSectors) * 512, (std::uint64_t(l.dwClusterCount) + 2) * 4);
            EXPECT_GE(l.dwDataOffset, l.dwReservedSectors + (fs == SD_FS_FAT32 ? 2 : 1) * l.dwFatSectors);
            if (fs == SD_FS_FAT32) {
                EXPECT_LE(l.dwReservedSectors, 0xFFFFu);
            }
        }
    }
}

// The partition entry: the start and end in CHS as far as cylinder 1023, the largest address past it.
TEST(SdLayout, PartitionEntryAddressesTheVolume)
{
    CMemoryDevice small(16384, 0, 16384);
    ASSERT_EQ(small.PrepareSdDisk(SD_FS_AUTO, nullptr, nullptr), 1);
    const std::uint8_t* e = small.Sector(0) + 446;
    // 8 MiB: 2 heads, 32 sectors a track; the partition at sector 9 is C0 H0 S10, its end sector
    // 16383 is C255 H1 S32.
    EXPECT_EQ(e[0], 0x00);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(e[2], 10);
    EXPECT_EQ(e[3], 0);
    EXPECT_EQ(e[4], 0x01);
    EXPECT_EQ(e[5], 1);
    EXPECT_EQ(e[6], 32);
    EXPECT_EQ(e[7], 255);
    EXPECT_EQ(LoadLe32(e, 8), 9u);
    EXPECT_EQ(LoadLe32(e, 12), 16375u);
    EXPECT_EQ(small.Sector(0)[510], 0x55);
    EXPECT_EQ(small.Sector(0)[511], 0xAA);

    CMemoryDevice big(67108865, 0, 40000);
    ASSERT_EQ(big.PrepareSdDisk(SD_FS_AUTO, nullptr, nullptr), 1);
    e = big.Sector(0) + 446;
    EXPECT_EQ(e[4], 0x07);
    EXPECT_EQ(e[5], 254);
    EXPECT_EQ(e[6], 0xFF);
    EXPECT_EQ(e[7], 0xFF);
}

}  // namespace
