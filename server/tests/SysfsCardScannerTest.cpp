// SPDX-License-Identifier: GPL-3.0-or-later
// The sysfs scan against a fixture tree laid out as the kernel lays out sysfs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/SystemRoots.h"
#include "server/SysfsCardScanner.h"

namespace {

namespace fs = std::filesystem;
using pellor::CardSlot;
using pellor::CSysfsCardScanner;

void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// A block device under devices/..., linked from block/<name> as sysfs does.
void BlockDevice(const fs::path& root, const std::string& parent, const std::string& name, const std::string& size,
                 const std::string& removable)
{
    fs::path dir = root / "devices" / parent / "block" / name;
    Write(dir / "size", size);
    Write(dir / "removable", removable);
    fs::create_directory_symlink("../..", dir / "device");  // block/<name>/device -> the parent device
    fs::create_directories(root / "block");
    fs::create_directory_symlink(fs::path("../devices") / parent / "block" / name, root / "block" / name);
}

class SysfsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("miravel-sysfs-" + std::to_string(::getpid()));
        fs::remove_all(root);
        platform::Roots().sys = root.string();
        const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/";
        // A four-slot USB reader: SD holds a card, CF, MS and xD slots are empty.
        const char* models[] = {"USB SD Reader", "USB CF Reader", "USB MS Reader", "USB SM/xD Reader"};
        const char* names[] = {"sdb", "sdc", "sdd", "sde"};
        const char* sizes[] = {"3997696", "0", "0", "0"};
        for (int lun = 0; lun < 4; ++lun) {
            std::string scsi = usb + "6:0:0:" + std::to_string(lun);
            Write(root / "devices" / scsi / "model", models[lun]);
            Write(root / "devices" / scsi / "type", "0");
            BlockDevice(root, scsi, names[lun], sizes[lun], "1");
        }
        // The SD card's partition, a folder of its disk as sysfs keeps it: part of the slot, no slot.
        Write(root / "devices" / (usb + "6:0:0:0") / "block/sdb/sdb1/partition", "1");
        Write(root / "devices" / (usb + "6:0:0:0") / "block/sdb/sdb1/size", "3995648");
        // The machine's own disks: SATA, NVMe, a loop and a zram device, and a USB hard disk (not removable).
        BlockDevice(root, "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", "500118192", "0");
        BlockDevice(root, "pci0000:00/0000:00:1d.0/nvme/nvme0", "nvme0n1", "1000215216", "0");
        BlockDevice(root, "virtual/block-loop", "loop0", "131072", "0");
        BlockDevice(root, "virtual/block-zram", "zram0", "8388608", "0");
        BlockDevice(root, "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0", "sdf", "1953525168", "0");
        // The built-in reader: mmc0 holds an SD card; mmc1 holds the soldered eMMC; mmc2 is empty.
        const std::string mmc = "pci0000:00/0000:00:1c.0/0000:02:00.0/mmc_host/";
        Write(root / "devices" / (mmc + "mmc0/mmc0:aaaa") / "type", "SD");
        BlockDevice(root, mmc + "mmc0/mmc0:aaaa", "mmcblk0", "62333952", "1");
        Write(root / "devices" / (mmc + "mmc1/mmc1:0001") / "type", "MMC");
        BlockDevice(root, mmc + "mmc1/mmc1:0001", "mmcblk1", "30535680", "0");
        fs::create_directories(root / "devices" / (mmc + "mmc2"));
        fs::create_directories(root / "class" / "mmc_host");
        for (const char* host : {"mmc0", "mmc1", "mmc2"})
            fs::create_directory_symlink(fs::path("../../devices") / mmc / host, root / "class" / "mmc_host" / host);
    }
    void TearDown() override { fs::remove_all(root); }

    std::vector<CardSlot> Scan()
    {
        CSysfsCardScanner scanner;
        scanner.SetDeviceSource(&CSysfsCardScanner::FolderDevices);
        scanner.SetProbe([](const std::string&) {});
        return scanner.Scan();
    }

    platform::ScopedSystemRoots roots;
    fs::path root;
};

TEST_F(SysfsFixture, ListsReaderSlotsAndNeverTheMachinesOwnDisks)
{
    auto slots = Scan();
    std::map<std::string, CardSlot> byDevice;
    int emptyMmcHosts = 0;
    for (const auto& slot : slots) {
        if (slot.devicePath.empty()) {
            ++emptyMmcHosts;
            EXPECT_NE(slot.key.find("mmc_host/mmc2"), std::string::npos);
            EXPECT_FALSE(slot.present);
            continue;
        }
        byDevice[slot.devicePath] = slot;
    }
    EXPECT_EQ(emptyMmcHosts, 1);
    std::vector<std::string> devices;
    for (const auto& [device, slot] : byDevice) devices.push_back(device);
    EXPECT_EQ(devices, (std::vector<std::string>{"/dev/mmcblk0", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"}));

    struct Expected {
        const char* device;
        int lun;
        int type;
        bool present;
        std::uint64_t sectors;
    } expected[] = {
        {"/dev/sdb", 0, pellor::kTypeSD, true, 3997696},
        {"/dev/sdc", 1, pellor::kTypeCF, false, 0},
        {"/dev/sdd", 2, pellor::kTypeMS, false, 0},
        {"/dev/sde", 3, pellor::kTypeXD, false, 0},
        {"/dev/mmcblk0", 0, pellor::kTypeSD, true, 62333952},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.device);
        const CardSlot& slot = byDevice[e.device];
        EXPECT_EQ(slot.lun, e.lun);
        EXPECT_EQ(slot.cardType, e.type);
        EXPECT_EQ(slot.present, e.present);
        EXPECT_EQ(slot.sectors, e.sectors);
    }
    // The slot keys leave out the SCSI host number, which changes when the reader is plugged in again.
    EXPECT_EQ(byDevice["/dev/sdc"].key, "usb:/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0#1");
}

TEST_F(SysfsFixture, ACardInsertedShowsInTheNextScanWithTheSameKey)
{
    auto before = Scan();
    Write(root / "block" / "sdc" / "size", "7744512");
    auto after = Scan();
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(before[i].key, after[i].key);
        if (after[i].devicePath == "/dev/sdc") {
            EXPECT_TRUE(after[i].present);
            EXPECT_EQ(after[i].sectors, 7744512u);
        }
    }
}

// The kernel's ro attribute says the lock switch is set, for a reader's card and a built-in slot's
// alike; an empty slot is never locked.
TEST_F(SysfsFixture, ALockedCardIsWriteProtected)
{
    for (const char* device : {"sdb", "mmcblk0", "sdc"}) Write(root / "block" / device / "ro", "1");
    Write(root / "block" / "sdd" / "ro", "0");
    Write(root / "block" / "sdd" / "size", "1000000");
    std::map<std::string, bool> locked;
    for (const CardSlot& slot : Scan())
        if (!slot.devicePath.empty()) locked[slot.devicePath] = slot.writeProtected;
    EXPECT_EQ(locked, (std::map<std::string, bool>{{"/dev/mmcblk0", true}, {"/dev/sdb", true}, {"/dev/sdc", false},
                                                    {"/dev/sdd", false}, {"/dev/sde", false}}));
}

TEST_F(SysfsFixture, ProbesReaderSlotsExceptThoseBeingFormatted)
{
    static std::vector<std::string> probed;
    probed.clear();
    CSysfsCardScanner scanner;
    scanner.SetDeviceSource(&CSysfsCardScanner::FolderDevices);
    scanner.SetProbe([](const std::string& device) { probed.push_back(device); });
    scanner.Scan({"/dev/sdb"});
    std::sort(probed.begin(), probed.end());
    EXPECT_EQ(probed, (std::vector<std::string>{"/dev/sdc", "/dev/sdd", "/dev/sde"}));
}

TEST(CardTypeFromModel, ReadsTheSlotNameOfTheModel)
{
    struct Case {
        const char* model;
        int type;
    } cases[] = {
        {"USB SD Reader", pellor::kTypeSD},     {"SD/MMC", pellor::kTypeSD},
        {"CF Card Reader", pellor::kTypeCF},    {"SM/xD-Picture", pellor::kTypeXD},
        {"SmartMedia", pellor::kTypeSM},         {"MS/MS-Pro", pellor::kTypeMSPRO},
        {"MS Reader", pellor::kTypeMS},          {"MMC", pellor::kTypeMMC},
        {"Multi-Card", pellor::kTypeMulti},      {"USB MSD Storage", pellor::kTypeMulti},
    };
    for (const auto& c : cases) EXPECT_EQ(CSysfsCardScanner::TypeFromModel(c.model), c.type) << c.model;
}

// The scan's rules run on whatever the enumeration lists: where udev runs, a device it has not
// finished with waits for the next scan; partitions never make a slot.
TEST_F(SysfsFixture, TheScanFiltersWhatTheEnumerationLists)
{
    static fs::path s_root;
    static bool s_udevRuns;
    s_root = root;
    // The fixture's folders, with the SD reader's disk not yet initialized.
    CSysfsCardScanner::DeviceSource source = [](const std::string& sysRoot, const char* subsystem) {
        CSysfsCardScanner::DeviceListing listing = CSysfsCardScanner::FolderDevices(sysRoot, subsystem);
        listing.udevRuns = s_udevRuns;
        for (auto& entry : listing.entries)
            if (entry.syspath.filename() == "sdb") entry.initialized = false;
        return listing;
    };
    CSysfsCardScanner scanner;
    scanner.SetProbe([](const std::string&) {});
    scanner.SetDeviceSource(source);
    for (bool udevRuns : {true, false}) {
        SCOPED_TRACE(udevRuns ? "udev runs" : "no udev");
        s_udevRuns = udevRuns;
        std::set<std::string> devices;
        for (const CardSlot& slot : scanner.Scan())
            if (!slot.devicePath.empty()) devices.insert(slot.devicePath);
        EXPECT_EQ(devices.count("/dev/sdb"), udevRuns ? 0u : 1u);
        EXPECT_EQ(devices.count("/dev/sdb1"), 0u);
        EXPECT_EQ(devices.count("/dev/sdc"), 1u);
    }
    // The listing itself holds the partition; only the rule leaves it out.
    s_udevRuns = false;
    const auto listing = source(root.string(), "block");
    EXPECT_TRUE(std::any_of(listing.entries.begin(), listing.entries.end(),
                            [](const auto& entry) { return entry.devtype == "partition"; }));
}

}  // namespace

// On the real /sys the device database lists the same disks and mmc hosts as sysfs's own folders
// (partitions left out by the same rule), so that the fixture's source stands for the database.
TEST(SysfsDevices, DeviceDatabaseListsWhatSysfsHolds)
{
    if (!fs::exists("/sys/class/block")) GTEST_SKIP() << "no sysfs here";
    auto names = [](const std::vector<fs::path>& paths) {
        std::set<std::string> out;
        for (const auto& path : paths) out.insert(path.filename().string());
        return out;
    };
    for (const char* subsystem : {"block", "mmc_host"}) {
        SCOPED_TRACE(subsystem);
        const auto database = CSysfsCardScanner::DatabaseDevices("/sys", subsystem);
        const auto fromDatabase = CSysfsCardScanner::Devices(database, subsystem);
        auto folders = CSysfsCardScanner::FolderDevices("/sys", subsystem);
        folders.udevRuns = false;
        const auto fromFolders = CSysfsCardScanner::Devices(folders, subsystem);
        if (database.udevRuns) {
            // udev may still be busy with a device: the database then lists it a little later.
            EXPECT_LE(names(fromDatabase).size(), names(fromFolders).size());
        } else {
            EXPECT_EQ(names(fromDatabase), names(fromFolders));
        }
        for (const auto& path : fromDatabase) EXPECT_TRUE(fs::exists(path / "uevent")) << path;
    }
}
