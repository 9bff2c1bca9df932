// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the card-reader slots from sysfs (block devices, their SCSI and mmc parents).
#include "server/SysfsCardScanner.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include <fcntl.h>
#include <systemd/sd-device.h>
#include <unistd.h>

#include "platform/MediaPolicy.h"
#include "platform/SystemCalls.h"
#include "platform/SystemRoots.h"

namespace fs = std::filesystem;

namespace pellor {
namespace {

std::string ReadAttribute(const fs::path& path)
{
    std::string line;
    if (!platform::Sys().readFile(path.c_str(), &line)) return {};
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

std::uint64_t ReadNumber(const fs::path& path)
{
    std::string text = ReadAttribute(path);
    std::uint64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return value;
}

fs::path Resolve(const fs::path& path)
{
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return error ? fs::path() : resolved;
}

void OpenAndClose(const std::string& devicePath)
{
    // Opening the node is what makes some readers look for a card again.
    const int fd = platform::Sys().open(devicePath.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) platform::Sys().close(fd);
}

// prefix followed by at least one character of the class: "sd" + letters, "mmcblk" + digits. Done by
// hand because the scan runs several times a second and a regex would cost more than the scan.
bool IsName(const std::string& name, const char* prefix, bool digits)
{
    std::size_t length = std::char_traits<char>::length(prefix);
    if (name.size() <= length || name.compare(0, length, prefix) != 0) return false;
    for (std::size_t at = length; at < name.size(); ++at) {
        char ch = name[at];
        if (digits ? (ch < '0' || ch > '9') : (ch < 'a' || ch > 'z')) return false;
    }
    return true;
}

}  // namespace

CSysfsCardScanner::CSysfsCardScanner() : m_probe(&OpenAndClose) {}

std::uint8_t CSysfsCardScanner::TypeFromModel(const std::string& model) { return CardTypeFromModel(model); }

CSysfsCardScanner::DeviceListing CSysfsCardScanner::DatabaseDevices(const std::string&, const char* subsystem)
{
    DeviceListing listing;
    // With udev running, a device is taken once udev has finished with it; without udev (a
    // container, an early boot) there is nobody to wait for.
    listing.udevRuns = platform::Sys().access("/run/udev/control", F_OK) == 0;
    sd_device_enumerator* raw = nullptr;
    if (sd_device_enumerator_new(&raw) < 0) return listing;
    std::unique_ptr<sd_device_enumerator, sd_device_enumerator* (*)(sd_device_enumerator*)> enumerator(
        raw, &sd_device_enumerator_unref);
    if (sd_device_enumerator_add_match_subsystem(raw, subsystem, 1) < 0) return listing;
    // By default the database leaves out devices udev has not recorded; they are listed here and
    // left out, where that matters, by the scan's own rule.
    if (sd_device_enumerator_allow_uninitialized(raw) < 0) return listing;
    for (sd_device* device = sd_device_enumerator_get_device_first(raw); device;
         device = sd_device_enumerator_get_device_next(raw)) {
        const char* syspath = nullptr;
        if (sd_device_get_syspath(device, &syspath) < 0 || !syspath) continue;
        const char* devtype = nullptr;
        DeviceEntry entry{syspath, "", sd_device_get_is_initialized(device) > 0};
        if (sd_device_get_devtype(device, &devtype) >= 0 && devtype) entry.devtype = devtype;
        listing.entries.push_back(std::move(entry));
    }
    return listing;
}

CSysfsCardScanner::DeviceListing CSysfsCardScanner::FolderDevices(const std::string& sysRoot, const char* subsystem)
{
    // sysfs's own folders: class/<subsystem> lists every device of it; a tree with only block/ (as
    // /sys/block lists the disks) has its partitions as the disks' subfolders holding "partition".
    // No udev looks after a tree of folders.
    DeviceListing listing;
    auto devtypeOf = [](const fs::path& device) {
        std::ifstream uevent(device / "uevent");
        for (std::string line; std::getline(uevent, line);)
            if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
        std::error_code error;
        return std::string(fs::exists(device / "partition", error) ? "partition" : "disk");
    };
    const bool block = std::string(subsystem) == "block";
    std::error_code error;
    fs::path folder = fs::path(sysRoot) / "class" / subsystem;
    const bool classFolder = fs::is_directory(folder, error);
    if (!classFolder && block) folder = fs::path(sysRoot) / "block";
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        listing.entries.push_back({it->path(), block ? devtypeOf(it->path()) : std::string(), true});
        if (classFolder || !block) continue;
        std::error_code inner;
        for (fs::directory_iterator part(it->path(), inner), last; !inner && part != last; part.increment(inner))
            if (fs::exists(part->path() / "partition", inner)) listing.entries.push_back({part->path(), "partition", true});
    }
    return listing;
}

std::vector<fs::path> CSysfsCardScanner::Devices(const DeviceListing& listing, const char* subsystem)
{
    std::vector<fs::path> devices;
    const bool block = std::string(subsystem) == "block";
    for (const DeviceEntry& entry : listing.entries) {
        if (listing.udevRuns && !entry.initialized) continue;
        // Partitions are part of their disk's slot.
        if (block && entry.devtype != "disk") continue;
        devices.push_back(entry.syspath);
    }
    return devices;
}

std::vector<fs::path> CSysfsCardScanner::Devices(const char* subsystem) const
{
    return Devices(m_source(platform::Roots().sys, subsystem), subsystem);
}

std::vector<CardSlot> CSysfsCardScanner::Scan(const std::vector<std::string>& skipProbe) const
{
    std::vector<CardSlot> slots;
    const std::string rootText = Resolve(platform::Roots().sys).string();
    // Keys are written relative to the sysfs root so that a fixture tree yields the same keys.
    auto keyOf = [&](const fs::path& resolved) {
        std::string text = resolved.string();
        if (!rootText.empty() && text.compare(0, rootText.size(), rootText) == 0) text.erase(0, rootText.size());
        return text;
    };
    auto probeAllowed = [&](const std::string& device) {
        return std::find(skipProbe.begin(), skipProbe.end(), device) == skipProbe.end();
    };

    std::set<std::string> mmcHostsSeen;
    const auto now = std::chrono::steady_clock::now();
    // Only the device database's changes come as events; any other source is asked at every scan.
    const bool eventsCover = m_source == &DatabaseDevices;
    const auto refresh = m_bEventsSeen ? kRefreshPeriodWithEvents : kRefreshPeriod;
    if (!eventsCover || !m_bDevicesKnown || now - m_enumerated >= refresh) {
        m_blockDevices = Devices("block");
        m_mmcHosts = Devices("mmc_host");
        m_bDevicesKnown = true;
        m_enumerated = now;
    }
    for (const fs::path& block : m_blockDevices) {
        const std::string name = block.filename().string();
        const std::string device = "/dev/" + name;

        const platform::CardReaderKind kind = platform::CardReaderOf(block);
        if (kind == platform::CardReaderKind::UsbReaderLun) {
            fs::path scsi = Resolve(block / "device");
            // The SCSI address is host:channel:target:lun.
            std::string address = scsi.filename().string();
            std::size_t colon = address.rfind(':');
            int lun = colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
            std::string port = keyOf(scsi);
            std::size_t host = port.find("/host");
            if (host != std::string::npos) port.erase(host);
            if (probeAllowed(device) && m_probe) m_probe(device);
            CardSlot slot;
            slot.key = "usb:" + port + "#" + std::to_string(lun);
            slot.lun = static_cast<std::uint8_t>(lun);
            slot.cardType = TypeFromModel(ReadAttribute(block / "device" / "model"));
            slot.sectors = ReadNumber(block / "size");  // sysfs counts 512-byte sectors whatever the block size
            slot.present = slot.sectors > 0;
            // The kernel's ro: what the reader said of the lock switch (MODE SENSE's write-protect
            // bit of a USB reader, the switch line of a built-in slot).
            slot.writeProtected = slot.present && ReadNumber(block / "ro") != 0;
            slot.devicePath = device;
            slots.push_back(slot);
        } else if (kind == platform::CardReaderKind::MmcSlot) {
            fs::path host = Resolve(block / "device").parent_path();
            mmcHostsSeen.insert(host.string());
            CardSlot slot;
            slot.cardType = ReadAttribute(block / "device" / "type") == "SD" ? kTypeSD : kTypeMMC;
            slot.key = "mmc:" + keyOf(host);
            slot.sectors = ReadNumber(block / "size");
            slot.present = slot.sectors > 0;
            // The kernel's ro: what the reader said of the lock switch (MODE SENSE's write-protect
            // bit of a USB reader, the switch line of a built-in slot).
            slot.writeProtected = slot.present && ReadNumber(block / "ro") != 0;
            slot.devicePath = device;
            slots.push_back(slot);
        } else if (kind == platform::CardReaderKind::MemoryStick) {
            fs::path stick = Resolve(block / "device");
            CardSlot slot;
            slot.key = "ms:" + keyOf(stick.empty() ? block : stick);
            slot.cardType = name.compare(0, 3, "msp") == 0 ? kTypeMSPRO : kTypeMS;
            slot.sectors = ReadNumber(block / "size");
            slot.present = slot.sectors > 0;
            // The kernel's ro: what the reader said of the lock switch (MODE SENSE's write-protect
            // bit of a USB reader, the switch line of a built-in slot).
            slot.writeProtected = slot.present && ReadNumber(block / "ro") != 0;
            slot.devicePath = device;
            slots.push_back(slot);
        } else if (IsName(name, "mmcblk", true)) {
            // A disk of a built-in slot that is no card (eMMC): its host is taken, but is no slot.
            fs::path card = Resolve(block / "device");
            if (!card.empty()) mmcHostsSeen.insert(card.parent_path().string());
        }
    }

    // An mmc host without a card is an empty slot of a built-in reader. A host holding a device that
    // is not a card disk (SDIO, eMMC) was left out above and is not a slot.
    for (const fs::path& entry : m_mmcHosts) {
        fs::path host = Resolve(entry);
        if (host.empty() || mmcHostsSeen.count(host.string())) continue;
        bool holdsDevice = false;
        std::error_code inner;
        for (const auto& child : fs::directory_iterator(host, inner))
            if (child.path().filename().string().rfind(entry.filename().string() + ":", 0) == 0) holdsDevice = true;
        if (holdsDevice) continue;
        CardSlot slot;
        slot.key = "mmc:" + keyOf(host);
        slot.cardType = kTypeSD;
        slots.push_back(slot);
    }

    std::sort(slots.begin(), slots.end(), [](const CardSlot& a, const CardSlot& b) { return a.key < b.key; });
    return slots;
}

}  // namespace pellor
