// SPDX-License-Identifier: GPL-3.0-or-later
// What a card holds now and which reader it sits in, read before a format so that the warning can say
// what is about to be erased.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct PartitionContents {
    unsigned number = 0;        // 1-based, as the partition table counts
    std::uint64_t offset = 0;   // bytes from the start of the card
    std::uint64_t size = 0;     // bytes
    std::string fsType;         // "vfat", "ext4", ...; empty when no file system was recognised
    std::string label;          // empty when the file system has none
};

struct CardContents {
    std::string tableType;      // "dos", "gpt"; empty without a partition table
    std::string fsType;         // a file system on the whole card (no partition table)
    std::string label;
    std::vector<PartitionContents> partitions;

    bool IsEmpty() const { return tableType.empty() && fsType.empty() && partitions.empty(); }
};

// The reads behind the calls below, so that a test can describe a card without one.
struct CardContentsCalls {
    // false when the card could not be read at all (not the same as a blank card)
    bool (*read)(const std::string& path, CardContents& out);
    // The reader's model (sysfs device/model, or an mmc card's name); empty when there is none, as
    // for an image file.
    std::string (*readerModel)(const std::string& devicePath);
};
CardContentsCalls& CardContentsSystemCalls();
void ResetCardContentsSystemCalls();

inline bool ReadCardContents(const std::string& path, CardContents& out)
{
    return CardContentsSystemCalls().read(path, out);
}
inline std::string ReaderModel(const std::string& devicePath)
{
    return CardContentsSystemCalls().readerModel(devicePath);
}

}  // namespace platform
