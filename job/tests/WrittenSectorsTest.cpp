// SPDX-License-Identifier: GPL-3.0-or-later
// The digests the read-back compares: a sector that comes back with any bit or word out of place
// must not pass for the one written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>

#include "job/WrittenSectors.h"

namespace {

using Sector = std::array<std::uint8_t, 512>;

TEST(SectorDigest, EveryBitAndEveryWordsPlaceChangeIt)
{
    Sector zeros{};
    Sector fat{};  // the head of a FAT32 table, as most written sectors look
    const std::uint8_t head[12] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    std::memcpy(fat.data(), head, sizeof head);
    Sector counting{};
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i * 7 + i / 256 + 1);

    for (const Sector* base : {&zeros, &fat, &counting}) {
        const std::uint64_t original = SectorDigest(base->data());
        // One bit flipped, anywhere: 4096 digests, none the original's and all apart.
        std::set<std::uint64_t> flipped;
        for (std::size_t bit = 0; bit < 512 * 8; ++bit) {
            Sector changed = *base;
            changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            const std::uint64_t digest = SectorDigest(changed.data());
            EXPECT_NE(digest, original) << "bit " << bit;
            flipped.insert(digest);
        }
        EXPECT_EQ(flipped.size(), 512u * 8u);
        // The same top bit flipped in two words, which a plain sum of multiples would cancel.
        Sector twice = *base;
        twice[7] ^= 0x80;
        twice[7 + 32] ^= 0x80;
        EXPECT_NE(SectorDigest(twice.data()), original);
    }
    // Words in each other's place, in one lane and across lanes.
    for (const std::size_t other : {8u, 32u, 256u}) {
        Sector swapped = counting;
        std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + static_cast<std::ptrdiff_t>(other));
        EXPECT_NE(SectorDigest(swapped.data()), SectorDigest(counting.data())) << other;
    }
    // A card that returns a whole sector of another pattern.
    Sector ones;
    ones.fill(0xFF);
    EXPECT_NE(SectorDigest(ones.data()), SectorDigest(zeros.data()));
}

}  // namespace
