// SPDX-License-Identifier: GPL-3.0-or-later
// What sysfs tells of a card: its reader's model, and a built-in slot's copy of the card's registers.
#include "SysfsCardFacts.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "platform/SystemCalls.h"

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

std::string Resolved(const std::string& path)
{
    char resolved[PATH_MAX];
    if (Sys().realpath(path.c_str(), resolved) == nullptr) return {};
    return resolved;
}

// Whether folder is a USB device: it belongs to the usb bus, and is not one of a device's
// interfaces, which the kernel names "bus-port:config.interface" and which state no rate.
bool IsUsbDevice(const std::string& folder)
{
    const std::string bus = Resolved(folder + "/subsystem");
    if (bus.size() < 4 || bus.compare(bus.size() - 4, 4, "/usb") != 0) return false;
    return folder.find(':', folder.rfind('/')) == std::string::npos;
}

// The rate a USB device's link was set up at, from its speed attribute; 0 when it says none.
double UsbLinkRate(const std::string& device)
{
    std::string text;
    if (!Sys().readFile((device + "/speed").c_str(), &text)) return 0;
    char* end = nullptr;
    const double mbps = std::strtod(text.c_str(), &end);
    return end != text.c_str() && mbps > 0 ? mbps : 0;
}

}  // namespace

double ReadReaderLinkMbps(const std::string& sysRoot, const std::string& devicePath)
{
    // The node's own number leads to its folder, whatever name or link the path gives it: a disk
    // (/dev/sdX, /dev/mmcblkN) under dev/block, a SCSI generic node (/dev/sgN) under dev/char.
    struct stat node {};
    if (Sys().stat(devicePath.c_str(), &node) != 0) return 0;
    const char* kind = S_ISBLK(node.st_mode) ? "block" : S_ISCHR(node.st_mode) ? "char" : nullptr;
    if (kind == nullptr) return 0;  // an image file
    const std::string number = std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
    std::string folder = Resolved(sysRoot + "/dev/" + kind + "/" + number);
    const std::string devices = Resolved(sysRoot + "/devices");
    if (folder.empty() || devices.empty()) return 0;
    // Up from the node towards the host: the first USB device met is the reader itself, whose rate
    // is what its link runs at whatever the hubs above it could do; a built-in slot meets none.
    while (folder.size() > devices.size() && folder.compare(0, devices.size() + 1, devices + "/") == 0) {
        if (IsUsbDevice(folder)) return UsbLinkRate(folder);
        folder.erase(folder.rfind('/'));
    }
    return 0;
}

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
