// SPDX-License-Identifier: GPL-3.0-or-later
// CCardTableModel: the slots the service knows, their drive letters and path indexes, and the table.
//
// Drive letters. A virtual card has the letter it was given. A reader slot keeps the letter it got
// when the service first saw it for as long as the service runs, and gets it back when it comes again
// (a reader plugged out and in). New reader slots take the first free letter from D: on, in the
// order of their keys; as the keys name the hardware path and the LUN, the same readers in the same
// ports get the same letters after every start of the service.
//
// Path indexes. Each time a card appears in a slot (or the slot's device changes) it gets a new index,
// never used before in this run of the service; an index of a card that has gone names nothing.
//
// Frozen slots are those a format job is writing to: they are neither rescanned, re-lettered nor
// removed until thawed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/CardSlot.h"
#include "service/CardRecord.h"

namespace pellor {

constexpr char kFirstReaderLetter = 'D';

// The table as the clients read it: CARD_TABLE_RECORDS CardRecords, one per drive letter.
using CardTable = std::array<std::uint8_t, CARD_TABLE_BYTES>;

class CCardTableModel {
public:
    // Adds a virtual card; an empty string, or why it was refused (letter taken, unknown type,
    // path not absolute or too long for the client's 255-unit path buffer).
    std::string AddVirtualCard(char letter, std::uint8_t type, const std::string& imagePath);
    std::string RemoveVirtualCard(char letter);

    // Takes a new scan of the reader slots and looks at the virtual cards' image files: a regular
    // file of at least one sector is a present card of size / 512 sectors.
    void Update(const std::vector<CardSlot>& readerSlots);

    CardTable Table() const;
    // The device path of the card that has this index now, or an empty string.
    std::string DevicePath(std::uint32_t pathIndex) const;
    // Key of the slot whose card has this index, or an empty string.
    std::string KeyOfPathIndex(std::uint32_t pathIndex) const;
    std::vector<std::string> Keys() const;

    void Freeze(const std::string& key);
    void Thaw(const std::string& key);
    // True while at least one job holds the slot.
    bool IsFrozen(const std::string& key) const;
    // Devices of frozen slots (the scanner leaves them alone).
    std::vector<std::string> FrozenDevices() const;

    // Letter ('A'..'Z') -> device path of every present card.
    std::map<char, std::string> PresentCards() const;
    // One line per lettered slot, for the control command.
    std::string Describe() const;

private:
    struct Slot {
        CardSlot info;
        char letter = 0;
        std::uint32_t pathIndex = 0;
        int frozen = 0;
        bool isVirtual = false;
    };
    Slot* Find(const std::string& key);
    const Slot* Find(const std::string& key) const;
    char FreeLetter(const std::string& key) const;
    bool LetterTaken(char letter) const;
    void Refresh(Slot& slot, const CardSlot& seen);

    std::vector<Slot> m_slots;
    std::map<std::string, char> m_rememberedLetters;  // reader slot key -> letter, for this run
    std::uint32_t m_nextPathIndex = 1;
};

}  // namespace pellor
