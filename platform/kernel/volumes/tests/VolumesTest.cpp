// SPDX-License-Identifier: GPL-3.0-or-later
// Drive-letter volumes: resolving \\.\X:, unmounting the card before use, and the dismount.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/UDisks.h"
#include "platform/Volumes.h"
#include "platform/SystemCalls.h"
#include "platform/SystemRoots.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the faked system calls saw; one test at a time uses them.
struct Recorder {
    std::vector<std::string> unmounted;
    fs::path mountinfo;        // fake mount table that a successful unmount edits
    int umountErrno = 0;       // non-zero: umount2 fails with it
    int fsyncs = 0;
    int fsyncErrno = 0;
    int rereads = 0;
    int drops = 0;
    int rereadErrno = 0;
    int opens = 0;
    int mountTableReads = 0;   // reads of <proc>/self/mountinfo
    std::string blockPath;     // this path stats as the block device blockDev
    dev_t blockDev = 0;
};
Recorder g_rec;

// Removes the mount-table lines of an unmounted mount point, as the kernel would.
int FakeUmount2(const char* target, int)
{
    if (g_rec.umountErrno) {
        errno = g_rec.umountErrno;
        return -1;
    }
    g_rec.unmounted.push_back(target);
    std::string escaped;
    for (char c : std::string(target)) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    std::istringstream in(ReadAll(g_rec.mountinfo));
    std::string line, kept;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string a, b, c, d, mp;
        f >> a >> b >> c >> d >> mp;
        if (mp != escaped) kept += line + "\n";
    }
    WriteFile(g_rec.mountinfo, kept);
    return 0;
}

int FakeStat(const char* path, struct stat* out)
{
    int rc = ::stat(path, out);
    if (rc == 0 && path == g_rec.blockPath) {
        out->st_mode = S_IFBLK | 0660;
        out->st_rdev = g_rec.blockDev;
    }
    return rc;
}

bool CountingReadFile(const char* path, std::string* contents)
{
    if (std::string_view(path).ends_with("/self/mountinfo")) ++g_rec.mountTableReads;
    return platform::DefaultSystemCalls().readFile(path, contents);
}

int CountingOpen(const char* path, int flags, mode_t mode)
{
    ++g_rec.opens;
    return ::open(path, flags, mode);
}

// What the kernel answers a write open of a read-only disk (a card with its lock switch on).
int ReadOnlyDiskOpen(const char* path, int flags, mode_t mode)
{
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EROFS;
        return -1;
    }
    return ::open(path, flags, mode);
}

int FakeFsync(int fd)
{
    ++g_rec.fsyncs;
    if (g_rec.fsyncErrno) {
        errno = g_rec.fsyncErrno;
        return -1;
    }
    return ::fsync(fd);
}

int FakeDropCache(int)
{
    ++g_rec.drops;
    return 0;
}

int FakeReread(int)
{
    ++g_rec.rereads;
    if (g_rec.rereadErrno) {
        errno = g_rec.rereadErrno;
        return -1;
    }
    return 0;
}

class VolumeTest : public ::testing::Test {
protected:
    platform::ScopedSystemCallTable m_systemCalls;
    platform::ScopedSystemRoots m_roots;
    void SetUp() override
    {
        char tmpl[] = "/tmp/miravel-volumes-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_links.emplace(m_root);
        m_image = m_root / "card.img";
        WriteFile(m_image, std::string(4096, '\0'));
        g_rec = Recorder{};
        platform::Roots().proc = (m_root / "proc").string();
        platform::Roots().sys = (m_root / "sys").string();
        auto& calls = platform::Sys();
        calls.stat = &FakeStat;
        calls.open = &CountingOpen;
        calls.readFile = &CountingReadFile;
        calls.umount2 = &FakeUmount2;
        calls.fsync = &FakeFsync;
        calls.rereadPartitions = &FakeReread;
        calls.dropCache = &FakeDropCache;
        g_rec.mountinfo = m_root / "proc/self/mountinfo";
        WriteFile(g_rec.mountinfo, "22 28 0:21 / /proc rw,relatime - proc proc rw\n");
        WriteFile(m_root / "proc/swaps", "Filename Type Size Used Priority\n");
        fs::create_directories(m_root / "sys/block");
        platform::RegisterVolumeResolver();
    }

    void TearDown() override
    {
        m_links.reset();
        fs::remove_all(m_root);
    }

    void Publish(char letter, const fs::path& target) { m_links->Publish(letter, target); }

    // A fake SD card 179:0 with partitions 179:1 and 179:2 in the fake sysfs, standing behind m_image.
    void FakeBlockCard(const std::string& name, const std::string& removable)
    {
        // The disk's device is an SD card in a built-in slot, as sysfs shows it.
        WriteFile(m_root / "sys/devices/mmc0/mmc0:0001/type", "SD\n");
        const fs::path disk = m_root / "sys/devices/mmc0/mmc0:0001/block" / name;
        fs::create_directories(disk);
        fs::create_directory_symlink("../..", disk / "device");
        WriteFile(disk / "dev", "179:0\n");
        WriteFile(disk / "removable", removable + "\n");
        WriteFile(disk / (name + "p1") / "dev", "179:1\n");
        WriteFile(disk / (name + "p1") / "partition", "1\n");
        WriteFile(disk / (name + "p2") / "dev", "179:2\n");
        WriteFile(disk / (name + "p2") / "partition", "2\n");
        fs::create_directories(m_root / "sys/dev/block");
        fs::create_symlink(disk, m_root / "sys/dev/block/179:0");
        fs::create_symlink(disk / (name + "p1"), m_root / "sys/dev/block/179:1");
        g_rec.blockPath = fs::canonical(m_image).string();
        g_rec.blockDev = makedev(179, 0);
    }

    static HANDLE OpenVolume(const char16_t* path)
    {
        return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    }

    static BOOL Dismount(HANDLE volume)
    {
        DWORD returned = 0;
        return DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    }

    fs::path m_root;
    fs::path m_image;
    std::optional<testsupport::ScopedDosDevices> m_links;
};

TEST_F(VolumeTest, ImageCardOpensAndDismountsWithFsync)
{
    Publish('e', m_image);
    const std::size_t handles = platform::OpenHandleCount();
    HANDLE volume = OpenVolume(u"\\\\.\\E:");
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(g_rec.mountTableReads, 1);  // nothing of the card mounted: one look at the table
    EXPECT_TRUE(Dismount(volume));
    EXPECT_EQ(g_rec.fsyncs, 1);
    EXPECT_EQ(g_rec.rereads, 0);  // an image file has no partition table in the kernel
    EXPECT_EQ(g_rec.drops, 0);

    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(volume, 0x90018 /* FSCTL_LOCK_VOLUME */, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

    g_rec.fsyncErrno = EIO;
    EXPECT_FALSE(Dismount(volume));
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    EXPECT_TRUE(CloseHandle(volume));
    EXPECT_EQ(platform::OpenHandleCount(), handles);
}

TEST_F(VolumeTest, LetterMappedInTheProcessComesBeforeThePublishedOnes)
{
    Publish('e', m_root / "gone.img");
    platform::MapDriveLetter(u'E', m_image.string());
    HANDLE volume = OpenVolume(u"\\\\.\\E:");
    EXPECT_NE(volume, INVALID_HANDLE_VALUE);
    CloseHandle(volume);
    platform::MapDriveLetter(u'E', "");  // back to the published, dangling link
    EXPECT_EQ(OpenVolume(u"\\\\.\\E:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(VolumeTest, UnpublishedLettersAreNotFoundAndUntrustworthyOnesRefused)
{
    Publish('e', m_image);
    Publish('g', m_root / "gone.img");
    const char16_t* const missing[] = {u"\\\\.\\F:", u"\\\\.\\G:"};
    for (const char16_t* path : missing) {
        SetLastError(0);
        EXPECT_EQ(OpenVolume(path), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    // A drive-letter folder that others may write to could point the unmount anywhere.
    // It is refused as what it is, not taken for a missing card.
    fs::permissions(m_root / "run/miravel/dosdevices", fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(OpenVolume(u"\\\\.\\E:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(platform::LastRefusal().kind, platform::RefusalKind::ForeignFolder);
    EXPECT_EQ(platform::LastRefusal().subject, (m_root / "run/miravel/dosdevices").string());
    EXPECT_EQ(g_rec.opens, 0);
}

TEST_F(VolumeTest, FailedLookupsOfTheLetterFolderOrLinkFindNoDriveAndOpenNothing)
{
    Publish('e', m_image);
    struct Case {
        const char* name;
        void (*fail)(platform::SystemCalls&);
    };
    const Case cases[] = {
        {"the folder cannot be looked at",
         [](platform::SystemCalls& c) { c.lstat = [](const char*, struct stat*) { errno = EIO; return -1; }; }},
        {"the link cannot be resolved",
         [](platform::SystemCalls& c) { c.realpath = [](const char*, char*) -> char* { errno = ENOMEM; return nullptr; }; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScopedSystemCallTable scope;
        c.fail(platform::Sys());
        SetLastError(0);
        EXPECT_EQ(OpenVolume(u"\\\\.\\E:"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(g_rec.opens, 0);
        EXPECT_TRUE(g_rec.unmounted.empty());
    }
    // With the calls answering again, the same letter opens.
    HANDLE volume = OpenVolume(u"\\\\.\\E:");
    EXPECT_NE(volume, INVALID_HANDLE_VALUE);
    CloseHandle(volume);
}

TEST_F(VolumeTest, ReadOnlyDiskIsWriteProtected)
{
    FakeBlockCard("mmcblk0", "0");
    Publish('e', m_image);
    platform::Sys().open = &ReadOnlyDiskOpen;
    EXPECT_EQ(OpenVolume(u"\\\\.\\E:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
}

TEST_F(VolumeTest, MountedPartitionsOfTheCardAreUnmountedTopmostFirst)
{
    FakeBlockCard("mmcblk0", "0");  // SD cards on built-in readers report removable 0
    WriteFile(g_rec.mountinfo,
              "22 28 0:21 / /proc rw - proc proc rw\n"
              "30 28 8:1 / / rw - ext4 /dev/sda1 rw\n"
              "40 28 179:1 / /media/u/CARD\\040ONE rw - vfat /dev/mmcblk0p1 rw\n"
              "41 28 179:2 / /media/u/B rw - vfat /dev/mmcblk0p2 rw\n");
    Publish('e', m_image);
    HANDLE volume = OpenVolume(u"\\\\.\\E:");
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(g_rec.unmounted, (std::vector<std::string>{"/media/u/B", "/media/u/CARD ONE"}));
    EXPECT_NE(ReadAll(g_rec.mountinfo).find(" / rw"), std::string::npos);  // the system disk stays
    // One reading of the table answers the system-use check and the first pass; the unmounts are
    // confirmed by a second, fresh one.
    EXPECT_EQ(g_rec.mountTableReads, 2);

    EXPECT_TRUE(Dismount(volume));
    EXPECT_EQ(g_rec.fsyncs, 1);
    EXPECT_EQ(g_rec.drops, 1);
    EXPECT_EQ(g_rec.rereads, 1);
    g_rec.rereadErrno = EINVAL;  // a device without partition support has no table to re-read
    EXPECT_TRUE(Dismount(volume));
    g_rec.rereadErrno = EBUSY;
    EXPECT_FALSE(Dismount(volume));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    CloseHandle(volume);
}

// What this user asked udisks2 for, and what udisks2 answers.
struct UDisksRecord {
    std::vector<std::string> calls;
    platform::UDisksResult::Outcome answer = platform::UDisksResult::Done;
    std::string image;  // OpenDevice hands out a descriptor of this file
};
UDisksRecord g_udisks;

platform::UDisksResult Answer(const std::string& call)
{
    g_udisks.calls.push_back(call);
    platform::UDisksResult result;
    result.outcome = g_udisks.answer;
    result.message = "stand-in";
    return result;
}
platform::UDisksResult RecordedOpen(const std::string& name, bool write, int* fd)
{
    platform::UDisksResult result = Answer("open " + name + (write ? " rw" : " r"));
    *fd = result.outcome == platform::UDisksResult::Done ? ::open(g_udisks.image.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    return result;
}
platform::UDisksResult RecordedUnmount(const std::string& name) { return Answer("unmount " + name); }
platform::UDisksResult RecordedRescan(const std::string& name) { return Answer("rescan " + name); }
int DeniedOpen(const char*, int, mode_t)
{
    errno = EACCES;
    return -1;
}
int g_advised = 0;
int CountingAdvise(int)
{
    ++g_advised;
    return 0;
}

// A user who may neither unmount nor open the card: udisks2 unmounts its mounts and opens it, and
// the dismount drops the cache and asks for a rescan instead of the ioctls only root may send.
TEST_F(VolumeTest, WithoutPrivilegesUDisksUnmountsOpensAndRescans)
{
    FakeBlockCard("mmcblk0", "0");
    WriteFile(g_rec.mountinfo, "30 28 8:1 / / rw - ext4 /dev/sda1 rw\n"
                               "40 28 179:1 / /media/u/CARD rw - vfat /dev/mmcblk0p1 rw\n");
    Publish('e', m_image);
    g_rec.umountErrno = EPERM;
    g_udisks = UDisksRecord{};
    g_udisks.image = m_image.string();
    g_advised = 0;
    auto& calls = platform::Sys();
    calls.open = &DeniedOpen;
    calls.adviseDontNeed = &CountingAdvise;
    const platform::ScopedTable<platform::UDisksCalls> udisks;
    platform::UDisks() = {&RecordedOpen, &RecordedUnmount, &RecordedRescan};

    // udisks2 unmounts; the stand-in leaves the table as it was, so show the mount gone.
    g_udisks.answer = platform::UDisksResult::Done;
    platform::UDisks().unmount = [](const std::string& name) {
        WriteFile(g_rec.mountinfo, "30 28 8:1 / / rw - ext4 /dev/sda1 rw\n");
        return Answer("unmount " + name);
    };
    HANDLE volume = OpenVolume(u"\\\\.\\E:");
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError() << " " << platform::LastRefusalReason();
    EXPECT_TRUE(Dismount(volume));
    EXPECT_EQ(g_udisks.calls, (std::vector<std::string>{"unmount mmcblk0p1", "open mmcblk0 r", "rescan mmcblk0"}));
    EXPECT_EQ(g_advised, 1);
    EXPECT_EQ(g_rec.drops + g_rec.rereads, 0);
    CloseHandle(volume);

    // polkit says no: the open fails before anything, with the reason, and the mount stays.
    const struct {
        platform::UDisksResult::Outcome answer;
        DWORD error;
    } refusals[] = {{platform::UDisksResult::NotAuthorized, ERROR_ACCESS_DENIED},
                    {platform::UDisksResult::Unavailable, ERROR_ACCESS_DENIED},
                    {platform::UDisksResult::Failed, ERROR_BUSY}};
    platform::UDisks().unmount = &RecordedUnmount;
    for (const auto& r : refusals) {
        WriteFile(g_rec.mountinfo, "40 28 179:1 / /media/u/CARD rw - vfat /dev/mmcblk0p1 rw\n");
        g_udisks.calls.clear();
        g_udisks.answer = r.answer;
        SetLastError(0);
        EXPECT_EQ(OpenVolume(u"\\\\.\\E:"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), r.error);
        EXPECT_EQ(g_udisks.calls, (std::vector<std::string>{"unmount mmcblk0p1"}));
        EXPECT_NE(platform::LastRefusalReason().find("/media/u/CARD cannot be unmounted"), std::string::npos)
            << platform::LastRefusalReason();
    }
}

TEST_F(VolumeTest, OpenFailsBeforeAnythingIsWrittenWhenTheCardCannotBeFreed)
{
    struct Case {
        const char* name;
        const char* removable;
        std::string mountinfo;
        int umountErrno;
        DWORD error;
    };
    const Case cases[] = {
        {"mmcblk0", "1", "40 28 179:1 / /media/u/CARD rw - vfat /dev/mmcblk0p1 rw\n", EBUSY, ERROR_BUSY},
        {"mmcblk0", "1", "40 28 179:1 / /media/u/CARD rw - vfat /dev/mmcblk0p1 rw\n", EPERM, ERROR_ACCESS_DENIED},
        {"mmcblk0", "1", "40 28 179:2 / /boot rw - vfat /dev/mmcblk0p2 rw\n", 0, ERROR_ACCESS_DENIED},
        {"sda", "0", "", 0, ERROR_ACCESS_DENIED},  // a fixed disk is never a card
    };
    bool first = true;
    for (const Case& c : cases) {
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        FakeBlockCard(c.name, c.removable);
        WriteFile(g_rec.mountinfo, c.mountinfo);
        g_rec.umountErrno = c.umountErrno;
        Publish('e', m_image);
        SetLastError(0);
        EXPECT_EQ(OpenVolume(u"\\\\.\\E:"), INVALID_HANDLE_VALUE) << c.mountinfo;
        EXPECT_EQ(GetLastError(), c.error) << c.mountinfo;
        EXPECT_EQ(g_rec.opens, 0);
        EXPECT_EQ(ReadAll(g_rec.mountinfo), c.mountinfo);  // nothing was unmounted
        // No permission would make root no better off: a device that is no card is said to be one.
        EXPECT_EQ(platform::LastRefusal().kind == platform::RefusalKind::NotACard, std::string(c.removable) == "0")
            << c.name << " " << c.mountinfo;
    }
}

// The real thing, where the machine allows it: an ext2 image mounted through a loop device is
// unmounted by opening its volume, and a busy mount makes the open fail and stays mounted.
TEST_F(VolumeTest, RealLoopMountIsUnmountedOrRefusedWhenBusy)
{
    platform::ResetSystemCalls();
    platform::Roots() = platform::SystemRoots{};  // the real /proc and /sys
    const fs::path mnt = m_root / "mnt";
    fs::create_directories(mnt);
    fs::resize_file(m_image, 2 << 20);
    const std::string mkfs = "mkfs.ext2 -q -F " + m_image.string() + " >/dev/null 2>&1";
    const std::string mount = "mount -o loop " + m_image.string() + " " + mnt.string() + " >/dev/null 2>&1";
    if (::geteuid() != 0 || std::system(mkfs.c_str()) != 0 || std::system(mount.c_str()) != 0)
        GTEST_SKIP() << "needs root, mkfs.ext2 and loop mounts";
    auto mounted = [&] { return ReadAll("/proc/self/mountinfo").find(mnt.string()) != std::string::npos; };
    ASSERT_TRUE(mounted());
    Publish('e', m_image);

    const int busy = ::open((mnt / "lost+found").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(busy, 0);
    EXPECT_EQ(OpenVolume(u"\\\\.\\E:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_TRUE(mounted());
    ::close(busy);

    HANDLE volume = OpenVolume(u"\\\\.\\E:");
    EXPECT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(mounted());
    if (volume != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(Dismount(volume));
        CloseHandle(volume);
    }
    if (mounted()) std::system(("umount " + mnt.string()).c_str());
}

// A loop device is never a card, even when a drive letter names it: its mount stays and nothing is
// opened for writing.
TEST_F(VolumeTest, RealLoopDevicePublishedAsACardIsRefused)
{
    platform::ResetSystemCalls();
    platform::Roots() = platform::SystemRoots{};  // the real /proc and /sys
    const fs::path mnt = m_root / "mnt";
    fs::create_directories(mnt);
    fs::resize_file(m_image, 2 << 20);
    std::string device;
    if (::geteuid() == 0 && std::system(("mkfs.ext2 -q -F " + m_image.string() + " >/dev/null 2>&1").c_str()) == 0) {
        FILE* pipe = ::popen(("losetup -f --show -P " + m_image.string() + " 2>/dev/null").c_str(), "r");
        char line[256] = {};
        if (pipe && std::fgets(line, sizeof line, pipe)) device = line;
        if (pipe) ::pclose(pipe);
        while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    }
    if (device.empty()) GTEST_SKIP() << "needs root, mkfs.ext2 and a free loop device";
    struct Detach {
        std::string device;
        ~Detach() { std::system(("losetup -d " + device).c_str()); }
    } detach{device};
    if (std::system(("mount " + device + " " + mnt.string() + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "cannot mount " << device;
    auto mounted = [&] { return ReadAll("/proc/self/mountinfo").find(mnt.string()) != std::string::npos; };
    ASSERT_TRUE(mounted());
    Publish('e', device);

    SetLastError(0);
    EXPECT_EQ(OpenVolume(u"\\\\.\\E:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(mounted());
    std::system(("umount " + mnt.string()).c_str());
}

}  // namespace
