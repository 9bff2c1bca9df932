// SPDX-License-Identifier: GPL-3.0-or-later
// Card slots from drive letters and the storage properties of the disks behind them.
#include "server/DriveCardScanner.h"

#include <algorithm>
#include <set>

namespace pellor {
namespace {

bool IsCardBus(std::uint32_t busType)
{
    return busType == platform::kBusTypeUsb || busType == platform::kBusTypeSd || busType == platform::kBusTypeMmc;
}

std::uint8_t CardTypeOf(const platform::DriveFacts& drive)
{
    // A built-in slot says what it is by its bus; a USB reader only through its model name.
    if (drive.busType == platform::kBusTypeSd) return kTypeSD;
    if (drive.busType == platform::kBusTypeMmc) return kTypeMMC;
    return CardTypeFromModel(drive.product);
}

}  // namespace

std::vector<CardSlot> CDriveCardScanner::SlotsOf(const platform::DriveListing& listing)
{
    std::vector<CardSlot> slots;
    std::set<std::uint32_t> disksSeen;
    for (const auto& drive : listing.drives) {
        if (drive.letter < 'A' || drive.letter > 'Z') continue;
        if (!drive.storageDevice || drive.deviceType != platform::kDeviceTypeDisk) continue;
        if (!drive.propertiesKnown || !drive.removableMedia || !IsCardBus(drive.busType)) continue;
        if (listing.systemDiskKnown && drive.deviceNumber == listing.systemDiskNumber) continue;
        // A card with several volumes is still one card: the disk is formatted as a whole.
        if (!disksSeen.insert(drive.deviceNumber).second) continue;

        CardSlot slot;
        slot.key = std::string("drive:") + drive.letter;
        slot.fixedLetter = drive.letter;
        slot.cardType = CardTypeOf(drive);
        slot.sectors = drive.bytes / 512;
        slot.present = slot.sectors > 0;
        slot.writeProtected = slot.present && drive.writeProtected;
        slot.devicePath = "\\\\.\\PhysicalDrive" + std::to_string(drive.deviceNumber);
        slots.push_back(slot);
    }
    std::sort(slots.begin(), slots.end(), [](const CardSlot& a, const CardSlot& b) { return a.key < b.key; });
    return slots;
}

std::vector<CardSlot> CDriveCardScanner::Scan(const std::vector<std::string>&) const
{
    // The queries open no volume for reading or writing, so a slot being formatted is asked too:
    // the table model keeps such a slot as it was until the job ends.
    return m_source ? SlotsOf(m_source()) : std::vector<CardSlot>();
}

}  // namespace pellor
