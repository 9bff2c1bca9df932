// SPDX-License-Identifier: GPL-3.0-or-later
// The translator on a real block device: a loop device over an image, set up by the test when the
// machine allows it. Loop devices refuse SG_IO, so they are served by the translator, like the
// built-in reader's /dev/mmcblkN.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "PassThroughRequest.h"
#include "platform/CString.h"
#include "platform/ScsiCodes.h"
#include "platform/SystemCalls.h"
#include "platform/SystemRoots.h"

namespace {

using namespace scsi;

namespace fs = std::filesystem;
using testing_support::Cdb;
using testing_support::Outcome;
using testing_support::Send;
using testing_support::Transfer10;

constexpr std::size_t kImageBytes = 4 << 20;  // 8192 blocks

std::string RunAndRead(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

int g_flushes = 0;
int CountingFdatasync(int fd)
{
    ++g_flushes;
    return platform::DefaultSystemCalls().fdatasync(fd);
}

int FailingFdatasync(int)
{
    ++g_flushes;
    errno = EIO;
    return -1;
}

int g_sgIoCalls = 0;
int SgIoAcceptingIoctl(int fd, unsigned long request, void* arg)
{
    if (request == SG_GET_VERSION_NUM) {
        *static_cast<int*>(arg) = 30527;
        return 0;
    }
    if (request == SG_IO) {
        ++g_sgIoCalls;
        auto* io = static_cast<sg_io_hdr_t*>(arg);
        io->status = 0;
        io->sb_len_wr = 0;
        io->resid = 0;
        io->host_status = 0;
        io->driver_status = 0;
        return 0;
    }
    return platform::DefaultSystemCalls().ioctl(fd, request, arg);
}

class LoopDeviceTest : public ::testing::Test {
protected:
    platform::ScopedSystemCallTable m_systemCalls;
    platform::ScopedSystemRoots m_roots;
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("miravel-loop-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_image = (m_dir / "card.img").string();
        std::vector<char> bytes(kImageBytes);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i / 512);
        std::ofstream(m_image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

        if (::geteuid() != 0) GTEST_SKIP() << "setting up a loop device needs root";
        m_loop = RunAndRead("losetup --find --show " + m_image + " 2>/dev/null");
        if (m_loop.rfind("/dev/loop", 0) != 0) {
            m_loop.clear();
            GTEST_SKIP() << "losetup could not attach a loop device here (no loop driver or no free device)";
        }
    }
    void TearDown() override
    {
        if (!m_loop.empty()) Detach();
        fs::remove_all(m_dir);
    }
    void Detach()
    {
        EXPECT_EQ(std::system(("losetup -d " + m_loop).c_str()), 0);
        m_loop.clear();
    }

    // sysfs and /proc as they would be if the loop device were an SD card with nothing mounted.
    void UseRemovableFixture()
    {
        struct stat st {};
        ASSERT_EQ(::stat(m_loop.c_str(), &st), 0);
        const std::string number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        const fs::path card = m_dir / "sys/devices/pci0/mmc_host/mmc0/mmc0:aaaa";
        const fs::path disk = card / "block/mmcblk7";
        fs::create_directories(disk);
        std::ofstream(card / "type") << "SD\n";
        fs::create_directory_symlink("../..", disk / "device");
        std::ofstream(disk / "removable") << "1\n";
        std::ofstream(disk / "dev") << number << "\n";
        m_queue = disk / "queue";
        fs::create_directories(m_dir / "sys/dev/block");
        fs::create_directory_symlink(fs::relative(disk, m_dir / "sys/dev/block"), m_dir / "sys/dev/block" / number);
        fs::create_directories(m_dir / "proc/self");
        std::ofstream(m_dir / "proc/self/mountinfo") << "";
        std::ofstream(m_dir / "proc/swaps") << "Filename Type Size Used Priority\n";
        platform::Roots().sys = (m_dir / "sys").string();
        platform::Roots().proc = (m_dir / "proc").string();
    }

    HANDLE OpenLoop() const
    {
        return CreateFileW(CString::FromUtf8(m_loop), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    }

    fs::path m_dir;
    fs::path m_queue;  // the fixture disk's queue attributes, absent unless a test writes them
    std::string m_image;
    std::string m_loop;
};

TEST_F(LoopDeviceTest, RealSysfsRefusesWritingAFixedLoopDevice)
{
    std::ifstream removable("/sys/block/" + fs::path(m_loop).filename().string() + "/removable");
    std::string value;
    removable >> value;
    if (value != "0") GTEST_SKIP() << "this kernel's sysfs does not show " << m_loop << " as fixed";
    EXPECT_EQ(OpenLoop(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_NE(platform::LastRefusalReason().find("is not a memory card"), std::string::npos) << platform::LastRefusalReason();
}

// The block device of a card is claimed while it is open for writing (O_EXCL): a second writer, in this
// program or another, is refused with a sharing violation until the first lets go.
TEST_F(LoopDeviceTest, ABlockDeviceOpenForWritingIsClaimedExclusively)
{
    UseRemovableFixture();
    HANDLE first = OpenLoop();
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError() << " " << platform::LastRefusalReason();
    EXPECT_EQ(OpenLoop(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    const int other = ::open(m_loop.c_str(), O_RDWR | O_EXCL);
    EXPECT_LT(other, 0) << "another program's exclusive open";
    if (other >= 0) ::close(other);
    CloseHandle(first);
    HANDLE again = OpenLoop();
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(again);
}

TEST_F(LoopDeviceTest, TranslatorServesTheBlockDevice)
{
    UseRemovableFixture();
    g_flushes = 0;
    platform::Sys().fdatasync = CountingFdatasync;
    // A handle that only read has nothing to flush when it is closed.
    HANDLE h = OpenLoop();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError() << " " << platform::LastRefusalReason();
    std::vector<BYTE> first(512);
    ASSERT_TRUE(Send(h, Transfer10(kOpRead10, 0, 1), SCSI_IOCTL_DATA_IN, first.data(), 512).ok);
    CloseHandle(h);
    EXPECT_EQ(g_flushes, 0);

    h = OpenLoop();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError() << " " << platform::LastRefusalReason();

    BYTE reply[8] = {};
    Outcome o = Send(h, {kOpReadCapacity10}, SCSI_IOCTL_DATA_IN, reply, 8);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.request.sptd.SenseInfoLength, 0);
    const BYTE expected[8] = {0, 0, 0x1F, 0xFF, 0, 0, 0x02, 0x00};  // last LBA 8191, 512-byte blocks
    EXPECT_EQ(0, std::memcmp(reply, expected, 8));

    std::vector<BYTE> data(128 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(0xC3 ^ i);
    o = Send(h, Transfer10(kOpWrite10, 10, 128), SCSI_IOCTL_DATA_OUT, data.data(), 65536);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.request.sptd.SenseInfoLength, 0);
    std::vector<BYTE> back(65536);
    o = Send(h, Transfer10(kOpRead10, 10, 128), SCSI_IOCTL_DATA_IN, back.data(), 65536);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(back, data);

    o = Send(h, Transfer10(kOpRead10, 8191, 2), SCSI_IOCTL_DATA_IN, back.data(), 1024);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.request.sptd.ScsiStatus, kStatusCheckCondition);
    EXPECT_EQ(o.SenseKey(), kKeyIllegalRequest);
    EXPECT_EQ(o.Asc(), kAscLbaOutOfRange);
    o = Send(h, {kOpInquiry, 0, 0, 0, 36}, SCSI_IOCTL_DATA_IN, back.data(), 36);
    EXPECT_EQ(o.Asc(), kAscInvalidFieldInCdb);  // the standard INQUIRY data is not served
    // Closing a handle that wrote flushes the device's cache, so a card pulled next keeps the data.
    EXPECT_EQ(g_flushes, 0);
    CloseHandle(h);
    EXPECT_EQ(g_flushes, 1);

    // What reached the backing image, read after the loop device is gone.
    Detach();
    std::ifstream in(m_image, std::ios::binary);
    std::vector<BYTE> stored(kImageBytes);
    in.read(reinterpret_cast<char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), stored.begin() + 10 * 512));
    EXPECT_EQ(stored[10 * 512 - 1], 9);   // block 9 untouched
    EXPECT_EQ(stored[138 * 512], 138);    // block 138 untouched
}

// A card that fails the write-back of what the commands left in the cache: the close reports it (the
// format must not pass for a success), and the handle is gone all the same.
TEST_F(LoopDeviceTest, WriteBackFailingAtCloseFailsTheClose)
{
    UseRemovableFixture();
    g_flushes = 0;
    platform::Sys().fdatasync = FailingFdatasync;
    HANDLE h = OpenLoop();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError() << " " << platform::LastRefusalReason();
    std::vector<BYTE> data(512, 0x5A);
    ASSERT_TRUE(Send(h, Transfer10(kOpWrite10, 3, 1), SCSI_IOCTL_DATA_OUT, data.data(), 512).ok);
    const std::size_t open = platform::OpenHandleCount();
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
    EXPECT_EQ(g_flushes, 1);  // not again when the object goes
    EXPECT_EQ(platform::OpenHandleCount(), open - 1);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(LoopDeviceTest, BlockDeviceThatTakesSgIoIsServedByIt)
{
    UseRemovableFixture();
    platform::Sys().ioctl = SgIoAcceptingIoctl;
    g_sgIoCalls = 0;
    HANDLE h = OpenLoop();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    BYTE reply[8] = {};
    const Outcome o = Send(h, {kOpReadCapacity10}, SCSI_IOCTL_DATA_IN, reply, 8);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(g_sgIoCalls, 1);
    CloseHandle(h);
}

// A block device hands blocks back as far as the block layer says it discards them: the loop
// driver punches the discarded range out of its backing image. It does not promise zeros (the kernel
// states no discard_zeroes_data), and a device whose queue discards nothing refuses UNMAP outright.
TEST_F(LoopDeviceTest, UnmapBecomesTheBlockLayersDiscard)
{
    UseRemovableFixture();
    const Cdb unmap = {kOpUnmap, 0, 0, 0, 0, 0, 0, 0, 24};
    // Blocks 2048 to 4095: 1 MiB on a 4 KiB boundary.
    BYTE list[24] = {0, 22, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00, 0, 0, 0x08, 0x00};
    BYTE page[8] = {};

    HANDLE h = OpenLoop();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError() << " " << platform::LastRefusalReason();
    Outcome o = Send(h, {kOpInquiry, kInquiryEvpd, kVpdLogicalBlockProvisioning, 0, 8}, SCSI_IOCTL_DATA_IN, page, 8);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(page[VPDB2_Flags], 0);
    o = Send(h, unmap, SCSI_IOCTL_DATA_OUT, list, sizeof list);
    EXPECT_EQ(o.SenseKey(), kKeyIllegalRequest);
    EXPECT_EQ(o.Asc(), kAscInvalidOperationCode);
    CloseHandle(h);

    fs::create_directories(m_queue);
    std::ofstream(m_queue / "discard_max_bytes") << "4294966784\n";
    std::ofstream(m_queue / "discard_zeroes_data") << "0\n";
    h = OpenLoop();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError() << " " << platform::LastRefusalReason();
    o = Send(h, {kOpInquiry, kInquiryEvpd, kVpdLogicalBlockProvisioning, 0, 8}, SCSI_IOCTL_DATA_IN, page, 8);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(page[VPDB2_Flags], kVpdB2Lbpu | kVpdB2Lbpws);  // no LBPRZ
    BYTE limits[64] = {};
    ASSERT_TRUE(Send(h, {kOpInquiry, kInquiryEvpd, kVpdBlockLimits, 0, 64}, SCSI_IOCTL_DATA_IN, limits, 64).ok);
    EXPECT_EQ(limits[20] << 24 | limits[21] << 16 | limits[22] << 8 | limits[23], 8388607);  // discard_max_bytes / 512

    struct stat before {};
    ASSERT_EQ(::stat(m_image.c_str(), &before), 0);
    o = Send(h, unmap, SCSI_IOCTL_DATA_OUT, list, sizeof list);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.request.sptd.ScsiStatus, kStatusGood);
    EXPECT_EQ(o.request.sptd.SenseInfoLength, 0);
    CloseHandle(h);
    Detach();
    struct stat after {};
    ASSERT_EQ(::stat(m_image.c_str(), &after), 0);
    EXPECT_LE(after.st_blocks, before.st_blocks - 2048) << "the loop driver punched no hole";
    std::ifstream in(m_image, std::ios::binary);
    std::vector<char> stored(kImageBytes);
    in.read(stored.data(), static_cast<std::streamsize>(stored.size()));
    EXPECT_EQ(stored[2047 * 512], static_cast<char>(2047 % 256));  // the block before keeps its data
    EXPECT_EQ(stored[4096 * 512], 0);                               // block 4096 held 4096 % 256 = 0 anyway
    EXPECT_EQ(stored[4097 * 512], 1);
    EXPECT_TRUE(std::all_of(stored.begin() + 2048 * 512, stored.begin() + 4096 * 512, [](char c) { return c == 0; }));
}

}  // namespace
