// SPDX-License-Identifier: GPL-3.0-or-later
// The writable-media check against fixture sysfs and /proc trees: which disks may be erased.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/MediaSafety.h"
#include "platform/SystemCalls.h"
#include "platform/SystemRoots.h"

namespace {

namespace fs = std::filesystem;

// The file type and device number that FakeFstat reports, so a case can pose as a disk, a
// character device or an image file without a real node.
struct FakeNode {
    mode_t mode;
    dev_t rdev;
};
FakeNode g_node;

// The descriptor is ignored and g_node answers for it, which is why the test can pass -1 as the
// file to check.
int FakeFstat(int, struct stat* st)
{
    *st = {};
    st->st_mode = g_node.mode;
    st->st_rdev = g_node.rdev;
    return 0;
}

// Paths looked up through the table's stat entry do not exist, so device nodes of the machine
// running the test cannot sway a result.
int NoStat(const char*, struct stat*)
{
    errno = ENOENT;
    return -1;
}

class MediaSafetyTest : public ::testing::Test {
protected:
    platform::ScopedSystemCallTable m_systemCalls;
    platform::ScopedSystemRoots m_roots;
    void SetUp() override
    {
        // The process id keeps test programs running side by side apart; a tree left under the
        // same id is removed first, since creating a symlink that already exists would throw.
        m_root = fs::temp_directory_path() / ("miravel-sysfs-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        const fs::path sys = m_root / "sys";
        // A fixed SATA disk, a USB card reader's LUN with two partitions (the first with a
        // device-mapper volume on it) and its SCSI generic node, an SD card in a built-in reader,
        // and an eMMC boot area.
        Disk(sys / "devices/pci0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "8:0", "0", {{"sda1", "8:1"}});
        const fs::path lun = sys / "devices/pci0/usb1/1-1/host1/target1:0:0/1:0:0:0";
        Disk(lun / "block/sdb", "8:16", "1", {{"sdb1", "8:17"}, {"sdb2", "8:18"}});
        Disk(sys / "devices/virtual/block/dm-0", "254:0", "0", {});
        // Stacks dm-0 on the card's first partition, so a mount of 254:0 leads back to sdb only
        // through this link.
        Link(lun / "block/sdb/sdb1/holders/dm-0", sys / "devices/virtual/block/dm-0");
        fs::create_directories(lun / "scsi_generic/sg1");
        // Resolved from the sg1 folder, the three steps up reach target1:0:0, and 1:0:0:0 below it
        // is the LUN that also holds block/sdb.
        fs::create_directory_symlink("../../../1:0:0:0", lun / "scsi_generic/sg1/device");
        Link(sys / "dev/char/21:1", lun / "scsi_generic/sg1");
        // Both mmc disks have removable set to 0, so this type, SD against MMC, is what tells the
        // accepted card from the refused boot area.
        Write(sys / "devices/pci0/mmc0/mmc0:0001/type", "SD\n");
        Disk(sys / "devices/pci0/mmc0/mmc0:0001/block/mmcblk0", "179:0", "0", {{"mmcblk0p1", "179:1"}});
        Write(sys / "devices/pci0/mmc1/mmc1:0001/type", "MMC\n");
        Disk(sys / "devices/pci0/mmc1/mmc1:0001/block/mmcblk1boot0", "179:8", "0", {});
        fs::create_directories(m_root / "proc/self");
        platform::Roots().sys = sys.string();
        platform::Roots().proc = (m_root / "proc").string();
        platform::Sys().fstat = FakeFstat;
        platform::Sys().stat = NoStat;
    }
    void TearDown() override
    {
        fs::remove_all(m_root);
    }

    static void Write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // sysfs/dev/block/MAJ:MIN is a link to the device's folder, as the kernel makes it.
    void Link(const fs::path& from, const fs::path& to)
    {
        // The parent must exist before the link is made. The target is stored relative to it:
        // dev/block/8:16 becomes ../../devices/pci0/usb1/ and so on, down to block/sdb.
        fs::create_directories(from.parent_path());
        fs::create_directory_symlink(fs::relative(to, from.parent_path()), from);
    }
    // Builds one whole disk and its partitions. The dev file comes first because Write creates the
    // folder that the device link needs; that link climbs from block/sda to the folder 0:0:0:0.
    void Disk(const fs::path& dir, const std::string& dev, const std::string& removable,
              std::initializer_list<std::pair<const char*, const char*>> partitions)
    {
        Write(dir / "dev", dev + "\n");
        Write(dir / "removable", removable + "\n");
        fs::create_directory_symlink("../..", dir / "device");
        Link(m_root / "sys/dev/block" / dev, dir);
        for (const auto& [name, number] : partitions) {
            Write(dir / name / "dev", std::string(number) + "\n");
            Write(dir / name / "partition", "1\n");
            Link(m_root / "sys/dev/block" / number, dir / name);
        }
    }

    fs::path m_root;
};

TEST_F(MediaSafetyTest, OnlyRemovableMediaWithoutSystemMountsMayBeWritten)
{
    // In a mountinfo line the third field is the device number, the fifth the mount point, and the
    // source follows the file system type after the dash. Here the root file system lies on sda1,
    // away from the card.
    const std::string rootOnSda = "28 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
    struct Case {
        const char* name;
        mode_t mode;
        dev_t rdev;
        std::string mountinfo;
        std::string swaps;
        bool allowed;
        const char* reason;  // part of the refusal's text
    };
    // Most card cases keep root on sda, so the added line decides the result. In the btrfs case
    // 0:45 matches no disk in the fixture, leaving the source /dev/sdb2 as the only tie to the
    // card.
    const Case cases[] = {
        {"fixed disk", S_IFBLK, makedev(8, 0), rootOnSda, "", false, "sda is not a memory card"},
        {"partition of the fixed disk", S_IFBLK, makedev(8, 1), "", "", false, "sda is not a memory card"},
        {"removable card reader LUN", S_IFBLK, makedev(8, 16), rootOnSda, "", true, ""},
        {"partition of the card", S_IFBLK, makedev(8, 17), rootOnSda, "", true, ""},
        {"card mounted under /media", S_IFBLK, makedev(8, 16),
         rootOnSda + "90 28 8:17 / /media/user/CARD rw - vfat /dev/sdb1 rw\n", "", true, ""},
        {"card holding /", S_IFBLK, makedev(8, 16), "28 1 8:17 / / rw - ext4 /dev/sdb1 rw\n", "", false,
         "holds the mounted system file system /"},
        {"card holding a mount below /home", S_IFBLK, makedev(8, 16),
         rootOnSda + "95 28 8:18 / /home/user/data rw - ext4 /dev/sdb2 rw\n", "", false, "/home/user/data"},
        {"card holding /var through device-mapper", S_IFBLK, makedev(8, 16),
         rootOnSda + "96 28 254:0 / /var rw - ext4 /dev/mapper/card-var rw\n", "", false, "/var"},
        {"card holding /usr, found by source name (btrfs numbers)", S_IFBLK, makedev(8, 16),
         rootOnSda + "97 28 0:45 / /usr rw shared:5 - btrfs /dev/sdb2 rw\n", "", false, "/usr"},
        {"card holding an active swap area", S_IFBLK, makedev(8, 16), rootOnSda,
         "/dev/sdb2 partition 1048572 0 -2\n", false, "swap area /dev/sdb2"},
        {"SD card of a built-in reader", S_IFBLK, makedev(179, 0), rootOnSda, "", true, ""},
        {"SD card partition", S_IFBLK, makedev(179, 1), rootOnSda, "", true, ""},
        {"eMMC boot area", S_IFBLK, makedev(179, 8), rootOnSda, "", false, "not a memory card"},
        {"SCSI generic node of the card", S_IFCHR, makedev(21, 1), rootOnSda, "", true, ""},
        {"SCSI generic node of a card holding /boot", S_IFCHR, makedev(21, 1),
         rootOnSda + "30 28 8:17 / /boot rw - vfat /dev/sdb1 rw\n", "", false, "/boot"},
        {"character device other than SCSI generic", S_IFCHR, makedev(1, 3), "", "", false,
         "neither an image file nor a disk"},
        {"block device unknown to sysfs", S_IFBLK, makedev(9, 9), "", "", false, "cannot be shown to be a memory card"},
        {"image file", S_IFREG, 0, rootOnSda, "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Write truncates, so each case replaces the mounts and swap areas of the one before; an
        // empty text means nothing is mounted.
        Write(m_root / "proc/self/mountinfo", c.mountinfo);
        Write(m_root / "proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n" + c.swaps);
        g_node = {c.mode, c.rdev};
        std::string reason;
        EXPECT_EQ(platform::CheckWritableMedia(-1, reason), c.allowed ? TRUE : FALSE) << reason;
        if (!c.allowed) {
            // Matching the reason as well shows that the disk was refused on the expected ground,
            // not by some other rule.
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
}

}  // namespace
