// SPDX-License-Identifier: GPL-3.0-or-later
// Slots, letters, path indexes and the 312-byte table the clients receive.
#include "server/CardTableModel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>

#include "engine/LittleEndian.h"
#include "platform/SystemCalls.h"

namespace pellor {
namespace {

// UTF-16 units of a UTF-8 path (four-byte sequences are two units).
std::size_t Utf16Units(const std::string& text)
{
    std::size_t units = 0;
    for (unsigned char ch : text) {
        // A UTF-8 continuation byte (10xxxxxx) adds nothing, so each sequence counts once by its
        // lead byte. The bytes C3 A9 give 1 unit; F0 9F 98 80 gives 2, the surrogate pair UTF-16
        // needs.
        if ((ch & 0xC0) != 0x80) ++units;
        if (ch >= 0xF0) ++units;
    }
    return units;
}

// Why path cannot be a virtual card's image: it is there but no regular file (followed through
// links), or a file of the kernel's own views, whose size says nothing of its contents. Empty for an
// image, and for a path with nothing behind it yet: that slot is empty until the file appears.
std::string ImagePathProblem(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // A path whose status cannot be read is accepted just like one that does not exist; Refresh
    // then shows the slot as empty for as long as stat fails.
    if (error || !fs::exists(status)) return {};
    const char* kind = nullptr;
    switch (status.type()) {
    case fs::file_type::regular: break;
    case fs::file_type::directory: kind = "a folder"; break;
    case fs::file_type::block: kind = "a block device (card readers are found without --insert)"; break;
    case fs::file_type::character: kind = "a character device"; break;
    case fs::file_type::fifo: kind = "a FIFO"; break;
    case fs::file_type::socket: kind = "a socket"; break;
    default: kind = "not a regular file"; break;
    }
    if (kind) return path + " is " + kind + ", not an image file";
    // Links are resolved first, so a link elsewhere that leads into /proc or /sys is caught too.
    // The slash at the end of each prefix keeps a folder such as /process from matching; the
    // message drops it again.
    const std::string real = fs::canonical(path, error).string();
    for (const char* view : {"/proc/", "/sys/"})
        if (!error && real.rfind(view, 0) == 0)
            return path + " is a file of the kernel's " + std::string(view, std::char_traits<char>::length(view) - 1) +
                   ", not an image file";
    return {};
}

}  // namespace

// The pointer goes into m_slots, so it holds only until a slot is added or erased.
CCardTableModel::Slot* CCardTableModel::Find(const std::string& key)
{
    for (auto& slot : m_slots)
        if (slot.info.key == key) return &slot;
    return nullptr;
}

const CCardTableModel::Slot* CCardTableModel::Find(const std::string& key) const
{
    return const_cast<CCardTableModel*>(this)->Find(key);
}

// Virtual cards and reader slots share one set of letters. Slots without a letter hold 0, so
// callers test for 0 before asking about a letter that may be unset.
bool CCardTableModel::LetterTaken(char letter) const
{
    return std::any_of(m_slots.begin(), m_slots.end(), [&](const Slot& slot) { return slot.letter == letter; });
}

// Tries the key's remembered letter, then a letter no slot uses or is remembered for, then any
// unused one. If D: is remembered for an unplugged reader, a new reader gets E:, and takes D: only
// when every other letter up to Z: is used or remembered. Returns 0 when D: to Z: are all in use;
// A: to C: are not handed out here.
char CCardTableModel::FreeLetter(const std::string& key) const
{
    auto remembered = m_rememberedLetters.find(key);
    if (remembered != m_rememberedLetters.end() && !LetterTaken(remembered->second)) return remembered->second;
    for (char letter = kFirstReaderLetter; letter <= 'Z'; ++letter) {
        if (LetterTaken(letter)) continue;
        // A letter another reader slot had earlier in this run is kept for it while letters remain.
        bool promised = std::any_of(m_rememberedLetters.begin(), m_rememberedLetters.end(),
                                    [&](const auto& entry) { return entry.second == letter && entry.first != key; });
        if (!promised) return letter;
    }
    for (char letter = kFirstReaderLetter; letter <= 'Z'; ++letter)
        if (!LetterTaken(letter)) return letter;
    return 0;
}

std::string CCardTableModel::AddVirtualCard(char letter, std::uint8_t type, const std::string& imagePath)
{
    // Letters are stored in upper case, since the comparisons here and the offsets in Table count
    // from 'A'.
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return "the drive letter must be one of A to Z";
    if (type > kTypeMSPRO) return "unknown card type";
    if (imagePath.empty() || !std::filesystem::path(imagePath).is_absolute())
        return "the image path must be absolute: " + imagePath;
    // The client's path buffer holds 255 UTF-16 units and a zero.
    if (Utf16Units(imagePath) > DEVICE_PATH_BYTES / 2 - 1) return "the image path is longer than 255 characters";
    if (std::string problem = ImagePathProblem(imagePath); !problem.empty()) return problem;
    // As the key of a virtual card is made from its letter, refusing a used letter also keeps
    // those keys unique.
    for (const auto& slot : m_slots) {
        if (slot.letter == letter)
            return std::string("drive ") + letter + ": is already in use by " +
                   (slot.isVirtual ? slot.info.devicePath : "a card reader slot");
    }
    Slot slot;
    slot.isVirtual = true;
    slot.letter = letter;
    slot.info.key = std::string("virtual:") + letter;
    slot.info.fixedLetter = letter;
    slot.info.cardType = type;
    slot.info.devicePath = imagePath;
    m_slots.push_back(slot);
    // Refreshes the stored copy, not the local one, so an image that already exists is a present
    // card with a path index at once, without waiting for the next Update.
    Refresh(m_slots.back(), m_slots.back().info);
    return {};
}

std::string CCardTableModel::RemoveVirtualCard(char letter)
{
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    auto it = std::find_if(m_slots.begin(), m_slots.end(),
                           [&](const Slot& slot) { return slot.isVirtual && slot.letter == letter; });
    if (it == m_slots.end()) return std::string("no virtual card at drive ") + letter + ":";
    // Erasing the slot would lose its freeze count while the job still relies on it.
    if (it->frozen) return std::string("drive ") + letter + ": is being formatted; remove it when the job has ended";
    m_slots.erase(it);
    return {};
}

void CCardTableModel::Refresh(Slot& slot, const CardSlot& seen)
{
    CardSlot next = seen;
    if (slot.isVirtual) {
        // A virtual card ignores what was passed in: its key, type and path stay, and only size,
        // presence and write protection are read anew from the file.
        next = slot.info;
        struct stat st {};
        const bool image = platform::Sys().stat(next.devicePath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        // Whole sectors only: a file of 1000 bytes is a card of 1 sector, one of 511 bytes has 0
        // and counts as no card.
        next.sectors = image ? static_cast<std::uint64_t>(st.st_size) / 512 : 0;
        next.present = next.sectors > 0;
        // An image nobody may write is a card whose lock switch is set.
        next.writeProtected = next.present && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    }
    // Compares with the old slot.info, so this must come before the assignment at the end. A
    // change of size alone keeps the index.
    bool newCard = next.present && (!slot.info.present || slot.pathIndex == 0 || next.devicePath != slot.info.devicePath);
    if (newCard) slot.pathIndex = m_nextPathIndex++;
    // Index 0 stands for no card, which is why m_nextPathIndex starts at 1 and the lookups turn 0
    // away.
    if (!next.present) slot.pathIndex = 0;
    slot.info = next;
}

// Gone slots are dropped first, so their letters are free when new readers are lettered below.
// m_rememberedLetters keeps its entries, which is how a returning reader gets its letter back.
void CCardTableModel::Update(const std::vector<CardSlot>& readerSlots)
{
    // Reader slots that have gone (the reader was unplugged) are dropped unless a job holds them.
    m_slots.erase(std::remove_if(m_slots.begin(), m_slots.end(),
                                 [&](const Slot& slot) {
                                     // Virtual cards are not part of a reader scan, so their
                                     // absence from it means nothing.
                                     if (slot.isVirtual || slot.frozen) return false;
                                     return std::none_of(readerSlots.begin(), readerSlots.end(),
                                                         [&](const CardSlot& seen) { return seen.key == slot.info.key; });
                                 }),
                  m_slots.end());
    for (auto& slot : m_slots)
        if (slot.isVirtual && !slot.frozen) Refresh(slot, slot.info);
    for (const auto& seen : readerSlots) {
        Slot* slot = Find(seen.key);
        if (slot) {
            // A slot left without its system letter because a virtual card held it gets that
            // letter at the first Update after it is free.
            if (!slot->letter && seen.fixedLetter && !LetterTaken(seen.fixedLetter)) slot->letter = seen.fixedLetter;
            if (!slot->frozen) Refresh(*slot, seen);
            continue;
        }
        Slot fresh;
        fresh.info.key = seen.key;
        if (seen.fixedLetter) {
            // A slot the system has lettered is opened by that letter: never by another one, so it
            // stays without a letter while a virtual card holds its own.
            fresh.letter = LetterTaken(seen.fixedLetter) ? 0 : seen.fixedLetter;
        } else {
            fresh.letter = FreeLetter(seen.key);
            // Only letters chosen here are remembered; one the system gave comes with each scan.
            if (fresh.letter) m_rememberedLetters[seen.key] = fresh.letter;
        }
        m_slots.push_back(fresh);
        // The new slot still counts as empty, so a card found in it gets its first path index
        // here.
        Refresh(m_slots.back(), seen);
    }
}

CardTable CCardTableModel::Table() const
{
    // Starts zeroed, so a letter without a slot reads as an empty record with path index 0.
    CardTable table{};
    for (const auto& slot : m_slots) {
        if (!slot.letter) continue;
        // Records are 12 bytes, so E: starts at byte 48. The offset relies on the letter being
        // within A to Z.
        std::uint8_t* record = table.data() + (slot.letter - 'A') * sizeof(CardRecord);
        record[offsetof(CardRecord, bLun)] = slot.info.lun;
        record[offsetof(CardRecord, bPresent)] = slot.info.present ? 1 : 0;
        record[offsetof(CardRecord, bCardType)] = slot.info.cardType;
        record[offsetof(CardRecord, bFlags)] =
            static_cast<std::uint8_t>((slot.info.writeProtected ? CARD_FLAG_WRITE_PROTECTED : 0) |
                                      (slot.info.sectors > 0xFFFFFFFFu ? CARD_FLAG_CAPACITY_CLIPPED : 0));
        // 32 bits of sectors reach 2 TiB; a larger card shows the largest count, as READ CAPACITY(10)
        // does, and says so in its flags.
        StoreLe32(record, offsetof(CardRecord, dwCapacity),
                  static_cast<std::uint32_t>(std::min<std::uint64_t>(slot.info.sectors, 0xFFFFFFFFu)));
        StoreLe32(record, offsetof(CardRecord, dwPathIndex), slot.pathIndex);
    }
    return table;
}

std::string CCardTableModel::DevicePath(std::uint32_t pathIndex) const
{
    if (pathIndex == 0) return {};
    for (const auto& slot : m_slots)
        if (slot.pathIndex == pathIndex && slot.info.present) return slot.info.devicePath;
    return {};
}

std::string CCardTableModel::KeyOfPathIndex(std::uint32_t pathIndex) const
{
    // Every empty slot has index 0; without this test the first of them would be taken for a
    // match.
    if (pathIndex == 0) return {};
    for (const auto& slot : m_slots)
        if (slot.pathIndex == pathIndex) return slot.info.key;
    return {};
}

std::vector<std::string> CCardTableModel::Keys() const
{
    std::vector<std::string> keys;
    for (const auto& slot : m_slots) keys.push_back(slot.info.key);
    return keys;
}

void CCardTableModel::Freeze(const std::string& key)
{
    // A count, not a flag: a slot held by two jobs needs two calls of Thaw before it is refreshed
    // again. An unknown key changes nothing.
    if (Slot* slot = Find(key)) ++slot->frozen;
}

void CCardTableModel::Thaw(const std::string& key)
{
    // The count stops at 0, so an extra Thaw cannot cancel a later Freeze. The slot itself is not
    // looked at here; that happens in the next Update.
    if (Slot* slot = Find(key); slot && slot->frozen > 0) --slot->frozen;
}

bool CCardTableModel::IsFrozen(const std::string& key) const
{
    for (const auto& slot : m_slots)
        if (slot.info.key == key) return slot.frozen > 0;
    return false;
}

std::vector<std::string> CCardTableModel::FrozenDevices() const
{
    std::vector<std::string> devices;
    // Virtual cards are left out because reader scans do not probe their image files.
    for (const auto& slot : m_slots)
        if (slot.frozen && !slot.isVirtual) devices.push_back(slot.info.devicePath);
    return devices;
}

std::map<char, std::string> CCardTableModel::PresentCards() const
{
    std::map<char, std::string> cards;
    for (const auto& slot : m_slots)
        if (slot.letter && slot.info.present) cards[slot.letter] = slot.info.devicePath;
    return cards;
}

std::string CCardTableModel::Describe() const
{
    std::vector<const Slot*> lettered;
    for (const auto& slot : m_slots)
        if (slot.letter) lettered.push_back(&slot);
    // m_slots is in the order the slots were added, so the lines are sorted by letter through
    // pointers, leaving the slots themselves in place.
    std::sort(lettered.begin(), lettered.end(), [](const Slot* a, const Slot* b) { return a->letter < b->letter; });
    std::string text;
    for (const Slot* slot : lettered) {
        text += std::string(1, slot->letter) + ": " + CardTypeText(slot->info.cardType) + " LUN " +
                std::to_string(slot->info.lun) + " ";
        text += slot->info.present ? std::to_string(slot->info.sectors) + " sectors" : std::string("empty");
        // A slot without a device path is shown by its key. An image of 1 MiB gives a line such as
        // "E: SD LUN 0 2048 sectors /path/card.img".
        text += " " + (slot->info.devicePath.empty() ? slot->info.key : slot->info.devicePath);
        if (slot->frozen) text += " (in use by a format job)";
        text += "\n";
    }
    return text.empty() ? std::string("no card slots and no virtual cards\n") : text;
}

}  // namespace pellor
