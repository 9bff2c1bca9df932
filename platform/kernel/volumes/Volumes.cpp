// The \\.\X: resolver: drive letter -> card, unmounting the card, and the volume handle's dismount.
#include "platform/Volumes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/FileApi.h"
#include "platform/FileObject.h"
#include "platform/Handles.h"
#include "platform/PrivateFolder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

int RealStat(const char* path, struct stat* out) { return ::stat(path, out); }
int RealOpen(const char* path, int flags) { return ::open(path, flags | O_CLOEXEC); }
int RealUmount2(const char* target, int flags) { return ::umount2(target, flags); }
int RealFsync(int fd) { return ::fsync(fd); }
int RealDropCache(int fd) { return ::ioctl(fd, BLKFLSBUF); }
int RealRereadPartitions(int fd) { return ::ioctl(fd, BLKRRPART); }

VolumeCalls DefaultCalls()
{
    VolumeCalls calls;
    calls.stat = &RealStat;
    calls.open = &RealOpen;
    calls.umount2 = &RealUmount2;
    calls.fsync = &RealFsync;
    calls.dropCache = &RealDropCache;
    calls.rereadPartitions = &RealRereadPartitions;
    return calls;
}

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;  // a read-only disk: a card with its lock switch on
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV: return ERROR_FILE_NOT_FOUND;
    case EBUSY: return ERROR_BUSY;
    case ENOMEDIUM: return ERROR_NOT_READY;
    case EIO: return ERROR_IO_DEVICE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_GEN_FAILURE;
    }
}

HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

std::string ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool ParseDevNumbers(const std::string& text, dev_t* out)
{
    unsigned major = 0, minor = 0;
    char colon = 0;
    std::istringstream in(text);
    if (!(in >> major >> colon >> minor) || colon != ':') return false;
    *out = makedev(major, minor);
    return true;
}

// The card behind a drive letter: the device numbers of the whole card and of its partitions, and
// whether it is something a card may be (removable media, an SD/MMC card, a loop device standing in
// for an image).
struct CardDevices {
    std::set<dev_t> devices;
    bool cardLike = false;
};

// Adds the whole disk that the block device `dev` belongs to, and all of the disk's partitions.
bool AddBlockDisk(dev_t dev, CardDevices& card)
{
    const VolumeCalls& calls = VolumeSystemCalls();
    std::error_code ec;
    fs::path node = fs::canonical(calls.sysRoot + "/dev/block/" + std::to_string(major(dev)) + ":" +
                                      std::to_string(minor(dev)), ec);
    if (ec) return false;
    if (fs::exists(node / "partition", ec)) node = node.parent_path();
    dev_t disk = 0;
    if (!ParseDevNumbers(ReadLine((node / "dev").string()), &disk)) return false;
    card.devices.insert(disk);
    for (const auto& entry : fs::directory_iterator(node, ec)) {
        dev_t part = 0;
        if (fs::exists(entry.path() / "partition", ec) && ParseDevNumbers(ReadLine((entry.path() / "dev").string()), &part))
            card.devices.insert(part);
    }
    const std::string name = node.filename().string();
    card.cardLike = ReadLine((node / "removable").string()) == "1" || name.rfind("mmcblk", 0) == 0 ||
                    name.rfind("loop", 0) == 0;
    return true;
}

// Loop devices whose backing file is `image`: a mounted image is mounted through one of them.
void AddLoopDevicesOf(const std::string& image, CardDevices& card)
{
    const VolumeCalls& calls = VolumeSystemCalls();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(calls.sysRoot + "/block", ec)) {
        if (entry.path().filename().string().rfind("loop", 0) != 0) continue;
        // losetup records the path it was given; compare canonical forms.
        if (fs::weakly_canonical(ReadLine((entry.path() / "loop" / "backing_file").string()), ec).string() != image)
            continue;
        dev_t dev = 0;
        if (ParseDevNumbers(ReadLine((entry.path() / "dev").string()), &dev)) AddBlockDisk(dev, card);
    }
    card.cardLike = true;  // an image file is always a virtual card
}

// The block device behind a SCSI generic node (/dev/sgN), if the kernel knows one.
bool AddScsiGenericDisk(dev_t dev, CardDevices& card)
{
    const VolumeCalls& calls = VolumeSystemCalls();
    std::error_code ec;
    const std::string base = calls.sysRoot + "/dev/char/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)) +
                             "/device/block";
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        dev_t disk = 0;
        if (ParseDevNumbers(ReadLine((entry.path() / "dev").string()), &disk)) return AddBlockDisk(disk, card);
    }
    return false;
}

// mountinfo escapes blanks, tabs, new lines and backslashes in paths as three octal digits.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])) && std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Mount points of the card, in the order of the mount table (later mounts lie on top of earlier ones).
std::vector<std::string> MountsOf(const CardDevices& card)
{
    std::vector<std::string> mounts;
    std::ifstream in(VolumeSystemCalls().procRoot + "/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mountPoint;
        if (!(fields >> id >> parent >> numbers >> root >> mountPoint)) continue;
        dev_t dev = 0;
        if (ParseDevNumbers(numbers, &dev) && card.devices.count(dev)) mounts.push_back(Unescape(mountPoint));
    }
    return mounts;
}

// True when a partition of the card is active swap.
bool CardHoldsSwap(const CardDevices& card)
{
    const VolumeCalls& calls = VolumeSystemCalls();
    std::ifstream in(calls.procRoot + "/swaps");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file;
        struct stat st {};
        if (fields >> file && calls.stat(Unescape(file).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
            card.devices.count(st.st_rdev))
            return true;
    }
    return false;
}

// Where the running system lives; a device mounted there is never a memory card.
bool IsSystemMountPoint(const std::string& path)
{
    static const char* const kSystem[] = {"/", "/boot", "/boot/efi", "/usr", "/var", "/home", "/etc", "/opt", "/root", "/srv"};
    return std::find_if(std::begin(kSystem), std::end(kSystem), [&](const char* s) { return path == s; }) !=
           std::end(kSystem);
}

// Unmounts every mount of the card, topmost first, until the mount table holds none. 0 or an error code.
DWORD UnmountCard(const CardDevices& card)
{
    // Each pass removes what the table showed; a mount that was stacked over another shows up again
    // on the next pass. Eight passes are more than any card holds.
    for (int pass = 0; pass < 8; ++pass) {
        std::vector<std::string> mounts = MountsOf(card);
        if (mounts.empty()) return 0;
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
            if (VolumeSystemCalls().umount2(it->c_str(), 0) != 0 && errno != EINVAL) return ErrorFromErrno(errno);
        }
    }
    return MountsOf(card).empty() ? 0 : ERROR_BUSY;
}

// A folder of symlinks that decide which device gets unmounted and dismounted must belong to this
// user and be writable by nobody else (the fallback lives under the world-writable /tmp).
bool IsPrivateFolder(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

class VolumeObject final : public FileObject {
public:
    VolumeObject(int fd, bool blockDevice) : m_fd(fd), m_bBlockDevice(blockDevice) {}
    ~VolumeObject() override { ::close(m_fd); }

    BOOL IoControl(DWORD code, LPVOID, DWORD, LPVOID, DWORD, LPDWORD returned) override
    {
        if (returned) *returned = 0;
        if (code != FSCTL_DISMOUNT_VOLUME) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        const VolumeCalls& calls = VolumeSystemCalls();
        if (calls.fsync(m_fd) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        // Commands sent by SG_IO passed the kernel's cache of the device: what it cached before (the
        // old partition table among it) goes, so that the table is read from the card itself.
        if (m_bBlockDevice && calls.dropCache(m_fd) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        // EINVAL: the device cannot hold partitions (a loop device without partition scanning), so
        // there is no table for the kernel to read again.
        if (m_bBlockDevice && calls.rereadPartitions(m_fd) != 0 && errno != EINVAL) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        return TRUE;
    }

private:
    int m_fd;
    bool m_bBlockDevice;
};

struct DriveLetterMap {
    std::mutex lock;
    std::map<WCHAR, std::string> paths;
};

DriveLetterMap& MappedLetters()
{
    static DriveLetterMap map;
    return map;
}

// The card path behind a letter: mapped in this process, else published by the service. Empty with
// the last error set when there is none that can be trusted.
std::string CardPathOfLetter(WCHAR driveLetter)
{
    std::string link;
    {
        DriveLetterMap& map = MappedLetters();
        std::lock_guard guard(map.lock);
        auto it = map.paths.find(driveLetter);
        if (it != map.paths.end()) link = it->second;
    }
    if (link.empty()) {
        const std::string folder = DosDevicesFolder();
        if (!IsPrivateFolder(folder) || !IsPrivateFolder(fs::path(folder).parent_path().string())) {
            SetLastError(ERROR_FILE_NOT_FOUND);  // no trustworthy drive letters: no drive
            return {};
        }
        link = folder + "/" + static_cast<char>(driveLetter - u'A' + 'a') + ":";
    }
    char resolved[PATH_MAX];
    if (!::realpath(link.c_str(), resolved)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    return resolved;
}

HANDLE ResolveVolume(WCHAR driveLetter, DWORD dwDesiredAccess, DWORD, DWORD dwCreationDisposition, DWORD)
{
    if (driveLetter < u'A' || driveLetter > u'Z') return Fail(ERROR_INVALID_NAME);
    if (dwCreationDisposition != OPEN_EXISTING) return Fail(ERROR_ACCESS_DENIED);  // a volume is never created

    const std::string target = CardPathOfLetter(driveLetter);
    if (target.empty()) return INVALID_HANDLE_VALUE;

    const VolumeCalls& calls = VolumeSystemCalls();
    struct stat st {};
    if (calls.stat(target.c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND);
    CardDevices card;
    const bool blockDevice = S_ISBLK(st.st_mode);
    if (S_ISREG(st.st_mode)) {
        AddLoopDevicesOf(target, card);
    } else if (blockDevice) {
        if (!AddBlockDisk(st.st_rdev, card)) return Fail(ERROR_FILE_NOT_FOUND);
    } else if (S_ISCHR(st.st_mode)) {
        // A SCSI generic node: its block device, if the kernel has one, is what could be mounted;
        // without one nothing of it can be mounted and nothing is unmounted.
        if (!AddScsiGenericDisk(st.st_rdev, card)) card.cardLike = true;
    } else {
        return Fail(ERROR_ACCESS_DENIED);
    }

    const std::vector<std::string> mounts = MountsOf(card);
    const bool systemMount = std::any_of(mounts.begin(), mounts.end(), IsSystemMountPoint);
    if (!card.cardLike || systemMount || CardHoldsSwap(card)) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD error = UnmountCard(card)) return Fail(error);

    const int flags = (dwDesiredAccess & GENERIC_WRITE) ? O_RDWR : O_RDONLY;
    const int fd = calls.open(target.c_str(), flags);
    if (fd < 0) return Fail(ErrorFromErrno(errno));
    return InsertHandle(std::make_shared<VolumeObject>(fd, blockDevice));
}

}  // namespace

VolumeCalls& VolumeSystemCalls()
{
    static VolumeCalls calls = DefaultCalls();
    return calls;
}

void ResetVolumeSystemCalls() { VolumeSystemCalls() = DefaultCalls(); }

void MapDriveLetter(WCHAR letter, const std::string& path)
{
    DriveLetterMap& map = MappedLetters();
    std::lock_guard guard(map.lock);
    if (path.empty()) map.paths.erase(letter);
    else map.paths[letter] = path;
}

void RegisterVolumeResolver() { SetVolumePathResolver(&ResolveVolume); }

}  // namespace platform
