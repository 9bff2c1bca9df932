// SPDX-License-Identifier: GPL-3.0-or-later
// The media policy against fixture sysfs and /proc trees laid out as the kernel lays them out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/MediaPolicy.h"
#include "platform/SystemCalls.h"

namespace {

namespace fs = std::filesystem;
using platform::CardReaderKind;

void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

void Link(const fs::path& from, const fs::path& to)
{
    fs::create_directories(from.parent_path());
    fs::create_directory_symlink(fs::relative(to, from.parent_path()), from);
}

int g_tableReads = 0;  // reads of a mount table or the swap areas through the system-call table

bool CountingReadFile(const char* path, std::string* contents)
{
    const std::string_view name(path);
    if (name.ends_with("/self/mountinfo") || name.ends_with("/swaps")) ++g_tableReads;
    return platform::DefaultSystemCalls().readFile(path, contents);
}

int NoStat(const char*, struct stat*)
{
    errno = ENOENT;
    return -1;
}

class MediaPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/miravel-media-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_sys = m_root / "sys";
    }
    void TearDown() override { fs::remove_all(m_root); }

    // A disk at devices/<parent>/block/<name> with its device link, sysfs/block and sysfs/dev/block
    // entries, and partitions <name>1, <name>2, ... numbered after it.
    fs::path Disk(const std::string& parent, const std::string& name, dev_t dev, const std::string& removable,
                  int partitions = 0)
    {
        const fs::path dir = m_sys / "devices" / parent / "block" / name;
        Write(dir / "dev", Number(dev));
        Write(dir / "removable", removable);
        fs::create_directory_symlink("../..", dir / "device");
        Link(m_sys / "block" / name, dir);
        Link(m_sys / "dev/block" / Number(dev), dir);
        for (int p = 1; p <= partitions; ++p) {
            const std::string part = name + (std::isdigit(static_cast<unsigned char>(name.back())) ? "p" : "") +
                                     std::to_string(p);
            const dev_t number = makedev(major(dev), minor(dev) + p);
            Write(dir / part / "dev", Number(number));
            Write(dir / part / "partition", std::to_string(p));
            Link(m_sys / "dev/block" / Number(number), dir / part);
        }
        return dir;
    }
    static std::string Number(dev_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }
    void Tables(const std::string& mountinfo, const std::string& swaps = "")
    {
        Write(m_root / "proc/self/mountinfo", mountinfo);
        Write(m_root / "proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n" + swaps);
    }
    std::string Proc() const { return (m_root / "proc").string(); }

    fs::path m_root;
    fs::path m_sys;
};

// The cases marked "was:" are where the service's scan, the write check and the volume open used to
// decide differently.
TEST_F(MediaPolicyTest, WhatIsACard)
{
    const std::string usbLun = "pci0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:";
    Write(m_sys / "devices" / (usbLun + "0") / "type", "0");
    Write(m_sys / "devices" / (usbLun + "1") / "type", "5");  // a CD-ROM drive behind the same bridge
    Write(m_sys / "devices/pci0/mmc_host/mmc0/mmc0:aaaa/type", "SD");
    Write(m_sys / "devices/pci0/mmc_host/mmc1/mmc1:0001/type", "MMC");
    Write(m_sys / "devices/pci0/mmc_host/mmc2/mmc2:0002/type", "MMC");
    Write(m_sys / "devices/pci0/mmc_host/mmc3/mmc3:0003/type", "SD");
    struct Case {
        const char* what;
        fs::path dir;
        CardReaderKind kind;
    };
    const Case cases[] = {
        {"USB reader LUN", Disk(usbLun + "0", "sdb", makedev(8, 16), "1"), CardReaderKind::UsbReaderLun},
        {"optical LUN of a USB bridge", Disk(usbLun + "1", "sdc", makedev(8, 32), "1"), CardReaderKind::None},
        {"SATA disk", Disk("pci0/ata1/host0/target0:0:0/0:0:0:0", "sda", makedev(8, 0), "0"), CardReaderKind::None},
        // was: the write check took any removable disk
        {"removable SATA drive (was: writable)", Disk("pci0/ata2/host1/target1:0:0/1:0:0:0", "sdd", makedev(8, 48), "1"),
         CardReaderKind::None},
        {"USB hard disk", Disk("pci0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0", "sde", makedev(8, 64), "0"),
         CardReaderKind::None},
        // SD cards of a built-in reader may report removable 0: the card itself is the disk.
        {"SD card", Disk("pci0/mmc_host/mmc0/mmc0:aaaa", "mmcblk0", makedev(179, 0), "0"), CardReaderKind::MmcSlot},
        {"SD card reporting removable", Disk("pci0/mmc_host/mmc3/mmc3:0003", "mmcblk3", makedev(179, 24), "1"),
         CardReaderKind::MmcSlot},
        {"MMC card in a slot", Disk("pci0/mmc_host/mmc2/mmc2:0002", "mmcblk2", makedev(179, 16), "1"),
         CardReaderKind::MmcSlot},
        // was: the write check and the volume open took every mmcblk
        {"soldered eMMC (was: writable)", Disk("pci0/mmc_host/mmc1/mmc1:0001", "mmcblk1", makedev(179, 8), "0"),
         CardReaderKind::None},
        {"eMMC boot area (was: a card to the volume open)",
         Disk("pci0/mmc_host/mmc1/mmc1:0001", "mmcblk1boot0", makedev(179, 32), "0"), CardReaderKind::None},
        {"eMMC RPMB", Disk("pci0/mmc_host/mmc1/mmc1:0001", "mmcblk1rpmb", makedev(179, 40), "0"), CardReaderKind::None},
        {"Memory Stick PRO", Disk("pci0/memstick0/memstick0:0001", "mspblk0", makedev(250, 0), "0"),
         CardReaderKind::MemoryStick},
        {"Memory Stick", Disk("pci0/memstick1/memstick1:0001", "msblk0", makedev(251, 0), "0"),
         CardReaderKind::MemoryStick},
        // was: a card to the volume open
        {"loop device (was: a card to the volume open)", Disk("virtual/block-loop", "loop0", makedev(7, 0), "0"),
         CardReaderKind::None},
        {"device-mapper", Disk("virtual/block-dm", "dm-0", makedev(254, 0), "0"), CardReaderKind::None},
        {"md array", Disk("virtual/block-md", "md0", makedev(9, 0), "0"), CardReaderKind::None},
        {"zram", Disk("virtual/block-zram", "zram0", makedev(252, 0), "0"), CardReaderKind::None},
        {"nvme", Disk("pci0/nvme/nvme0", "nvme0n1", makedev(259, 0), "0"), CardReaderKind::None},
        {"sd name with digits is no disk", Disk("pci0/usb3/3-1/host9/target9:0:0/9:0:0:0", "sd9", makedev(8, 80), "1"),
         CardReaderKind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::CardReaderOf(c.dir), c.kind);
        // Reached through its device number too, as the write check and the volume open reach it.
        const std::string number = [&] {
            std::ifstream in(c.dir / "dev");
            std::string line;
            std::getline(in, line);
            return line;
        }();
        unsigned maj = 0, min = 0;
        ASSERT_EQ(std::sscanf(number.c_str(), "%u:%u", &maj, &min), 2);
        EXPECT_EQ(platform::DiskDirectoryOf(m_sys.string(), makedev(maj, min), true), fs::canonical(c.dir));
    }
}

TEST_F(MediaPolicyTest, PartitionsAndScsiGenericNodesLeadToTheirDisk)
{
    const std::string lun = "pci0/usb1/1-1/host1/target1:0:0/1:0:0:0";
    const fs::path sdb = Disk(lun, "sdb", makedev(8, 16), "1", 2);
    fs::create_directories(m_sys / "devices" / lun / "scsi_generic/sg1");
    fs::create_directory_symlink("../../../1:0:0:0", m_sys / "devices" / lun / "scsi_generic/sg1/device");
    Link(m_sys / "dev/char/21:1", m_sys / "devices" / lun / "scsi_generic/sg1");
    EXPECT_EQ(platform::DiskDirectoryOf(m_sys.string(), makedev(8, 18), true), fs::canonical(sdb));
    EXPECT_EQ(platform::DiskDirectoryOf(m_sys.string(), makedev(21, 1), false), fs::canonical(sdb));
    EXPECT_TRUE(platform::DiskDirectoryOf(m_sys.string(), makedev(21, 9), false).empty());
    EXPECT_TRUE(platform::DiskDirectoryOf(m_sys.string(), makedev(8, 99), true).empty());
}

TEST_F(MediaPolicyTest, WhatBelongsToTheRunningSystem)
{
    const fs::path sda = Disk("pci0/ata1/host0/target0:0:0/0:0:0:0", "sda", makedev(8, 0), "0", 1);
    const fs::path sdb = Disk("pci0/usb1/1-1/host1/target1:0:0/1:0:0:0", "sdb", makedev(8, 16), "1", 2);
    // A device-mapper volume on the card's first partition.
    const fs::path dm = Disk("virtual/block-dm", "dm-0", makedev(254, 0), "0");
    Link(sdb / "sdb1/holders/dm-0", dm);
    const platform::DiskDevices card = platform::DevicesOfDisk(fs::canonical(sdb));
    EXPECT_EQ(card.numbers, (std::set<dev_t>{makedev(8, 16), makedev(8, 17), makedev(8, 18), makedev(254, 0)}));

    const std::string rootOnSda = "28 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw";
    struct Case {
        const char* what;
        std::string mountinfo;
        std::string swaps;
        const char* use;  // part of the reason; empty: not the system's
    };
    const Case cases[] = {
        {"card mounted under /media", rootOnSda + "\n90 28 8:17 / /media/user/CARD\\040ONE rw - vfat /dev/sdb1 rw", "",
         ""},
        {"card holding /", "28 1 8:17 / / rw - ext4 /dev/sdb1 rw", "", "system file system /"},
        {"card holding /boot/efi", rootOnSda + "\n30 28 8:18 / /boot/efi rw - vfat /dev/sdb2 rw", "", "/boot/efi"},
        // was: the volume open unmounted it, the write check refused it
        {"card holding a mount below /home", rootOnSda + "\n95 28 8:18 / /home/user/data rw - ext4 /dev/sdb2 rw", "",
         "/home/user/data"},
        // was: the write check let it through, the volume open refused it
        {"card holding /etc", rootOnSda + "\n96 28 8:18 / /etc rw - ext4 /dev/sdb2 rw", "", "/etc"},
        // was: the volume open did not follow stacked devices
        {"card holding /var through device-mapper",
         rootOnSda + "\n97 28 254:0 / /var rw - ext4 /dev/mapper/card-var rw", "", "/var"},
        {"card holding /usr, found by its source (btrfs numbers)",
         rootOnSda + "\n98 28 0:45 / /usr rw shared:5 - btrfs /dev/sdb2 rw", "", "/usr"},
        {"card holding an active swap area", rootOnSda, "/dev/sdb2 partition 1048572 0 -2", "swap area /dev/sdb2"},
        {"swap elsewhere", rootOnSda, "/dev/sda2 partition 1048572 0 -2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tables(c.mountinfo, c.swaps);
        const std::string use = platform::SystemUseOf(card, Proc(), NoStat);
        if (*c.use == 0) {
            EXPECT_EQ(use, "");
        } else {
            EXPECT_NE(use.find(c.use), std::string::npos) << use;
        }
    }
    // The system disk itself, whatever is mounted on the card.
    Tables(rootOnSda);
    EXPECT_NE(platform::SystemUseOf(platform::DevicesOfDisk(fs::canonical(sda)), Proc(), NoStat), "");
    // No mount table: nothing can be shown to be free.
    fs::remove(m_root / "proc/self/mountinfo");
    EXPECT_NE(platform::SystemUseOf(card, Proc(), NoStat), "");
}

TEST_F(MediaPolicyTest, MountTableIsReadInOrderWithNamesUnescaped)
{
    Tables("22 28 0:21 / /proc rw - proc proc rw\n"
           "40 28 179:1 / /media/u/CARD\\040ONE rw,nosuid shared:1 - vfat /dev/mmcblk0p1 rw\n"
           "41 40 179:2 / /media/u/CARD\\040ONE/tab\\011in rw - vfat /dev/mmcblk0p2 rw");
    std::vector<platform::MountEntry> mounts;
    ASSERT_TRUE(platform::ReadMountTable(Proc(), mounts));
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[1].target, "/media/u/CARD ONE");
    EXPECT_EQ(mounts[1].device, makedev(179, 1));
    EXPECT_EQ(mounts[1].source, "/dev/mmcblk0p1");
    EXPECT_EQ(mounts[2].target, "/media/u/CARD ONE/tab\tin");
    EXPECT_FALSE(platform::ReadMountTable((m_root / "nowhere").string(), mounts));
}

// Within one snapshot each view is read once and its answers hold, even when the kernel's views
// change underneath; the mount table is read afresh after an unmount; without a snapshot every
// question reads again.
TEST_F(MediaPolicyTest, ASnapshotReadsEachViewOnce)
{
    platform::ScopedSystemCall readFile(&platform::SystemCalls::readFile, &CountingReadFile);
    const fs::path sdb = Disk("pci0/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0", "sdb", makedev(8, 16), "1", 2);
    Tables("28 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 28 8:17 / /media/u/CARD rw - vfat /dev/sdb1 rw");
    const fs::path disk = fs::canonical(sdb);
    auto ask = [&] {
        const platform::DiskDevices card = platform::DevicesOfDisk(platform::DiskDirectoryOf(m_sys.string(), makedev(8, 16), true));
        std::vector<platform::MountEntry> mounts;
        EXPECT_TRUE(platform::ReadMountTable(Proc(), mounts));
        return std::make_tuple(card.numbers.size(), mounts.size(), platform::SystemUseOf(card, Proc(), NoStat),
                               platform::CardReaderOf(disk));
    };
    g_tableReads = 0;
    {
        platform::ScopedMediaSnapshot snapshot;
        const auto first = ask();
        EXPECT_EQ(first, std::make_tuple(std::size_t{3}, std::size_t{2}, std::string(), CardReaderKind::UsbReaderLun));
        EXPECT_EQ(g_tableReads, 2);  // the mount table and the swap areas
        // The card's second partition goes and a mount comes; the snapshot still answers as it read.
        fs::remove_all(sdb / "sdb2");
        Write(sdb / "removable", "0");
        Tables("28 1 8:1 / / rw - ext4 /dev/sda1 rw");
        EXPECT_EQ(ask(), first);
        EXPECT_EQ(g_tableReads, 2);
        // After an unmount only the mount table is read again.
        platform::MountsChanged();
        EXPECT_EQ(std::get<1>(ask()), 1u);
        EXPECT_EQ(g_tableReads, 3);
    }
    // Without a snapshot every question reads what is there now.
    EXPECT_EQ(ask(), std::make_tuple(std::size_t{2}, std::size_t{1}, std::string(), CardReaderKind::None));
    EXPECT_EQ(g_tableReads, 6);
    EXPECT_EQ(std::get<1>(ask()), 1u);
    EXPECT_EQ(g_tableReads, 9);
}

}  // namespace
