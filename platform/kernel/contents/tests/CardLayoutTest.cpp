// SPDX-License-Identifier: GPL-3.0-or-later
// What a card's own sectors say it holds, read from bytes in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ExFatFields.h"
#include "engine/FatFields.h"
#include "engine/LittleEndian.h"
#include "platform/kernel/contents/CardLayout.h"

namespace {

platform::CardBytes InMemory(const std::vector<std::uint8_t>& card)
{
    platform::CardBytes bytes;
    bytes.deviceBytes = card.size();
    bytes.read = [&card](std::uint64_t offset, std::size_t n, std::vector<std::uint8_t>& out) {
        const std::size_t end = offset + n < card.size() ? static_cast<std::size_t>(offset + n) : card.size();
        out.assign(card.begin() + static_cast<std::ptrdiff_t>(offset), card.begin() + static_cast<std::ptrdiff_t>(end));
        return true;
    };
    return bytes;
}

// exFAT on the whole card, with a label entry at byte 4096. The root directory is found from the
// sector and cluster shifts; shifts beyond exFAT's limits are no layout at all, even where the
// offset they give would wrap around to the label's place.
TEST(CardLayout, ExfatRootDirectoryOnlyWhereTheShiftsAllowIt)
{
    const struct {
        unsigned bytesShift, clusterShift;
        std::uint32_t heap, rootCluster;
        const char* label;
    } cases[] = {
        {9, 0, 8, 2, "GHOST"},                         // 512-byte sectors: sector 8
        {12, 0, 1, 2, "GHOST"},                        // 4 KiB sectors: sector 1
        {9, 3, 0, 3, "GHOST"},                         // cluster 3 of 8 sectors from the card's start
        {12, 25, 1, (1u << 27) + 2, ""},              // (1 + 2^52) sectors of 4 KiB: 2^64 + 4096 bytes
        {13, 0, 0, 2, ""},                             // 8 KiB sectors
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rootCluster);
        std::vector<std::uint8_t> card(1 << 20, 0);
        std::memcpy(card.data() + EXBS_FileSystemName, "EXFAT   ", EXBS_FileSystemNameSize);
        card[EXBS_BootSignature] = BOOT_Signature0;
        card[EXBS_BootSignature + 1] = BOOT_Signature1;
        card[EXBS_BytesPerSectorShift] = static_cast<std::uint8_t>(c.bytesShift);
        card[EXBS_SectorsPerClusterShift] = static_cast<std::uint8_t>(c.clusterShift);
        StoreLe32(card.data(), EXBS_ClusterHeapOffset, c.heap);
        StoreLe32(card.data(), EXBS_FirstClusterOfRootDirectory, c.rootCluster);
        std::uint8_t* entry = card.data() + 4096;
        entry[EXDIR_EntryType] = EXDIR_TypeVolumeLabel;
        entry[EXDIR_CharacterCount] = 5;
        for (int i = 0; i < 5; ++i) StoreLe16(entry, EXDIR_VolumeLabel + 2 * i, static_cast<std::uint16_t>("GHOST"[i]));

        platform::CardContents contents;
        ASSERT_TRUE(platform::ReadCardLayout(InMemory(card), contents));
        EXPECT_EQ(contents.fsType, "exfat");
        EXPECT_EQ(contents.label, c.label);
        EXPECT_TRUE(contents.partitions.empty());
    }
}

}  // namespace
