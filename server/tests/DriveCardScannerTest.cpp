// SPDX-License-Identifier: GPL-3.0-or-later
// Card slots from drive letters: which disks are card slots, and the letters they keep.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/CardTableModel.h"
#include "server/DriveCardScanner.h"

namespace {

using platform::DriveFacts;
using pellor::CardSlot;
using pellor::CDriveCardScanner;

constexpr std::uint32_t kBusSata = 11;
constexpr std::uint32_t kDeviceTypeCdRom = 2;

DriveFacts Drive(char letter, std::uint32_t disk, std::uint32_t bus, bool removable, std::uint64_t bytes,
                 const char* product = "")
{
    DriveFacts drive;
    drive.letter = letter;
    drive.storageDevice = true;
    drive.deviceType = platform::kDeviceTypeDisk;
    drive.deviceNumber = disk;
    drive.propertiesKnown = true;
    drive.busType = bus;
    drive.removableMedia = removable;
    drive.bytes = bytes;
    drive.product = product;
    return drive;
}

// One machine: the system disk, a USB reader with a card and an empty slot, a built-in SD slot, and
// what is never a card slot.
platform::DriveListing Machine()
{
    platform::DriveListing listing;
    listing.systemDiskKnown = true;
    listing.systemDiskNumber = 0;
    listing.drives = {
        Drive('C', 0, kBusSata, false, 256ull << 30),                                  // the system's own disk
        Drive('D', 1, kBusSata, false, 1ull << 40),                                    // a second fixed disk
        Drive('E', 2, platform::kBusTypeUsb, true, 3997696ull * 512, "USB SD Reader"),  // a card in a USB reader
        Drive('F', 3, platform::kBusTypeUsb, true, 0, "USB CF Reader"),                // the reader's empty CF slot
        Drive('G', 4, platform::kBusTypeSd, true, 62333952ull * 512),                   // a built-in SD slot
        Drive('H', 5, platform::kBusTypeUsb, false, 500ull << 30, "USB HDD"),          // a USB hard disk: fixed media
        Drive('I', 2, platform::kBusTypeUsb, true, 3997696ull * 512, "USB SD Reader"),  // the E: card's second volume
        Drive('J', 0, platform::kBusTypeUsb, true, 64ull << 30, "Stick"),              // removable, but the system disk
    };
    DriveFacts network;  // a network drive: no storage device behind the letter
    network.letter = 'N';
    DriveFacts optical = Drive('O', 0, kBusSata, true, 700ull << 20);
    optical.deviceType = kDeviceTypeCdRom;
    optical.deviceNumber = 7;
    DriveFacts unknown = Drive('P', 8, platform::kBusTypeUsb, true, 1 << 20);
    unknown.propertiesKnown = false;  // the storage properties could not be asked
    listing.drives.push_back(network);
    listing.drives.push_back(optical);
    listing.drives.push_back(unknown);
    return listing;
}

TEST(DriveCardScanner, FindsRemovableUsbSdAndMmcDisksButNotTheSystemDisk)
{
    const std::vector<CardSlot> slots = CDriveCardScanner::SlotsOf(Machine());
    ASSERT_EQ(slots.size(), 3u);

    EXPECT_EQ(slots[0].key, "drive:E");
    EXPECT_EQ(slots[0].fixedLetter, 'E');
    EXPECT_TRUE(slots[0].present);
    EXPECT_EQ(slots[0].sectors, 3997696u);
    EXPECT_EQ(slots[0].cardType, pellor::kTypeSD);  // from the reader's model name
    EXPECT_EQ(slots[0].devicePath, "\\\\.\\PhysicalDrive2");

    EXPECT_EQ(slots[1].key, "drive:F");
    EXPECT_FALSE(slots[1].present);  // an empty slot is listed, without a card
    EXPECT_EQ(slots[1].cardType, pellor::kTypeCF);

    EXPECT_EQ(slots[2].key, "drive:G");
    EXPECT_EQ(slots[2].cardType, pellor::kTypeSD);  // from the bus
    EXPECT_EQ(slots[2].devicePath, "\\\\.\\PhysicalDrive4");
}

TEST(DriveCardScanner, WithoutKnowingTheSystemDiskARemovableDiskCounts)
{
    platform::DriveListing listing = Machine();
    listing.systemDiskKnown = false;
    const std::vector<CardSlot> slots = CDriveCardScanner::SlotsOf(listing);
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(slots[3].key, "drive:J");

    // A write-protected card reports it; an empty slot has no lock to report.
    listing.drives[2].writeProtected = true;
    listing.drives[3].writeProtected = true;
    const std::vector<CardSlot> locked = CDriveCardScanner::SlotsOf(listing);
    EXPECT_TRUE(locked[0].writeProtected);
    EXPECT_FALSE(locked[1].writeProtected);
}

TEST(DriveCardScanner, ASlotKeepsTheSystemsLetterAndNeverTakesAnother)
{
    pellor::CCardTableModel model;
    // A virtual card on E: first: the reader slot the system lettered E: must not move to F:, or a
    // format of "F:" would open another volume.
    const std::string image = (std::filesystem::temp_directory_path() / "miravel-no-such-card.img").string();
    ASSERT_EQ(model.AddVirtualCard('E', pellor::kTypeSD, image), "");
    model.Update(CDriveCardScanner::SlotsOf(Machine()));
    std::map<char, std::string> present = model.PresentCards();
    EXPECT_EQ(present.count('G'), 1u);
    EXPECT_EQ(present['G'], "\\\\.\\PhysicalDrive4");
    for (const auto& [letter, path] : present) EXPECT_NE(path, "\\\\.\\PhysicalDrive2") << letter;

    // Once the virtual card is gone, the slot gets its letter.
    ASSERT_EQ(model.RemoveVirtualCard('E'), "");
    model.Update(CDriveCardScanner::SlotsOf(Machine()));
    present = model.PresentCards();
    EXPECT_EQ(present['E'], "\\\\.\\PhysicalDrive2");
    EXPECT_EQ(present.count('F'), 0u);  // lettered, but empty
    const pellor::CardTable table = model.Table();
    EXPECT_EQ(table[('F' - 'A') * sizeof(CardRecord) + offsetof(CardRecord, bCardType)], pellor::kTypeCF);
}

}  // namespace
