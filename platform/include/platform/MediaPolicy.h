// SPDX-License-Identifier: GPL-3.0-or-later
// What a memory card is, what belongs to the running system and what is mounted: decided here only.
//
// The card-reader service lists cards by these rules, the volume open unmounts by them and the check
// before a write refuses by them, so that the three never disagree about which disk may be erased.
// Every function reads the kernel's views under the roots it is given (/sys and /proc, or fixture
// trees in tests).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform {

// How a disk reaches the machine when it is a memory card; None when it is anything else.
enum class CardReaderKind {
    None,
    UsbReaderLun,  // a removable direct-access SCSI disk behind USB: one slot (LUN) of a card reader
    MmcSlot,       // an SD card, or a removable MMC card, in a built-in slot (never soldered eMMC)
    MemoryStick,   // a Memory Stick (msblkN) or Memory Stick PRO (mspblkN) in a built-in slot
};

// The card kind of a whole disk, given its sysfs folder (<sys>/block/<name> or where it leads).
// Fixed disks, loop, dm, md, zram, nvme, ram, optical drives, eMMC and its boot and RPMB areas are
// never cards.
CardReaderKind CardReaderOf(const std::filesystem::path& diskDir);

// The sysfs folder of the whole disk that a block device (a disk or one of its partitions) or a
// SCSI generic node belongs to; empty when sysfs does not know it.
std::filesystem::path DiskDirectoryOf(const std::string& sysRoot, dev_t device, bool blockDevice);

// The kernel names and device numbers of a disk, its partitions and everything stacked on them
// (device-mapper, md), following the holders links.
struct DiskDevices {
    std::set<std::string> names;
    std::set<dev_t> numbers;
};
DiskDevices DevicesOfDisk(const std::filesystem::path& diskDir);

// One mount of the mount table (/proc/self/mountinfo, read through Sys().readFile).
struct MountEntry {
    dev_t device = 0;
    std::string target;  // the mount point, unescaped
    std::string source;  // the mounted device's path as the kernel names it, or another source
};
// The mounts in table order (later mounts lie over earlier ones). False when the table cannot be
// read: then nothing can be shown to be unmounted.
bool ReadMountTable(const std::string& procRoot, std::vector<MountEntry>& mounts);

// Mount points where the running system lives: /, /boot, /usr, /var, /home and what lies below
// them, and /etc, /opt, /root, /srv.
bool IsSystemMountPoint(const std::string& mountPoint);

// True when the mount lies on one of the devices: by device number, or by the source's kernel name
// (btrfs reports an anonymous device number in the table).
bool MountIsOn(const MountEntry& mount, const DiskDevices& devices);

// Why the devices belong to the running system (a system mount, an active swap area on them), or
// empty when they do not. A table that cannot be read gives a reason too. statFn stats the swap
// areas' names.
std::string SystemUseOf(const DiskDevices& devices, const std::string& procRoot,
                        int (*statFn)(const char*, struct stat*));

// The whole disk's own device number, from its sysfs folder; false when sysfs does not say.
bool DiskNumberOf(const std::filesystem::path& diskDir, dev_t* number);

// One format's look at the kernel's views. While an instance lives, the questions above asked on its
// thread (a disk's folder, kind, number and devices; the mount table; the swap areas) are answered
// from what was read the first time, so that the checks of one format (the volume open, the write
// check on the device's descriptor, the identity of the two) read each view once rather than once per
// check. The mount table is read again after this process unmounted something (MountsChanged), so
// that an unmount is always confirmed by a fresh table. The questions and the answers are the same
// as without it; only their reads are shared. Instances nest; the innermost one answers.
class ScopedMediaSnapshot {
public:
    ScopedMediaSnapshot();
    ~ScopedMediaSnapshot();
    ScopedMediaSnapshot(const ScopedMediaSnapshot&) = delete;
    ScopedMediaSnapshot& operator=(const ScopedMediaSnapshot&) = delete;

    struct Views;

private:
    Views* m_pOuter;
    std::unique_ptr<Views> m_views;
};

// This thread's process unmounted something: the mount table of its snapshot, if any, is stale.
void MountsChanged();

}  // namespace platform
