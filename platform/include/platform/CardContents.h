// SPDX-License-Identifier: GPL-3.0-or-later
// What a card holds now and which reader it sits in, read before a format so that the warning can say
// what is about to be erased.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ScopedTable.h"

namespace platform {

struct PartitionContents {
    unsigned number = 0;        // 1-based, as the partition table counts
    std::uint64_t offset = 0;   // bytes from the start of the card
    std::uint64_t size = 0;     // bytes
    std::string fsType;         // "vfat", "ext4", ...; empty when no file system was recognised
    std::string label;          // empty when the file system has none
};

struct CardContents {
    std::uint64_t bytes = 0;    // the whole card's size as the device reports it; 0 when unknown
    std::string tableType;      // "dos", "gpt"; empty without a partition table
    std::string fsType;         // a file system on the whole card (no partition table)
    std::string label;
    std::vector<PartitionContents> partitions;

    bool IsEmpty() const { return tableType.empty() && fsType.empty() && partitions.empty(); }
};

// What a card in a built-in slot (mmcblkN) says about itself, from the kernel's copy of its registers.
// A USB reader hides all of it.
struct CardRegisters {
    std::string type;              // "SDSC", "SDHC", "SDXC", "SDUC" or "MMC"; empty when nothing is known
    bool hasManufacturer = false;
    unsigned manufacturerId = 0;   // the CID's manufacturer byte
    std::string manufacturer;      // its name when the id is a known one, empty otherwise
    std::string product;           // the CID's product name
    std::string date;              // manufacturing month and year, "MM/YYYY"
    std::string serial;            // "0x..." as the kernel gives it
    std::uint64_t eraseUnitBytes = 0;  // the card's allocation unit (preferred erase size); 0 unknown
    bool IsKnown() const { return !type.empty(); }
};

// Reads the registers of the card behind devicePath from the sysfs tree at sysRoot; false (and out
// left empty) for anything but a built-in slot's SD or MMC card.
bool ReadCardRegisters(const std::string& sysRoot, const std::string& devicePath, CardRegisters& out);

// The rate of the USB link the card's reader sits on, in Mbit/s as the bus states it (1.5, 12, 480,
// 5000, 10000, 20000), from the sysfs tree at sysRoot: the nearest USB device above the card's
// device node. 0 when it is not known: an image file, a built-in slot on the host's own bus, a node
// sysfs does not describe.
double ReadReaderLinkMbps(const std::string& sysRoot, const std::string& devicePath);

// The reads behind the calls below, so that a test can describe a card without one.
struct CardContentsCalls {
    // false when the card could not be read at all (not the same as a blank card)
    bool (*read)(const std::string& path, CardContents& out);
    // The reader's model (sysfs device/model, or an mmc card's name); empty when there is none, as
    // for an image file.
    std::string (*readerModel)(const std::string& devicePath);
    // ReadCardRegisters on the system's own sysfs.
    bool (*cardRegisters)(const std::string& devicePath, CardRegisters& out);
    // ReadReaderLinkMbps on the system's own sysfs (0 where the system gives no such rate).
    double (*readerLinkMbps)(const std::string& devicePath);
};
CardContentsCalls& CardContentsSystemCalls();
void ResetCardContentsSystemCalls();
template <>
struct TableInUse<CardContentsCalls> {
    static CardContentsCalls& Get() { return CardContentsSystemCalls(); }
};

inline bool ReadCardContents(const std::string& path, CardContents& out)
{
    return CardContentsSystemCalls().read(path, out);
}
inline std::string ReaderModel(const std::string& devicePath)
{
    return CardContentsSystemCalls().readerModel(devicePath);
}
inline bool CardRegistersOf(const std::string& devicePath, CardRegisters& out)
{
    return CardContentsSystemCalls().cardRegisters(devicePath, out);
}
inline double ReaderLinkMbps(const std::string& devicePath)
{
    return CardContentsSystemCalls().readerLinkMbps(devicePath);
}

}  // namespace platform
