// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the partition entry, clearing of the table and the MBR boot program in sector 0.
#include <gtest/gtest.h>

#include "CMemoryDevice.h"
#include "TestSupport.h"
#include "engine/FatFields.h"
#include "engine/Runtime.h"
#include "engine/assets/BootCode.h"

namespace {

std::string Entry(CMemoryDevice& dev, int i)
{
    return Hex(dev.Sector(0) + MBR_Table + 16 * i, 16);
}

TEST(PartitionEntry, GoldenEntriesForWholeDevices)
{
    const struct { std::uint32_t sectors; std::uint16_t heads; std::uint8_t type; const char* bytes; std::uint32_t size; } cases[] = {
        {7560, 60, 0x0E, "80 01 01 00 0E 3B 3F 01 3F 00 00 00 49 1D 00 00", 7497},
        {8400, 64, 0x0E, "80 01 01 00 0E 3F 3F 01 3F 00 00 00 41 1F 00 00", 8001},
        {1048576, 255, 0x0E, "80 01 01 00 0E FE 3F 40 3F 00 00 00 C2 EE 0F 00", 1044162},
        {4194304, 255, 0x0E, "80 01 01 00 0E FE 7F 04 3F 00 00 00 86 FA 3F 00", 4192902},
        // More than 1024 cylinders: end cylinder 1935 is stored as its low 10 bits (911).
        {31116288, 255, 0x0C, "80 01 01 00 0C FE FF 8F 3F 00 00 00 51 93 DA 01", 31101777},
        // One sector short of a whole cylinder: the last, incomplete cylinder stays outside.
        {7559, 60, 0x0E, "80 01 01 00 0E 3B 3F 00 3F 00 00 00 85 0E 00 00", 3717},
        {12095, 64, 0x0E, "80 01 01 00 0E 3F 3F 01 3F 00 00 00 41 1F 00 00", 8001},
        {32129, 255, 0x0E, "80 01 01 00 0E FE 3F 00 3F 00 00 00 82 3E 00 00", 16002},
    };
    for (const auto& c : cases) {
        // Only sector 0 is backed; the device size is what the caller passes.
        CMemoryDevice dev(1);
        ASSERT_EQ(dev.WritePartitionEntry(0, 1, c.sectors, 63, c.heads, c.type, c.sectors), 1) << c.sectors;
        EXPECT_EQ(Entry(dev, 0), c.bytes) << c.sectors;
        EXPECT_EQ(LoadLe32(dev.Sector(0), MBR_Table + PTE_SizeLba), c.size);
        EXPECT_LE(63u + c.size, c.sectors) << "the partition never reaches past the device";
    }
}

TEST(PartitionEntry, OnlyItsOwnBytesChange)
{
    CMemoryDevice dev(1, 0xA5);
    ASSERT_EQ(dev.WritePartitionEntry(0, 0, 8400, 63, 64, 0x0E, 8400), 1);
    EXPECT_EQ(Entry(dev, 0), "00 01 01 00 0E 3F 3F 01 3F 00 00 00 41 1F 00 00");
    for (std::size_t i = 0; i < 512; ++i) {
        if (i < MBR_Table || i >= MBR_Table + 16) {
            ASSERT_EQ(dev.Sector(0)[i], 0xA5) << i;
        }
    }
    ASSERT_EQ(dev.Log().size(), 2u);
    EXPECT_FALSE(dev.Log()[0].bWrite);
    EXPECT_TRUE(dev.Log()[1].bWrite);
}

TEST(PartitionEntry, DeviceSmallerThanOneCylinderGetsNoEntry)
{
    for (std::uint32_t sectors : {1u, 63u, 3779u}) {
        CMemoryDevice dev(1, 0x11);
        EXPECT_EQ(dev.WritePartitionEntry(0, 1, sectors, 63, 60, 0x0E, sectors), 0) << sectors;
        EXPECT_EQ(dev.Writes(), 0) << sectors;
    }
    CMemoryDevice dev(1);
    EXPECT_EQ(dev.WritePartitionEntry(0, 1, 3780, 63, 60, 0x0E, 3780), 1);
    EXPECT_EQ(LoadLe32(dev.Sector(0), MBR_Table + PTE_SizeLba), 3717u);
}

TEST(PartitionEntry, LaterEntryFollowsThePreviousOne)
{
    CMemoryDevice dev(1);
    ASSERT_EQ(dev.WritePartitionEntry(0, 1, 100000, 63, 255, 0x0E, 20000), 1);  // cylinder 0
    ASSERT_EQ(dev.WritePartitionEntry(1, 0, 100000, 63, 255, 0x0C, 40000), 1);
    // Starts at head 0, sector 1 of cylinder 1 (sector 16065); 40000 sectors from there end with
    // the last whole cylinder, 2.
    EXPECT_EQ(Entry(dev, 1), "00 00 01 01 0C FE 3F 02 C1 3E 00 00 82 7D 00 00");

    // Behind an entry that ends beyond cylinder 1023 the next one starts after its true end,
    // not inside it at the 10-bit CHS end.
    CMemoryDevice big(1);
    ASSERT_EQ(big.WritePartitionEntry(0, 1, 0x7FFFFFFF, 63, 255, 0x0C, 31116288), 1);
    ASSERT_EQ(big.WritePartitionEntry(1, 0, 0x7FFFFFFF, 63, 255, 0x0C, 16065 * 10), 1);
    const std::uint32_t end0 = 63 + LoadLe32(big.Sector(0), MBR_Table + PTE_SizeLba);
    EXPECT_EQ(LoadLe32(big.Sector(0), MBR_Table + 16 + PTE_StartLba), end0);
}

TEST(PartitionEntry, RefusedArgumentsTouchNothing)
{
    CMemoryDevice dev(1, 0x5A);
    EXPECT_EQ(dev.WritePartitionEntry(4, 1, 8400, 63, 64, 0x0E, 8400), 0);
    EXPECT_EQ(dev.WritePartitionEntry(-1, 1, 8400, 63, 64, 0x0E, 8400), 0);
    EXPECT_EQ(dev.WritePartitionEntry(0, 1, 8400, 0, 64, 0x0E, 8400), 0);
    EXPECT_EQ(dev.WritePartitionEntry(0, 1, 8400, 64, 64, 0x0E, 8400), 0);
    EXPECT_EQ(dev.WritePartitionEntry(0, 1, 8400, 63, 0, 0x0E, 8400), 0);
    EXPECT_EQ(dev.ClearPartitionEntries(2, 3), 0);
    EXPECT_EQ(dev.ClearPartitionEntries(-1, 1), 0);
    EXPECT_EQ(dev.Writes(), 0);
}

TEST(PartitionTable, ClearKeepsBootProgramAndSignature)
{
    CMemoryDevice dev(1, 0x77);
    ASSERT_EQ(dev.ClearPartitionEntries(0, 4), 1);
    for (std::size_t i = 0; i < 512; ++i)
        ASSERT_EQ(dev.Sector(0)[i], (i >= 446 && i < 510) ? 0 : 0x77) << i;

    CMemoryDevice one(1, 0x77);
    ASSERT_EQ(one.ClearPartitionEntries(1, 2), 1);
    EXPECT_EQ(one.Sector(0)[461], 0x77);
    EXPECT_EQ(one.Sector(0)[462], 0);
    EXPECT_EQ(one.Sector(0)[493], 0);
    EXPECT_EQ(one.Sector(0)[494], 0x77);
}

TEST(PartitionTable, BootProgramKeepsTheTableAndSignsTheSector)
{
    CMemoryDevice dev(1);
    ASSERT_EQ(dev.WritePartitionEntry(0, 1, 8400, 63, 64, 0x0E, 8400), 1);
    ASSERT_EQ(dev.WriteMbrBootCode(), 1);
    EXPECT_EQ(Entry(dev, 0), "80 01 01 00 0E 3F 3F 01 3F 00 00 00 41 1F 00 00");
    EXPECT_EQ(std::memcmp(dev.Sector(0), MbrBootCode.data(), 440), 0);
    EXPECT_EQ(dev.Sector(0)[444], 0);
    EXPECT_EQ(dev.Sector(0)[445], 0);
    EXPECT_EQ(dev.Sector(0)[510], 0x55);
    EXPECT_EQ(dev.Sector(0)[511], 0xAA);
    // The placement takes a sector 0 that starts with a short or near jump and 0x90 for a volume.
    EXPECT_FALSE((MbrBootCode[0] == 0xEB || MbrBootCode[0] == 0xE9) && MbrBootCode[2] == 0x90);
}

// Each format gives the card a disk identifier of its own in bytes 440 to 443, from the runtime's
// random source; the boot program ends before it.
TEST(PartitionTable, EachBootProgramWriteGivesAFreshDiskIdentifier)
{
    for (std::size_t i = 440; i < 446; ++i) EXPECT_EQ(MbrBootCode[i], 0) << "the program reaches byte " << i;
    CMemoryDevice dev(1, 0x5A);
    {
        const rt::CRuntimeCallOverride id(&rt::RuntimeCalls::pfnRandomId, [] { return std::uint32_t{0x1234ABCD}; });
        ASSERT_EQ(dev.WriteMbrBootCode(), 1);
        EXPECT_EQ(dev.Sector(0)[440], 0xCD);
        EXPECT_EQ(dev.Sector(0)[441], 0xAB);
        EXPECT_EQ(dev.Sector(0)[442], 0x34);
        EXPECT_EQ(dev.Sector(0)[443], 0x12);
    }

    // The real source: two formats in a row do not share an identifier.
    const rt::CRuntimeCallOverride id(&rt::RuntimeCalls::pfnRandomId, rt::DefaultCalls().pfnRandomId);
    CMemoryDevice other(1);
    ASSERT_EQ(dev.WriteMbrBootCode(), 1);
    ASSERT_EQ(other.WriteMbrBootCode(), 1);
    EXPECT_NE(std::memcmp(dev.Sector(0) + 440, other.Sector(0) + 440, 4), 0);
}

TEST(PartitionTable, UnreadableSectorZeroLeavesDeviceUntouched)
{
    for (int op = 0; op < 3; ++op) {
        CMemoryDevice dev(1, 0x3C);
        dev.FailTransfer(1, CMemoryDevice::FaultMode::Fail);
        const int r = op == 0 ? dev.ClearPartitionEntries(0, 4)
                    : op == 1 ? dev.WritePartitionEntry(0, 1, 8400, 63, 64, 0x0E, 8400)
                              : dev.WriteMbrBootCode();
        EXPECT_EQ(r, 0) << op;
        EXPECT_EQ(dev.Writes(), 0) << op;
        EXPECT_EQ(dev.Sector(0)[446], 0x3C);
    }
}

}  // namespace
