// The check that keeps an erasing tool away from anything but a card or an image file.
#include "platform/MediaSafety.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "platform/PosixCalls.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Major number of the SCSI generic driver's character nodes (/dev/sgN).
constexpr unsigned kScsiGenericMajor = 21;

std::string ReadFirstLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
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

std::string DeviceNumber(dev_t dev)
{
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

// The sysfs directory of the whole disk that a block or SCSI generic node belongs to; empty when
// sysfs does not know it.
fs::path DiskDirectory(const struct stat& st)
{
    std::error_code ec;
    const fs::path sys = Roots().sys;
    if (S_ISBLK(st.st_mode)) {
        fs::path node = fs::canonical(sys / "dev/block" / DeviceNumber(st.st_rdev), ec);
        if (ec) return {};
        // A partition's directory sits inside its disk's and has a "partition" attribute.
        if (fs::exists(node / "partition", ec)) node = node.parent_path();
        return node;
    }
    if (S_ISCHR(st.st_mode)) {
        const fs::path node = fs::canonical(sys / "dev/char" / DeviceNumber(st.st_rdev), ec);
        if (ec) return {};
        // The generic node's SCSI device carries the disk that the sd driver made of it.
        fs::path disk;
        ForEachEntry(node / "device/block", [&](const fs::path& entry) { disk = fs::canonical(entry, ec); });
        return ec ? fs::path() : disk;
    }
    return {};
}

bool IsRemovable(const fs::path& disk)
{
    // Memory cards of a built-in reader appear as MMC or memory-stick disks, which report
    // removable = 0 because the card itself is the device. eMMC boot areas (mmcblk0boot0) and
    // replay-protected blocks (mmcblk0rpmb) are not cards.
    static const std::regex cardDisk("(mmcblk|mspblk|msblk)[0-9]+");
    return ReadFirstLine(disk / "removable") == "1" || std::regex_match(disk.filename().string(), cardDisk);
}

// Kernel names and device numbers of the disk, its partitions and whatever is stacked on them
// (device-mapper, md), following the holders links.
struct DeviceSet {
    std::set<std::string> names;
    std::set<std::string> numbers;
};

void Collect(const fs::path& node, DeviceSet& set, int depth)
{
    std::error_code ec;
    if (depth > 8 || !set.names.insert(node.filename().string()).second) return;
    const std::string number = ReadFirstLine(node / "dev");
    if (!number.empty()) set.numbers.insert(number);
    ForEachEntry(node, [&](const fs::path& entry) {
        if (fs::exists(entry / "partition", ec)) Collect(entry, set, depth + 1);
    });
    ForEachEntry(node / "holders", [&](const fs::path& holder) {
        const fs::path target = fs::canonical(holder, ec);
        if (!ec) Collect(target, set, depth + 1);
    });
}

// /proc/self/mountinfo and /proc/swaps write blanks and backslashes in names as \ooo.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool octal = text[i] == '\\' && i + 3 < text.size() &&
                           text.find_first_not_of("01234567", i + 1) >= i + 4;
        if (octal) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool IsSystemMountPoint(const std::string& mountPoint)
{
    if (mountPoint == "/") return true;
    for (const char* top : {"/boot", "/usr", "/var", "/home"}) {
        const std::string prefix(top);
        if (mountPoint == prefix || mountPoint.rfind(prefix + "/", 0) == 0) return true;
    }
    return false;
}

// The kernel name a /dev path stands for (/dev/sdb1 -> sdb1, /dev/mapper/x -> dm-0 when it exists).
std::string KernelName(const std::string& devPath)
{
    std::error_code ec;
    const fs::path resolved = fs::canonical(devPath, ec);
    return (ec ? fs::path(devPath) : resolved).filename().string();
}

// The name of a system mount that lives on the set, or empty.
std::string MountedSystem(const DeviceSet& set)
{
    std::ifstream in(fs::path(Roots().proc) / "self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, number, root, mountPoint;
        fields >> id >> parent >> number >> root >> mountPoint;
        std::string word, source;
        while (fields >> word && word != "-") {}
        fields >> word >> source;
        mountPoint = Unescape(mountPoint);
        if (!IsSystemMountPoint(mountPoint)) continue;
        if (set.numbers.count(number) || (source.rfind("/dev/", 0) == 0 && set.names.count(KernelName(Unescape(source)))))
            return mountPoint;
    }
    return {};
}

// The swap area that lives on the set, or empty.
std::string ActiveSwap(const DeviceSet& set)
{
    std::ifstream in(fs::path(Roots().proc) / "swaps");
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        name = Unescape(name);
        if (name.empty()) continue;
        struct stat st {};
        if (Posix().stat(name.c_str(), &st) == 0) {
            // A swap partition by its device number, a swap file by the device it is stored on.
            const dev_t dev = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
            if (set.numbers.count(DeviceNumber(dev))) return name;
        }
        if (set.names.count(KernelName(name))) return name;
    }
    return {};
}

}  // namespace

BOOL CheckWritableMedia(int fd, std::string& reason)
{
    struct stat st {};
    if (Posix().fstat(fd, &st) != 0) {
        reason = "the path cannot be examined";
        return FALSE;
    }
    if (S_ISREG(st.st_mode)) return TRUE;  // an image file
    const bool scsiGeneric = S_ISCHR(st.st_mode) && major(st.st_rdev) == kScsiGenericMajor;
    if (!S_ISBLK(st.st_mode) && !scsiGeneric) {
        reason = "the path is neither an image file nor a disk device";
        return FALSE;
    }
    const fs::path disk = DiskDirectory(st);
    if (disk.empty()) {
        reason = "the device is not a disk known to " + Roots().sys + ", so it cannot be shown to be removable";
        return FALSE;
    }
    const std::string name = disk.filename().string();
    if (!IsRemovable(disk)) {
        reason = name + " is a fixed disk, not removable media";
        return FALSE;
    }
    DeviceSet set;
    Collect(disk, set, 0);
    if (const std::string mountPoint = MountedSystem(set); !mountPoint.empty()) {
        reason = name + " holds the mounted system file system " + mountPoint;
        return FALSE;
    }
    if (const std::string swap = ActiveSwap(set); !swap.empty()) {
        reason = name + " holds the active swap area " + swap;
        return FALSE;
    }
    return TRUE;
}

}  // namespace platform
