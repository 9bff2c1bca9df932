// SPDX-License-Identifier: GPL-3.0-or-later
// What a card holds, read from image files made by the system's own tools.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/CardContents.h"
#include "platform/SystemCalls.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class CardContentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MIRAVEL_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkfs.ext4", "mkfs.exfat");
        char pattern[] = "/tmp/miravel-contents-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string MakeImage(const std::string& name, std::uintmax_t bytes)
    {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary).close();
        fs::resize_file(path, bytes);
        return path;
    }
    static void Run(const std::string& command)
    {
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }

    fs::path dir_;
};

TEST_F(CardContentsTest, NamesEachPartitionWithItsFileSystemAndLabel)
{
    const std::string image = MakeImage("card.img", 64ull << 20);
    // Two partitions: 16 MiB FAT from sector 2048, ext4 from 36864 to the end.
    Run("printf 'label: dos\\nstart=2048, size=32768, type=c\\nstart=36864, type=83\\n' | sfdisk --no-reread -q " + image);
    Run("mkfs.fat -F 16 -n HOLIDAY --offset 2048 " + image + " 16384");
    Run("mkfs.ext4 -q -F -L photos -E offset=" + std::to_string(36864ull * 512) + " " + image + " " +
        std::to_string(((64ull << 20) - 36864ull * 512) / 1024) + "k");

    platform::CardContents contents;
    ASSERT_TRUE(platform::ReadCardContents(image, contents));
    EXPECT_EQ(contents.tableType, "dos");
    EXPECT_TRUE(contents.fsType.empty());
    ASSERT_EQ(contents.partitions.size(), 2u);
    EXPECT_EQ(contents.partitions[0].number, 1u);
    EXPECT_EQ(contents.partitions[0].offset, 2048ull * 512);
    EXPECT_EQ(contents.partitions[0].size, 32768ull * 512);
    EXPECT_EQ(contents.partitions[0].fsType, "vfat");
    EXPECT_EQ(contents.partitions[0].label, "HOLIDAY");
    EXPECT_EQ(contents.partitions[1].number, 2u);
    EXPECT_EQ(contents.partitions[1].size, (64ull << 20) - 36864ull * 512);
    EXPECT_EQ(contents.partitions[1].fsType, "ext4");
    EXPECT_EQ(contents.partitions[1].label, "photos");
    EXPECT_FALSE(contents.IsEmpty());
}

TEST_F(CardContentsTest, FileSystemWithoutTableAndBlankCard)
{
    const std::string whole = MakeImage("whole.img", 32ull << 20);
    Run("mkfs.ext4 -q -F -L wholecard " + whole);
    platform::CardContents contents;
    ASSERT_TRUE(platform::ReadCardContents(whole, contents));
    EXPECT_EQ(contents.fsType, "ext4");
    EXPECT_EQ(contents.label, "wholecard");
    EXPECT_TRUE(contents.partitions.empty());
    EXPECT_TRUE(contents.tableType.empty());

    // An exFAT boot sector carries the MBR's signature; it is still a file system, not a table.
    const std::string exfat = MakeImage("exfat.img", 32ull << 20);
    Run("mkfs.exfat -L CAMERA " + exfat);
    ASSERT_TRUE(platform::ReadCardContents(exfat, contents));
    EXPECT_EQ(contents.fsType, "exfat");
    EXPECT_EQ(contents.label, "CAMERA");
    EXPECT_TRUE(contents.tableType.empty());
    EXPECT_TRUE(contents.partitions.empty());

    const std::string blank = MakeImage("blank.img", 8ull << 20);
    ASSERT_TRUE(platform::ReadCardContents(blank, contents));
    EXPECT_TRUE(contents.IsEmpty());

    // Unreadable is not the same as blank.
    EXPECT_FALSE(platform::ReadCardContents((dir_ / "missing.img").string(), contents));
}

// What this process has read so far, as the kernel counts it (read and pread calls, bytes): libblkid's
// reads count as much as ours.
struct ReadCount {
    long calls = 0;
    long bytes = 0;
};
ReadCount ReadsSoFar()
{
    ReadCount count;
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") count.calls = value;
        if (key == "rchar:") count.bytes = value;
    }
    return count;
}

// The cards users bring (an MBR with a FAT partition, exFAT on the whole card) are named from a few
// reads of their own sectors, on a card as large as the reads would be if every signature were probed.
TEST_F(CardContentsTest, CommonCardsAreNamedFromAFewSectors)
{
    const std::string fat32 = MakeImage("fat32.img", 600ull << 20);
    Run("printf 'start=63, type=c, bootable\n' | sfdisk --no-reread -q " + fat32);
    Run("mkfs.fat -F 32 -n HOLIDAY --offset 63 " + fat32);
    // A label changed later lives in the root directory only; the boot sector keeps the old one.
    Run("MTOOLS_SKIP_CHECK=1 mlabel -i " + fat32 + "@@" + std::to_string(63 * 512) + " ::CAMERA");
    const std::string fat16 = MakeImage("fat16.img", 64ull << 20);
    Run("printf 'start=2048, size=32768, type=6\nstart=40960, size=20480, type=e\n' | sfdisk --no-reread -q " + fat16);
    Run("mkfs.fat -F 16 --offset 2048 " + fat16 + " 16384");
    Run("mkfs.fat -F 16 -s 1 -n SECOND --offset 40960 " + fat16 + " 10240");
    const std::string exfat = MakeImage("exfat.img", 32ull << 20);
    Run("mkfs.exfat -L STILLS " + exfat);

    struct Case {
        std::string image;
        std::string table;
        std::vector<std::pair<std::string, std::string>> volumes;  // file system and label
        int reads;
    } const cases[] = {
        {fat32, "dos", {{"vfat", "CAMERA"}}, 3},
        {fat16, "dos", {{"vfat", ""}, {"vfat", "SECOND"}}, 5},
        {exfat, "", {{"exfat", "STILLS"}}, 2},
    };
    for (const Case& c : cases) {
        platform::CardContents contents;
        const ReadCount before = ReadsSoFar();
        ASSERT_TRUE(platform::ReadCardContents(c.image, contents)) << c.image;
        const ReadCount after = ReadsSoFar();
        EXPECT_EQ(contents.tableType, c.table) << c.image;
        std::vector<std::pair<std::string, std::string>> volumes;
        if (c.table.empty()) volumes.emplace_back(contents.fsType, contents.label);
        for (const auto& part : contents.partitions) volumes.emplace_back(part.fsType, part.label);
        EXPECT_EQ(volumes, c.volumes) << c.image;
        // The second look at /proc/self/io is itself a read or two of a few hundred bytes.
        EXPECT_LE(after.calls - before.calls, c.reads + 2) << c.image;
        EXPECT_LE(after.bytes - before.bytes, 132 * 1024) << c.image;
    }
}

bool BlkidLoaded() { return dlopen("libblkid.so.1", RTLD_LAZY | RTLD_NOLOAD) != nullptr; }

// libblkid comes into the process only for a card its own sectors do not name (GPT here), not for the
// common ones. Each look runs in a fresh process of its own (the death-test machinery re-runs the
// program), as earlier tests of this program may have loaded the library already.
TEST_F(CardContentsTest, LibblkidIsLoadedOnlyWhenTheSectorsDoNotNameTheCard)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string fat32 = MakeImage("fat32.img", 64ull << 20);
    Run("printf 'start=2048, type=c\n' | sfdisk --no-reread -q " + fat32);
    Run("mkfs.fat -F 32 -n CAMERA --offset 2048 " + fat32);
    const std::string gpt = MakeImage("gpt.img", 64ull << 20);
    Run("printf 'label: gpt\nstart=2048, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n' | sfdisk --no-reread -q " + gpt);
    Run("mkfs.fat -F 32 -n TABLET --offset 2048 " + gpt);
    auto look = [](const std::string& image, const char* table) {
        platform::CardContents contents;
        const bool named = platform::ReadCardContents(image, contents) && contents.tableType == table &&
                           contents.partitions.size() == 1 && contents.partitions[0].fsType == "vfat";
        std::exit(!named ? 3 : BlkidLoaded() ? 1 : 0);
    };
    EXPECT_EXIT(look(fat32, "dos"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(look(gpt, "gpt"), ::testing::ExitedWithCode(1), "");
}

// A card of a built-in slot, laid out as the kernel's mmc block driver shows it in sysfs.
void MmcCard(const fs::path& sys, const std::string& disk, const std::string& sectors,
             const std::vector<std::pair<std::string, std::string>>& attributes)
{
    const fs::path device = sys / "devices" / ("mmc_host/" + disk) / "card";
    fs::create_directories(device);
    fs::create_directories(sys / "block" / disk);
    std::ofstream(sys / "block" / disk / "size") << sectors << "\n";
    fs::create_directory_symlink(device, sys / "block" / disk / "device");
    for (const auto& [name, value] : attributes) std::ofstream(device / name) << value << "\n";
}

TEST(CardRegisters, ReadFromTheSlotsSysfsAttributes)
{
    const fs::path sys = fs::temp_directory_path() / ("miravel-registers-" + std::to_string(::getpid()));
    fs::remove_all(sys);
    MmcCard(sys, "mmcblk0", "62333952",
            {{"type", "SD"}, {"manfid", "0x000003"}, {"name", "SC32G"}, {"date", "03/2021"}, {"serial", "0x1a2b3c4d"},
             {"csd", "400e00325b590000ed9f7f800a400000"}, {"preferred_erase_size", "4194304"}});
    MmcCard(sys, "mmcblk1", "124735488",  // 59.5 GiB, above 32 GiB
            {{"type", "SD"}, {"manfid", "0x000074"}, {"name", "USD00"}, {"csd", "400e0032"}});
    MmcCard(sys, "mmcblk2", "3862528",
            {{"type", "SD"}, {"manfid", "0x0000aa"}, {"name", "QEMU!"}, {"date", "02/2006"}, {"serial", "0xdeadbeef"},
             {"csd", "007f00325b5a83a9ffffff800a800000"}, {"preferred_erase_size", "32768"}});
    MmcCard(sys, "mmcblk3", "7733248", {{"type", "MMC"}, {"manfid", "0x000003"}, {"name", "MMC04G"}});
    MmcCard(sys, "mmcblk4", "0", {{"type", "SDIO"}});

    struct Case {
        const char* device;
        bool known;
        const char* type;
        unsigned id;
        const char* maker;
        const char* product;
        const char* date;
        const char* serial;
        std::uint64_t eraseUnit;
    } const cases[] = {
        {"/dev/mmcblk0", true, "SDHC", 0x03, "SanDisk", "SC32G", "03/2021", "0x1a2b3c4d", 4194304},
        {"/dev/mmcblk1", true, "SDXC", 0x74, "Transcend", "USD00", "", "", 0},
        {"/dev/mmcblk2", true, "SDSC", 0xAA, "", "QEMU!", "02/2006", "0xdeadbeef", 32768},  // an id without a name
        {"/dev/mmcblk3", true, "MMC", 0x03, "", "MMC04G", "", "", 0},  // MMC makers are numbered apart from SD's
        {"/dev/mmcblk4", false, "", 0, "", "", "", "", 0},              // no memory card
        {"/dev/sdb", false, "", 0, "", "", "", "", 0},                  // a USB reader says none of it
        {"/tmp/card.img", false, "", 0, "", "", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        platform::CardRegisters r;
        r.type = "stale";
        EXPECT_EQ(platform::ReadCardRegisters(sys.string(), c.device, r), c.known);
        EXPECT_EQ(r.IsKnown(), c.known);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.hasManufacturer, c.known);
        EXPECT_EQ(r.manufacturerId, c.id);
        EXPECT_EQ(r.manufacturer, c.maker);
        EXPECT_EQ(r.product, c.product);
        EXPECT_EQ(r.date, c.date);
        EXPECT_EQ(r.serial, c.serial);
        EXPECT_EQ(r.eraseUnitBytes, c.eraseUnit);
    }
    fs::remove_all(sys);
}

TEST(CardReaderModel, OnlyBlockDevicesHaveOne)
{
    EXPECT_EQ(platform::ReaderModel("/tmp/card.img"), "");
    EXPECT_EQ(platform::ReaderModel("/dev/../etc/passwd"), "");
    EXPECT_EQ(platform::ReaderModel("/dev/miravel-no-such-disk"), "");
}

// The device nodes of the link-rate fixture: their kind and number, as stat gives them.
std::map<std::string, struct stat> g_nodes;

int NodeStat(const char* path, struct stat* out)
{
    const auto found = g_nodes.find(path);
    if (found == g_nodes.end()) return platform::DefaultSystemCalls().stat(path, out);
    *out = found->second;
    return 0;
}

// A device folder under sys/devices with the usb bus as its subsystem, and its speed when given.
void UsbFolder(const fs::path& sys, const std::string& folder, const char* speed)
{
    fs::create_directories(sys / "devices" / folder);
    fs::create_directory_symlink(sys / "bus" / "usb", sys / "devices" / folder / "subsystem");
    if (speed) std::ofstream(sys / "devices" / folder / "speed") << speed << "\n";
}

// The node kind:major:minor, its folder under sys/devices and the link sys/dev gives it.
void Node(const fs::path& sys, const std::string& path, mode_t kind, unsigned major, unsigned minor,
          const std::string& folder)
{
    fs::create_directories(sys / "devices" / folder);
    const fs::path link = sys / "dev" / (S_ISBLK(kind) ? "block" : "char") /
                          (std::to_string(major) + ":" + std::to_string(minor));
    fs::create_directories(link.parent_path());
    // Relative, as the kernel makes them: ../../devices/...
    fs::create_directory_symlink(fs::path("../../devices") / folder, link);
    struct stat st {};
    st.st_mode = kind | 0660;
    st.st_rdev = makedev(major, minor);
    g_nodes[path] = st;
}

// The rate of the reader's link, found from the card's node up through sysfs to the nearest USB
// device: readers on each bus speed, a USB-attached SD host, a built-in slot, nodes sysfs does not
// describe, a reader whose rate is unreadable, and an image file.
TEST(ReaderLinkRate, TheNearestUsbDeviceAboveTheNodeStatesIt)
{
    const fs::path sys = fs::temp_directory_path() / ("miravel-link-" + std::to_string(::getpid()));
    fs::remove_all(sys);
    fs::create_directories(sys / "bus" / "usb");
    const std::string ehci = "pci0000:00/0000:00:1d.0/usb1";
    const std::string xhci = "pci0000:00/0000:00:14.0/usb2";
    UsbFolder(sys, ehci, "480");
    UsbFolder(sys, xhci, "10000");
    // A USB 2.0 reader with two slots, its interface below it, one disk a slot.
    UsbFolder(sys, ehci + "/1-1", "480");
    UsbFolder(sys, ehci + "/1-1/1-1:1.0", nullptr);
    const std::string reader2 = ehci + "/1-1/1-1:1.0/host0/target0:0:0/";
    Node(sys, "/dev/sdb", S_IFBLK, 8, 16, reader2 + "0:0:0:0/block/sdb");
    Node(sys, "/dev/sdc", S_IFBLK, 8, 32, reader2 + "0:0:0:1/block/sdc");
    Node(sys, "/dev/sg2", S_IFCHR, 21, 2, reader2 + "0:0:0:0/scsi_generic/sg2");
    // A USB 3.0 reader on the 10 Gbit/s port, and a full-speed one behind a hub.
    UsbFolder(sys, xhci + "/2-1", "5000");
    UsbFolder(sys, xhci + "/2-1/2-1:1.0", nullptr);
    Node(sys, "/dev/sdd", S_IFBLK, 8, 48, xhci + "/2-1/2-1:1.0/host1/target1:0:0/1:0:0:0/block/sdd");
    UsbFolder(sys, xhci + "/2-2", "480");
    UsbFolder(sys, xhci + "/2-2/2-2.1", "12");
    UsbFolder(sys, xhci + "/2-2/2-2.1/2-2.1:1.0", nullptr);
    Node(sys, "/dev/sde", S_IFBLK, 8, 64, xhci + "/2-2/2-2.1/2-2.1:1.0/host2/target2:0:0/2:0:0:0/block/sde");
    // An SD host on USB gives mmcblk nodes; one on the host's PCI bus has no USB link above it.
    UsbFolder(sys, ehci + "/1-2", "480");
    UsbFolder(sys, ehci + "/1-2/1-2:1.0", nullptr);
    Node(sys, "/dev/mmcblk1", S_IFBLK, 179, 8,
         ehci + "/1-2/1-2:1.0/rtsx_usb_sdmmc.0/mmc_host/mmc1/mmc1:0001/block/mmcblk1");
    Node(sys, "/dev/mmcblk0", S_IFBLK, 179, 0, "pci0000:00/0000:00:05.0/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0");
    // A reader whose speed attribute is missing: not the rate of the port above it.
    UsbFolder(sys, xhci + "/2-3", nullptr);
    UsbFolder(sys, xhci + "/2-3/2-3:1.0", nullptr);
    Node(sys, "/dev/sdf", S_IFBLK, 8, 80, xhci + "/2-3/2-3:1.0/host3/target3:0:0/3:0:0:0/block/sdf");
    // A node that sysfs has no folder for.
    g_nodes["/dev/sdz"] = g_nodes["/dev/sdb"];
    g_nodes["/dev/sdz"].st_rdev = makedev(8, 240);
    const std::string image = (sys / "card.img").string();
    std::ofstream(image) << "card";

    platform::ScopedSystemCall stat(&platform::SystemCalls::stat, &NodeStat);
    const struct {
        std::string device;
        double mbps;
    } cases[] = {
        {"/dev/sdb", 480}, {"/dev/sdc", 480}, {"/dev/sg2", 480}, {"/dev/sdd", 5000},    {"/dev/sde", 12},
        {"/dev/mmcblk1", 480}, {"/dev/mmcblk0", 0}, {"/dev/sdf", 0}, {"/dev/sdz", 0}, {image, 0},
        {"/dev/miravel-no-such-disk", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(platform::ReadReaderLinkMbps(sys.string(), c.device), c.mbps);
    }
    g_nodes.clear();
    fs::remove_all(sys);
}

}  // namespace
