// SPDX-License-Identifier: GPL-3.0-or-later
// What the boot-code images must carry and how they must begin and end, checked on the bytes
// the engine links (the QEMU boot tests show what they do).
#include "engine/assets/BootCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

namespace {

bool Contains(std::span<const std::uint8_t> image, std::string_view text)
{
    return std::search(image.begin(), image.end(), text.begin(), text.end(),
                       [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); }) != image.end();
}

struct Carried {
    const char* name;
    std::span<const std::uint8_t> image;
    std::vector<std::string_view> texts;
};

TEST(BootCode, ImagesCarryTheirNamesAndMessages)
{
    const Carried cases[] = {
        {"MbrBootCode", MbrBootCode,
         {"Multiple active partitions.", "Operating system load error.", "Missing operating system."}},
        {"Fat16DosBootCode", Fat16DosBootCode,
         {"IO      SYS", "MSDOS   SYS", "WINBOOT SYS", "Invalid system disk", "Disk I/O error",
          "Replace the disk, and then press any key"}},
        {"Fat16FreeDosBootCode", Fat16FreeDosBootCode, {"KERNEL  SYS", "FreeDOS", " err"}},
        {"Fat32BootCode", Fat32BootCode,
         {"NTLDR      ", "Remove disks or other media.", "Disk error", "Press any key to restart"}},
    };
    for (const Carried& c : cases)
        for (std::string_view text : c.texts)
            EXPECT_TRUE(Contains(c.image, text)) << c.name << " lacks \"" << text << "\"";
}

TEST(BootCode, MbrDoesNotLookLikeAVolumeBootSector)
{
    // A sector 0 that starts EB xx 90 or E9 xx 90 is taken for a volume without a partition
    // table when files are placed.
    EXPECT_NE(MbrBootCode[0], 0xEB);
    EXPECT_NE(MbrBootCode[0], 0xE9);
}

TEST(BootCode, Fat32PartsFitTogether)
{
    // The continuation sector ends with the signature, and the boot sector keeps the loader
    // name where the continuation looks for it: sector offset 0x1ED (boot-code offset 0x193).
    EXPECT_EQ(Fat32BootContinuation[510], 0x55);
    EXPECT_EQ(Fat32BootContinuation[511], 0xAA);
    const std::string_view loader(reinterpret_cast<const char*>(&Fat32BootCode[0x1ED - 90]), 11);
    EXPECT_EQ(loader, "NTLDR      ");
}

}  // namespace
