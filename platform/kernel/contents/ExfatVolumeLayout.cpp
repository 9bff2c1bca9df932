// SPDX-License-Identifier: GPL-3.0-or-later
// An exFAT volume's main boot sector and the label entry of its root directory.
#include <algorithm>
#include <cstring>

#include "CardLayout.h"
#include "engine/ExFatFields.h"
#include "engine/LittleEndian.h"
#include "platform/CString.h"

namespace platform {
namespace {

bool LooksLikeExfat(const std::vector<std::uint8_t>& s)
{
    return HasBootSignature(s) &&
           std::memcmp(s.data() + EXBS_FileSystemName, "EXFAT   ", EXBS_FileSystemNameSize) == 0;
}

std::string ExfatLabel(const CardBytes& card, std::uint64_t volume, const std::vector<std::uint8_t>& bs)
{
    // Sectors of 512 bytes to 4 KiB, clusters of at most 32 MiB (the two shifts at most 25 together):
    // that also keeps the root directory's byte offset below 2^61.
    const unsigned bytesShift = bs[EXBS_BytesPerSectorShift];
    const unsigned clusterShift = bs[EXBS_SectorsPerClusterShift];
    if (bytesShift < 9 || bytesShift > 12 || clusterShift > 25 - bytesShift) return {};
    const std::uint64_t heap = LoadLe32(bs.data(), EXBS_ClusterHeapOffset);
    const std::uint32_t rootCluster = LoadLe32(bs.data(), EXBS_FirstClusterOfRootDirectory);
    if (rootCluster < 2) return {};
    const std::uint64_t rootSector = heap + (static_cast<std::uint64_t>(rootCluster - 2) << clusterShift);
    std::vector<std::uint8_t> root;
    if (!card.Read(volume + (rootSector << bytesShift), kLayoutRootDirBytes, root)) return {};
    for (std::size_t at = 0; at + EXDIR_EntrySize <= root.size(); at += EXDIR_EntrySize) {
        const std::uint8_t* entry = root.data() + at;
        if (entry[EXDIR_EntryType] == EXDIR_TypeEndOfDirectory) break;
        if (entry[EXDIR_EntryType] != EXDIR_TypeVolumeLabel) continue;
        std::u16string text;
        const unsigned units = std::min<unsigned>(entry[EXDIR_CharacterCount], EXDIR_VolumeLabelChars);
        for (unsigned i = 0; i < units; ++i) text.push_back(LoadLe16(entry, EXDIR_VolumeLabel + 2 * i));
        return Utf16ToUtf8(text);
    }
    return {};
}

}  // namespace

bool NameExfatVolume(const CardBytes& card, std::uint64_t volume, const std::vector<std::uint8_t>& boot,
                     std::string& type, std::string& label)
{
    if (!LooksLikeExfat(boot)) return false;
    type = "exfat";
    label = ExfatLabel(card, volume, boot);
    return true;
}

}  // namespace platform
