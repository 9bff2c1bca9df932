// SPDX-License-Identifier: GPL-3.0-or-later
// The one media policy: cards, system disks and mounts, from sysfs and the kernel's tables in /proc.
#include "platform/MediaPolicy.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <tuple>
#include <string_view>
#include <utility>

#include "platform/SystemCalls.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string ReadFirstLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

// Calls fn for each entry of a folder; a missing folder has none. (The range-for form of
// directory_iterator throws when stepping fails.)
template <class Fn>
void ForEachEntry(const fs::path& folder, Fn fn)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) fn(it->path());
}

bool ParseDeviceNumber(const std::string& text, dev_t* out)
{
    unsigned maj = 0, min = 0;
    char colon = 0;
    std::istringstream in(text);
    if (!(in >> maj >> colon >> min) || colon != ':') return false;
    *out = makedev(maj, min);
    return true;
}

std::string DeviceNumberText(dev_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }

// prefix followed by at least one character of the class only: "sd" + letters, "mmcblk" + digits
// (so that mmcblk0boot0 and mmcblk0rpmb, the eMMC's own areas, do not match).
bool IsName(const std::string& name, const char* prefix, bool digits)
{
    const std::size_t length = std::char_traits<char>::length(prefix);
    if (name.size() <= length || name.compare(0, length, prefix) != 0) return false;
    for (std::size_t at = length; at < name.size(); ++at) {
        const char ch = name[at];
        if (digits ? (ch < '0' || ch > '9') : (ch < 'a' || ch > 'z')) return false;
    }
    return true;
}

// The kernel name a /dev path stands for (/dev/sdb1 -> sdb1, /dev/mapper/x -> dm-0 when it exists).
std::string KernelName(const std::string& devPath)
{
    std::error_code ec;
    const fs::path resolved = fs::canonical(devPath, ec);
    return (ec ? fs::path(devPath) : resolved).filename().string();
}

void Collect(const fs::path& node, DiskDevices& set, int depth)
{
    std::error_code ec;
    // Eight levels are more than any real stack (partition, crypt, LVM, md) and stop a looping tree.
    if (depth > 8 || !set.names.insert(node.filename().string()).second) return;
    dev_t number = 0;
    if (ParseDeviceNumber(ReadFirstLine(node / "dev"), &number)) set.numbers.insert(number);
    // A partition's folder is named after its disk (sdb1, mmcblk0p1): the disk's other entries, its
    // attributes and queue, power and holders folders, are not looked into.
    const std::string name = node.filename().string();
    ForEachEntry(node, [&](const fs::path& entry) {
        const std::string child = entry.filename().string();
        if (child.size() > name.size() && child.compare(0, name.size(), name) == 0 &&
            fs::exists(entry / "partition", ec))
            Collect(entry, set, depth + 1);
    });
    ForEachEntry(node / "holders", [&](const fs::path& holder) {
        const fs::path target = fs::canonical(holder, ec);
        if (!ec) Collect(target, set, depth + 1);
    });
}

// The kernel writes a space, tab, newline and backslash in a path of its tables as \ and three octal
// digits (\040 for a space); everything else stands as it is.
std::string Unescape(std::string_view field)
{
    std::string text;
    text.reserve(field.size());
    for (std::size_t at = 0; at < field.size(); ++at) {
        const auto octal = [&](std::size_t i) { return i < field.size() && field[i] >= '0' && field[i] <= '7'; };
        if (field[at] == '\\' && octal(at + 1) && octal(at + 2) && octal(at + 3)) {
            text += static_cast<char>(((field[at + 1] - '0') << 6) | ((field[at + 2] - '0') << 3) | (field[at + 3] - '0'));
            at += 3;
        } else {
            text += field[at];
        }
    }
    return text;
}

// The fields of one line of a kernel table, split at spaces and tabs.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

// Calls fn with each line of a whole file read through the system-call table; false when it cannot be read.
template <class Fn>
bool ForEachLine(const std::string& path, Fn fn)
{
    std::string text;
    if (!Sys().readFile(path.c_str(), &text)) return false;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        fn(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return true;
}


// The kind of card a disk folder is, read from sysfs.
CardReaderKind ReadCardReaderKind(const fs::path& diskDir)
{
    const std::string name = diskDir.filename().string();
    std::error_code ec;
    if (IsName(name, "sd", false)) {
        if (ReadFirstLine(diskDir / "removable") != "1") return CardReaderKind::None;  // a fixed disk
        const fs::path scsi = fs::canonical(diskDir / "device", ec);
        // A removable disk elsewhere (SATA, FireWire, a virtual controller) is a drive, not a reader slot.
        if (ec || scsi.string().find("/usb") == std::string::npos) return CardReaderKind::None;
        // Type 0 is a direct-access block device; a reader's slots are nothing else.
        if (fs::exists(diskDir / "device/type", ec) && ReadFirstLine(diskDir / "device/type") != "0")
            return CardReaderKind::None;
        return CardReaderKind::UsbReaderLun;
    }
    if (IsName(name, "mmcblk", true)) {
        const std::string type = ReadFirstLine(diskDir / "device/type");
        if (type == "SD") return CardReaderKind::MmcSlot;
        // An MMC card in a slot is removable; a soldered eMMC, the machine's own storage, is not.
        if (type == "MMC" && ReadFirstLine(diskDir / "removable") == "1") return CardReaderKind::MmcSlot;
        return CardReaderKind::None;
    }
    if (IsName(name, "mspblk", true) || IsName(name, "msblk", true)) return CardReaderKind::MemoryStick;
    return CardReaderKind::None;
}

fs::path FindDiskDirectory(const std::string& sysRoot, dev_t device, bool blockDevice)
{
    std::error_code ec;
    const fs::path sys(sysRoot);
    if (blockDevice) {
        fs::path node = fs::canonical(sys / "dev/block" / DeviceNumberText(device), ec);
        if (ec) return {};
        // A partition's folder sits inside its disk's and has a "partition" attribute.
        if (fs::exists(node / "partition", ec)) node = node.parent_path();
        return node;
    }
    const fs::path node = fs::canonical(sys / "dev/char" / DeviceNumberText(device), ec);
    if (ec) return {};
    // A SCSI generic node's SCSI device carries the disk that the sd driver made of it.
    fs::path disk;
    ForEachEntry(node / "device/block", [&](const fs::path& entry) {
        std::error_code inner;
        const fs::path resolved = fs::canonical(entry, inner);
        if (!inner) disk = resolved;
    });
    return disk;
}

std::optional<std::vector<MountEntry>> ParseMountTable(const std::string& procRoot)
{
    std::vector<MountEntry> mounts;
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    // (proc(5)); the optional fields end at the lone "-".
    const bool read = ForEachLine(procRoot + "/self/mountinfo", [&](std::string_view line) {
        const std::vector<std::string_view> fields = Fields(line);
        if (fields.size() < 6) return;
        MountEntry mount;
        ParseDeviceNumber(std::string(fields[2]), &mount.device);
        mount.target = Unescape(fields[4]);
        for (std::size_t at = 6; at + 2 < fields.size(); ++at) {
            if (fields[at] != "-") continue;
            mount.source = Unescape(fields[at + 2]);
            break;
        }
        mounts.push_back(std::move(mount));
    });
    if (!read) return std::nullopt;
    return mounts;
}

// The names of the active swap areas: a header line, then FILENAME TYPE SIZE USED PRIORITY per area.
std::optional<std::vector<std::string>> ParseSwapAreas(const std::string& procRoot)
{
    std::vector<std::string> names;
    bool header = true;
    const bool read = ForEachLine(procRoot + "/swaps", [&](std::string_view line) {
        const std::vector<std::string_view> fields = Fields(line);
        if (!std::exchange(header, false) && !fields.empty()) names.push_back(Unescape(fields[0]));
    });
    if (!read) return std::nullopt;
    return names;
}

}  // namespace

struct ScopedMediaSnapshot::Views {
    std::map<std::tuple<std::string, dev_t, bool>, fs::path> diskDirectories;
    std::map<fs::path, CardReaderKind> kinds;
    std::map<fs::path, DiskDevices> devices;
    std::map<fs::path, std::optional<dev_t>> numbers;
    std::map<std::string, std::optional<std::vector<MountEntry>>> mountTables;
    std::map<std::string, std::optional<std::vector<std::string>>> swapAreas;
};

namespace {

thread_local ScopedMediaSnapshot::Views* t_views = nullptr;

// What compute() answers for key, kept in this thread's snapshot when there is one.
template <class Value, class Key, class Compute>
Value Remembered(std::map<Key, Value> ScopedMediaSnapshot::Views::*map, const Key& key, Compute compute)
{
    if (!t_views) return compute();
    auto& kept = t_views->*map;
    auto it = kept.find(key);
    if (it == kept.end()) it = kept.emplace(key, compute()).first;
    return it->second;
}

std::optional<std::vector<std::string>> SwapAreas(const std::string& procRoot)
{
    return Remembered(&ScopedMediaSnapshot::Views::swapAreas, procRoot, [&] { return ParseSwapAreas(procRoot); });
}

}  // namespace

ScopedMediaSnapshot::ScopedMediaSnapshot() : m_pOuter(t_views), m_views(std::make_unique<Views>())
{
    t_views = m_views.get();
}

ScopedMediaSnapshot::~ScopedMediaSnapshot() { t_views = m_pOuter; }

void MountsChanged()
{
    if (t_views) t_views->mountTables.clear();
}

CardReaderKind CardReaderOf(const fs::path& diskDir)
{
    return Remembered(&ScopedMediaSnapshot::Views::kinds, diskDir, [&] { return ReadCardReaderKind(diskDir); });
}

fs::path DiskDirectoryOf(const std::string& sysRoot, dev_t device, bool blockDevice)
{
    return Remembered(&ScopedMediaSnapshot::Views::diskDirectories, std::make_tuple(sysRoot, device, blockDevice),
                      [&] { return FindDiskDirectory(sysRoot, device, blockDevice); });
}

DiskDevices DevicesOfDisk(const fs::path& diskDir)
{
    return Remembered(&ScopedMediaSnapshot::Views::devices, diskDir, [&] {
        DiskDevices set;
        if (!diskDir.empty()) Collect(diskDir, set, 0);
        return set;
    });
}

bool DiskNumberOf(const fs::path& diskDir, dev_t* number)
{
    const std::optional<dev_t> found = Remembered(&ScopedMediaSnapshot::Views::numbers, diskDir, [&] {
        dev_t value = 0;
        return ParseDeviceNumber(ReadFirstLine(diskDir / "dev"), &value) ? std::optional<dev_t>(value) : std::nullopt;
    });
    if (found) *number = *found;
    return found.has_value();
}

bool ReadMountTable(const std::string& procRoot, std::vector<MountEntry>& mounts)
{
    const std::optional<std::vector<MountEntry>> table =
        Remembered(&ScopedMediaSnapshot::Views::mountTables, procRoot, [&] { return ParseMountTable(procRoot); });
    mounts = table.value_or(std::vector<MountEntry>());
    return table.has_value();
}

bool IsSystemMountPoint(const std::string& mountPoint)
{
    if (mountPoint == "/") return true;
    for (const char* top : {"/boot", "/usr", "/var", "/home"}) {
        const std::string prefix(top);
        if (mountPoint == prefix || mountPoint.rfind(prefix + "/", 0) == 0) return true;
    }
    for (const char* top : {"/etc", "/opt", "/root", "/srv"})
        if (mountPoint == top) return true;
    return false;
}

bool MountIsOn(const MountEntry& mount, const DiskDevices& devices)
{
    if (devices.numbers.count(mount.device)) return true;
    return mount.source.rfind("/dev/", 0) == 0 && devices.names.count(KernelName(mount.source));
}

std::string SystemUseOf(const DiskDevices& devices, const std::string& procRoot,
                        int (*statFn)(const char*, struct stat*))
{
    std::vector<MountEntry> mounts;
    if (!ReadMountTable(procRoot, mounts)) return "the mount table cannot be read";
    for (const MountEntry& mount : mounts)
        if (IsSystemMountPoint(mount.target) && MountIsOn(mount, devices))
            return "holds the mounted system file system " + mount.target;

    const std::optional<std::vector<std::string>> swaps = SwapAreas(procRoot);
    if (!swaps) return "the swap areas cannot be read";
    for (const std::string& source : *swaps) {
        struct stat st {};
        if (statFn && statFn(source.c_str(), &st) == 0) {
            // A swap partition by its device number, a swap file by the device it is stored on.
            const dev_t dev = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
            if (devices.numbers.count(dev)) return "holds the active swap area " + source;
        }
        if (devices.names.count(KernelName(source))) return "holds the active swap area " + source;
    }
    return std::string();
}

}  // namespace platform
