// SPDX-License-Identifier: GPL-3.0-or-later
// What a card holds now, on Windows: its partition table and the FAT volumes on it, read from the
// card's first sectors through the Win32 call table, and its reader's product name.
#include "platform/CardContents.h"

#include <array>
#include <string>

#include "engine/FatFields.h"
#include "engine/LittleEndian.h"
#include "platform/CString.h"
#include "../Win32Calls.h"

namespace platform {
namespace {

using Sector = std::array<std::uint8_t, SECTOR_SIZE>;

constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kShareReadWrite = 3;
constexpr std::uint32_t kOpenExisting = 3;

struct Opened {
    void* handle = nullptr;
    ~Opened()
    {
        if (handle) win32::Win32().closeHandle(handle);
    }
};

bool ReadSector(void* handle, std::uint64_t lba, Sector& sector)
{
    std::uint32_t done = 0;
    return win32::Win32().readAt(handle, sector.data(), SECTOR_SIZE, lba * SECTOR_SIZE, &done) == 0 &&
           done == SECTOR_SIZE;
}

std::string Trimmed(const std::uint8_t* text, std::size_t size)
{
    std::string value(reinterpret_cast<const char*>(text), size);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

// A FAT boot sector: its file-system type text says which layout, and where the label is.
bool FatVolume(const Sector& sector, std::string& label)
{
    if (sector[MBR_Signature] != 0x55 || sector[MBR_Signature + 1] != 0xAA) return false;
    if (Trimmed(&sector[BS32_FilSysType], 5) == "FAT32") {
        label = Trimmed(&sector[BS32_VolLab], 11);
    } else if (Trimmed(&sector[BS_FilSysType], 3) == "FAT") {
        label = Trimmed(&sector[BS_VolLab], 11);
    } else {
        return false;
    }
    if (label == "NO NAME") label.clear();
    return true;
}

bool ReadContents(const std::string& path, CardContents& out)
{
    out = CardContents{};
    Opened card;
    const std::u16string wide = Utf8ToUtf16(path);
    if (win32::Win32().createFile(wide.c_str(), kGenericRead, kShareReadWrite, kOpenExisting, 0, &card.handle) != 0)
        return false;
    Sector first{};
    if (!ReadSector(card.handle, 0, first)) return false;
    std::string label;
    if (FatVolume(first, label)) {
        out.fsType = "vfat";
        out.label = label;
        return true;
    }
    if (first[MBR_Signature] != 0x55 || first[MBR_Signature + 1] != 0xAA) return true;  // nothing recognised
    out.tableType = "dos";
    for (unsigned i = 0; i < 4; ++i) {
        const std::uint8_t* entry = &first[MBR_Table + i * MBR_EntrySize];
        const std::uint32_t start = LoadLe32(entry, PTE_StartLba);
        const std::uint32_t size = LoadLe32(entry, PTE_SizeLba);
        if (entry[PTE_Type] == 0 || size == 0) continue;
        PartitionContents partition;
        partition.number = i + 1;
        partition.offset = std::uint64_t{start} * SECTOR_SIZE;
        partition.size = std::uint64_t{size} * SECTOR_SIZE;
        Sector boot{};
        if (ReadSector(card.handle, start, boot) && FatVolume(boot, label)) {
            partition.fsType = "vfat";
            partition.label = label;
        }
        out.partitions.push_back(partition);
    }
    return true;
}

std::string ReaderProduct(const std::string& devicePath)
{
    Opened device;
    const std::u16string wide = Utf8ToUtf16(devicePath);
    if (win32::Win32().createFile(wide.c_str(), 0, kShareReadWrite, kOpenExisting, 0, &device.handle) != 0) return {};
    win32::StorageFacts facts;
    if (win32::Win32().storageFacts(device.handle, &facts) != 0) return {};  // an image file has no reader
    std::string product = facts.product;
    while (!product.empty() && product.back() == ' ') product.pop_back();
    return product;
}

// A card's own registers come from the Linux kernel's copy of them; Windows hands out none.
bool NoCardRegisters(const std::string&, CardRegisters& out)
{
    out = CardRegisters{};
    return false;
}

// The rate a USB reader's link runs at is known on Windows only to the hub it is plugged into
// (IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX on the hub's own handle, found through the device
// tree): no call on the disk's handle gives it, so it stays unknown.
double NoLinkRate(const std::string&) { return 0; }

CardContentsCalls DefaultCalls() { return {ReadContents, ReaderProduct, NoCardRegisters, NoLinkRate}; }

}  // namespace

bool ReadCardRegisters(const std::string&, const std::string& devicePath, CardRegisters& out)
{
    return NoCardRegisters(devicePath, out);
}

double ReadReaderLinkMbps(const std::string&, const std::string& devicePath) { return NoLinkRate(devicePath); }

CardContentsCalls& CardContentsSystemCalls()
{
    static CardContentsCalls calls = DefaultCalls();
    return calls;
}

void ResetCardContentsSystemCalls() { CardContentsSystemCalls() = DefaultCalls(); }

}  // namespace platform
