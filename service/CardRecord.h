// SPDX-License-Identifier: GPL-3.0-or-later
// CardRecord: one drive letter's 12-byte entry of the service's card table, and the card type names.
#pragma once

#include <bit>
#include <cstddef>

#include "platform/WinTypes.h"

// The table is exchanged as bytes and read in place through m_pRecords, so the record's layout is
// the on-wire layout: little-endian fields at the offsets below, no padding.
struct CardRecord {
    BYTE bLun;         // 0: logical unit of the reader slot holding the card
    BYTE bPresent;     // 1: 1 = card present; any other value = none
    BYTE bCardType;    // 2: index into CardTypeNames (0-9)
    BYTE bFlags;       // 3: CARD_FLAG_... bits; 0 from a service that knows none of them
    DWORD dwCapacity;  // 4: 512-byte sectors
    DWORD dwPathIndex; // 8: what GetDevicePath takes for this card
};
static_assert(sizeof(CardRecord) == 12);
static_assert(offsetof(CardRecord, bLun) == 0 && offsetof(CardRecord, bPresent) == 1 &&
              offsetof(CardRecord, bCardType) == 2 && offsetof(CardRecord, bFlags) == 3 &&
              offsetof(CardRecord, dwCapacity) == 4 && offsetof(CardRecord, dwPathIndex) == 8);
static_assert(std::endian::native == std::endian::little, "card records are read in place as little-endian");

constexpr int CARD_TABLE_RECORDS = 26;  // drives A: to Z:
constexpr int CARD_TABLE_BYTES = CARD_TABLE_RECORDS * static_cast<int>(sizeof(CardRecord));  // 312
constexpr int DEVICE_PATH_BYTES = 512;  // 255 UTF-16 units and a zero unit
constexpr int CARD_TYPE_COUNT = 10;

// The card's lock switch is set (or its image may not be written): a format cannot write it.
constexpr BYTE CARD_FLAG_WRITE_PROTECTED = 0x01;

// The card has more sectors than dwCapacity holds (which then says 0xFFFFFFFF): its true size is
// the device's own. A service that predates the flag leaves it 0 and its count at the same limit.
constexpr BYTE CARD_FLAG_CAPACITY_CLIPPED = 0x02;

inline bool CardIsWriteProtected(const CardRecord& record) { return (record.bFlags & CARD_FLAG_WRITE_PROTECTED) != 0; }
inline bool CardCapacityIsClipped(const CardRecord& record)
{
    return (record.bFlags & CARD_FLAG_CAPACITY_CLIPPED) != 0;
}

extern const WCHAR* const CardTypeNames[CARD_TYPE_COUNT];

// The name of a card type; "?" for a value outside the table, which the service does not send.
const WCHAR* CardTypeName(BYTE bCardType);

// Record index (0 = drive A:) of a 312-byte card table.
inline CardRecord* CardRecordAt(BYTE* pCardTable, int index)
{
    return reinterpret_cast<CardRecord*>(pCardTable) + index;
}
