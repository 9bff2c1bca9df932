// SPDX-License-Identifier: GPL-3.0-or-later
// A card's first sector: a volume on the whole card, or an MBR of primary partitions.
#include "CardLayout.h"

#include "engine/FatFields.h"
#include "engine/LittleEndian.h"

namespace platform {
namespace {

// The card's first 64 KiB: the MBR, and room for a whole-card volume's boot sector of any size.
constexpr std::size_t kHeadBytes = 64 * 1024;

bool NameVolume(const CardBytes& card, std::uint64_t offset, const std::vector<std::uint8_t>& boot,
                std::string& type, std::string& label)
{
    return NameExfatVolume(card, offset, boot, type, label) || NameFatVolume(card, offset, boot, type, label);
}

bool HoldsNoVolume(std::uint8_t type)
{
    return type == PART_EMPTY || type == PART_GPT_PROTECTIVE || type == PART_EXTENDED || type == PART_EXTENDED_LBA ||
           type == PART_EXTENDED_LINUX;
}

}  // namespace

bool CardBytes::Read(std::uint64_t offset, std::size_t bytes, std::vector<std::uint8_t>& out) const
{
    out.clear();
    if (offset >= deviceBytes) return false;
    return read(offset, bytes, out) && !out.empty();
}

bool HasBootSignature(const std::vector<std::uint8_t>& sector)
{
    return sector.size() >= SECTOR_SIZE && sector[MBR_Signature] == BOOT_Signature0 &&
           sector[MBR_Signature + 1] == BOOT_Signature1;
}

bool ReadCardLayout(const CardBytes& card, CardContents& out)
{
    out = CardContents{};
    std::vector<std::uint8_t> head;
    if (!card.Read(0, kHeadBytes, head) || !HasBootSignature(head)) return false;
    if (NameVolume(card, 0, head, out.fsType, out.label)) return true;

    const std::uint64_t sectors = card.deviceBytes / SECTOR_SIZE;
    for (unsigned slot = 0; slot < 4; ++slot) {
        const std::uint8_t* entry = head.data() + MBR_Table + MBR_EntrySize * slot;
        const std::uint8_t type = entry[PTE_Type];
        const std::uint32_t start = LoadLe32(entry, PTE_StartLba);
        const std::uint32_t count = LoadLe32(entry, PTE_SizeLba);
        if (type == PART_EMPTY && start == 0 && count == 0) continue;
        // A protective or extended entry, or one that is not a sane primary partition: not for this reading.
        if (HoldsNoVolume(type)) return false;
        if ((entry[PTE_Status] & ~PTE_StatusActive) != 0 || start == 0 || count == 0 ||
            static_cast<std::uint64_t>(start) + count > sectors)
            return false;
        PartitionContents part;
        part.number = slot + 1;
        part.offset = static_cast<std::uint64_t>(start) * SECTOR_SIZE;
        part.size = static_cast<std::uint64_t>(count) * SECTOR_SIZE;
        std::vector<std::uint8_t> boot;
        if (card.Read(part.offset, kLayoutBootBytes, boot)) NameVolume(card, part.offset, boot, part.fsType, part.label);
        out.partitions.push_back(std::move(part));
    }
    // A signature over no partitions at all is no table this reading can vouch for.
    if (out.partitions.empty()) return false;
    out.tableType = "dos";
    return true;
}

}  // namespace platform
