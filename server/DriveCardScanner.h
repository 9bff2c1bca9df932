// SPDX-License-Identifier: GPL-3.0-or-later
// CDriveCardScanner: the card-reader slots of a Windows machine, from its drive letters.
//
// What counts as a card slot: a drive letter whose volume sits on a disk with removable media on a
// USB, SD or MMC bus, and which is not the disk that holds the running system. Fixed disks,
// network and optical drives and anything the storage queries do not describe are never slots. A
// slot keeps the system's own letter for it (a format opens the card's volume by that letter), and
// one disk is one slot, under the first of its letters; its device is \\.\PhysicalDriveN. An empty
// slot of a reader (no medium) is a slot without a card.
#pragma once

#include "platform/Drives.h"
#include "server/CardSlotScanner.h"

namespace pellor {

class CDriveCardScanner final : public CCardSlotScanner {
public:
    // Where the drive letters come from: the system (platform::ListDrives) or a test's own.
    using DriveSource = platform::DriveListing (*)();
    explicit CDriveCardScanner(DriveSource source) : m_source(source) {}

    std::vector<CardSlot> Scan(const std::vector<std::string>& skipProbe = {}) const override;

    // The slots a listing describes: the rules above, whatever the source.
    static std::vector<CardSlot> SlotsOf(const platform::DriveListing& listing);

private:
    DriveSource m_source;
};

}  // namespace pellor
