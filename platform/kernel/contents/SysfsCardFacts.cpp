// SPDX-License-Identifier: GPL-3.0-or-later
// What sysfs tells of a card: its reader's model, and a built-in slot's copy of the card's registers.
#include "SysfsCardFacts.h"

#include <exception>
#include <fstream>
#include <string>

namespace platform {
namespace {

std::string FirstLine(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\t')) line.pop_back();
    return line;
}

// SD card manufacturer ids of the CID register, as the cards of these makers carry them.
const char* SdManufacturer(unsigned id)
{
    switch (id) {
    case 0x01: return "Panasonic";
    case 0x02: return "Toshiba";
    case 0x03: return "SanDisk";
    case 0x1B: return "Samsung";
    case 0x1D: return "ADATA";
    case 0x27: return "Phison";
    case 0x28: return "Lexar";
    case 0x31: return "Silicon Power";
    case 0x41: return "Kingston";
    case 0x74: return "Transcend";
    case 0x76: return "Patriot";
    case 0x82: return "Sony";
    default: return nullptr;
    }
}

bool ParseHex(const std::string& text, unsigned& value)
{
    if (text.empty()) return false;
    std::size_t used = 0;
    try {
        const unsigned long parsed = std::stoul(text, &used, 16);
        if (used != text.size() || parsed > 0xFFFFFFFFul) return false;
        value = static_cast<unsigned>(parsed);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}


}  // namespace

std::string SysfsReaderModel(const std::string& devicePath)
{

    const std::string prefix = "/dev/";
    if (devicePath.rfind(prefix, 0) != 0) return {};
    const std::string name = devicePath.substr(prefix.size());
    if (name.empty() || name.find('/') != std::string::npos) return {};
    const std::string device = "/sys/block/" + name + "/device/";
    std::string vendor = FirstLine(device + "vendor");
    std::string model = FirstLine(device + "model");
    if (model.empty()) model = FirstLine(device + "name");  // an mmc card names itself
    if (model.empty()) return {};
    return vendor.empty() ? model : vendor + " " + model;
}

bool ReadCardRegisters(const std::string& sysRoot, const std::string& devicePath, CardRegisters& out)
{
    out = CardRegisters();
    const std::string prefix = "/dev/";
    if (devicePath.rfind(prefix, 0) != 0) return false;
    const std::string name = devicePath.substr(prefix.size());
    if (name.rfind("mmcblk", 0) != 0 || name.find('/') != std::string::npos) return false;
    const std::string block = sysRoot + "/block/" + name + "/";
    const std::string device = block + "device/";
    const std::string kind = FirstLine(device + "type");
    if (kind != "SD" && kind != "MMC") return false;

    CardRegisters registers;
    if (kind == "MMC") {
        registers.type = "MMC";
    } else {
        // CSD_STRUCTURE, the register's two top bits: 0 for standard capacity, 1 for high and
        // extended capacity (told apart by size: SDXC above 32 GiB), 2 for ultra capacity.
        unsigned structure = 1;
        const std::string csd = FirstLine(device + "csd");
        unsigned top = 0;
        if (!csd.empty() && ParseHex(csd.substr(0, 1), top)) structure = top >> 2;
        std::uint64_t sectors = 0;
        try {
            sectors = std::stoull(FirstLine(block + "size"));
        } catch (const std::exception&) {
        }
        if (structure == 0) registers.type = "SDSC";
        else if (structure == 2) registers.type = "SDUC";
        else registers.type = sectors * 512 > (std::uint64_t{32} << 30) ? "SDXC" : "SDHC";
    }
    unsigned id = 0;
    if (ParseHex(FirstLine(device + "manfid"), id)) {
        registers.hasManufacturer = true;
        registers.manufacturerId = id;
        // MMC makers number themselves apart from SD's; only SD ids are named.
        const char* maker = kind == "SD" ? SdManufacturer(id) : nullptr;
        if (maker) registers.manufacturer = maker;
    }
    registers.product = FirstLine(device + "name");
    registers.date = FirstLine(device + "date");
    registers.serial = FirstLine(device + "serial");
    try {
        const std::string erase = FirstLine(device + "preferred_erase_size");
        if (!erase.empty()) registers.eraseUnitBytes = std::stoull(erase);
    } catch (const std::exception&) {
    }
    out = registers;
    return true;
}

}  // namespace platform
