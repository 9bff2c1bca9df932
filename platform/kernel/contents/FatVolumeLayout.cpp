// SPDX-License-Identifier: GPL-3.0-or-later
// A FAT volume's boot sector and the label in its root directory.
#include <algorithm>

#include "CardLayout.h"
#include "engine/FatFields.h"
#include "engine/LittleEndian.h"

namespace platform {
namespace {

// Clearing the lowest set bit leaves nothing only for a power of two: 8 & 7 is 0, but 12 & 11 is
// 8. Zero would pass that test too, so it is refused first.
bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The field has a fixed width and no terminator, so the length is given and the padding is cut
// from the end; a field of padding alone gives an empty label.
std::string TrimmedLabel(const std::uint8_t* field)
{
    std::string label(reinterpret_cast<const char*>(field), BS_VolLabSize);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
    return label;
}

// A FAT boot sector as libblkid's vfat probe accepts one: a jump, a sane BIOS parameter block.
bool LooksLikeFat(const std::vector<std::uint8_t>& s)
{
    // The signature check comes first because it also proves at least one full sector is present,
    // which keeps the fixed offsets read below in bounds.
    if (!HasBootSignature(s) || (s[BS_jmpBoot] != BS_JmpShort && s[BS_jmpBoot] != BS_JmpNear)) return false;
    const std::uint32_t bytesPerSector = LoadLe16(s.data(), BPB_BytsPerSec);
    const std::uint8_t media = s[BPB_Media];
    return bytesPerSector >= 512 && bytesPerSector <= 4096 && IsPowerOfTwo(bytesPerSector) &&
           IsPowerOfTwo(s[BPB_SecPerClus]) && LoadLe16(s.data(), BPB_RsvdSecCnt) != 0 && s[BPB_NumFATs] != 0 &&
           s[BPB_NumFATs] <= 4 && (media >= MEDIA_Fixed || media == MEDIA_Removable) &&
           (LoadLe16(s.data(), BPB_FATSz16) != 0 || LoadLe32(s.data(), BPB_FATSz32) != 0);
}

}  // namespace

// The label is the root directory's label entry, which is what systems show and change, else the
// boot sector's copy; "NO NAME" is none.
bool NameFatVolume(const CardBytes& card, std::uint64_t volume, const std::vector<std::uint8_t>& bs,
                   std::string& type, std::string& label)
{
    if (!LooksLikeFat(bs)) return false;
    const std::uint64_t bytesPerSector = LoadLe16(bs.data(), BPB_BytsPerSec);
    const std::uint64_t reserved = LoadLe16(bs.data(), BPB_RsvdSecCnt);
    const bool fat32 = LoadLe16(bs.data(), BPB_FATSz16) == 0;
    const std::uint64_t fatSectors = fat32 ? LoadLe32(bs.data(), BPB_FATSz32) : LoadLe16(bs.data(), BPB_FATSz16);
    // The root directory follows the reserved sectors and the FATs. On FAT32 that is where cluster
    // 2 starts: with 32 reserved sectors, two FATs of 1000, root cluster 5 and 8 sectors a
    // cluster, 2032 becomes 2056.
    std::uint64_t rootSector = reserved + bs[BPB_NumFATs] * fatSectors;
    std::size_t rootBytes = kLayoutRootDirBytes;
    if (fat32) {
        const std::uint32_t rootCluster = LoadLe32(bs.data(), BPB_RootClus);
        if (rootCluster >= 2) rootSector += (rootCluster - 2) * static_cast<std::uint64_t>(bs[BPB_SecPerClus]);
        // The cluster chain is not followed, so reading stops at the end of the root's first
        // cluster.
        rootBytes = std::min<std::size_t>(rootBytes, bs[BPB_SecPerClus] * bytesPerSector);
    } else {
        rootBytes = std::min<std::size_t>(rootBytes, LoadLe16(bs.data(), BPB_RootEntCnt) * DIR_EntrySize);
    }
    // Set before the read, so a volume whose root directory cannot be read is still named, with
    // the boot sector's label.
    type = "vfat";
    std::vector<std::uint8_t> root;
    if (rootBytes != 0 && card.Read(volume + rootSector * bytesPerSector, rootBytes, root)) {
        for (std::size_t at = 0; at + DIR_EntrySize <= root.size(); at += DIR_EntrySize) {
            const std::uint8_t* entry = root.data() + at;
            if (entry[DIR_Name] == DIR_NameEnd) break;
            const std::uint8_t attributes = entry[DIR_Attr];
            // Long-name entries also carry the volume-label bit and must be skipped before the
            // test below.
            if (entry[DIR_Name] == DIR_NameFree || attributes == ATTR_LONG_NAME) continue;
            if ((attributes & (ATTR_VOLUME_ID | ATTR_DIRECTORY)) == ATTR_VOLUME_ID) {
                label = TrimmedLabel(entry + DIR_Name);
                return true;
            }
        }
    }
    label = TrimmedLabel(bs.data() + (fat32 ? BS32_VolLab : BS_VolLab));
    if (label == "NO NAME") label.clear();
    return true;
}

}  // namespace platform
