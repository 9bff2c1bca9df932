// SPDX-License-Identifier: GPL-3.0-or-later
// The udisks2 client and the platform's use of it, against a stand-in udisks2 service on a private
// bus that takes the system bus's place (DBUS_SYSTEM_BUS_ADDRESS).
//
// The test starts its own bus: run outside one, it runs itself again under dbus-run-session.
// Against the real udisksd (with udev and polkitd) the same calls are made in the QEMU guest tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/SystemCalls.h"
#include "platform/ScsiPassThrough.h"
#include "platform/UDisks.h"
#include "platform/Volumes.h"
#include "tests/support/TestSupport.h"
#include "platform/ScsiCodes.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kBlockPath = "/org/freedesktop/UDisks2/block_devices";

// A udisks2 stand-in: answers OpenDevice with a descriptor of an image file, Unmount and Rescan
// with nothing, or every call with the error it is told to give. Runs on a thread of its own.
class CFakeUDisks {
public:
    explicit CFakeUDisks(std::string image) : m_strImage(std::move(image))
    {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) return;
        m_bus = bus;
        if (sd_bus_add_fallback(m_bus, nullptr, kBlockPath, &CFakeUDisks::OnMessage, this) < 0 ||
            sd_bus_request_name(m_bus, "org.freedesktop.UDisks2", 0) < 0)
            return;
        m_bReady = true;
        m_thread = std::thread([this] {
            while (!m_bStop.load()) {
                if (sd_bus_process(m_bus, nullptr) > 0) continue;
                sd_bus_wait(m_bus, 50000);  // wakes for a message, or to look at m_bStop
            }
        });
    }
    ~CFakeUDisks()
    {
        m_bStop.store(true);
        if (m_thread.joinable()) m_thread.join();
        if (m_bus) sd_bus_flush_close_unref(m_bus);
    }
    bool Ready() const { return m_bReady; }
    void Refuse(std::string errorName)
    {
        std::lock_guard guard(m_lock);
        m_strRefusal = std::move(errorName);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard guard(m_lock);
        return m_calls;
    }

private:
    static int OnMessage(sd_bus_message* message, void* self, sd_bus_error* error)
    {
        return static_cast<CFakeUDisks*>(self)->Handle(message, error);
    }

    int Handle(sd_bus_message* message, sd_bus_error* error)
    {
        std::uint8_t type = 0;
        if (sd_bus_message_get_type(message, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
        const std::string member = sd_bus_message_get_member(message);
        const std::string path = sd_bus_message_get_path(message);
        std::string call = std::string(sd_bus_message_get_interface(message)) + "." + member + " " +
                           path.substr(std::string(kBlockPath).size() + 1);
        if (member == "OpenDevice") {
            const char* mode = nullptr;
            sd_bus_message_read(message, "s", &mode);
            call += std::string(" ") + mode;
        }
        sd_bus_message_enter_container(message, 'a', "{sv}");
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(message, "s", &key);
            int value = 0;
            if (std::string(key) == "flags" && sd_bus_message_read(message, "v", "i", &value) >= 0)
                call += " flags=" + std::to_string(value);
            else
                sd_bus_message_skip(message, "v");
            sd_bus_message_exit_container(message);
        }
        sd_bus_message_exit_container(message);
        std::string refusal;
        {
            std::lock_guard guard(m_lock);
            m_calls.push_back(call);
            refusal = m_strRefusal;
        }
        if (!refusal.empty()) return sd_bus_error_set(error, refusal.c_str(), "Not authorized to perform operation");
        if (member != "OpenDevice") return sd_bus_reply_method_return(message, "");
        const int fd = ::open(m_strImage.c_str(), call.find(" rw") != std::string::npos ? O_RDWR : O_RDONLY);
        const int rc = sd_bus_reply_method_return(message, "h", fd);
        ::close(fd);
        return rc;
    }

    std::string m_strImage;
    sd_bus* m_bus = nullptr;
    bool m_bReady = false;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_strRefusal;
    std::vector<std::string> m_calls;
};

class UDisksOnPrivateBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::PrivateBusValue()) return;  // the test's body runs itself again on a bus
        // The session bus of dbus-run-session stands in for the system bus.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
        char tmpl[] = "/tmp/miravel-udisks-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        // Named like the card's device node: the platform asks udisks2 by the node's kernel name.
        m_image = m_root / "sdz";
        std::ofstream(m_image, std::ios::binary) << std::string(1 << 20, '\x5A');
    }
    void TearDown() override
    {
        if (!m_root.empty()) fs::remove_all(m_root);
    }

    fs::path m_root;
    fs::path m_image;
};

TEST(UDisksObjectPath, EscapesAllButLettersAndDigits)
{
    EXPECT_EQ(platform::UDisksBlockObjectPath("sdb"), "/org/freedesktop/UDisks2/block_devices/sdb");
    EXPECT_EQ(platform::UDisksBlockObjectPath("mmcblk0p1"), "/org/freedesktop/UDisks2/block_devices/mmcblk0p1");
    EXPECT_EQ(platform::UDisksBlockObjectPath("dm-0"), "/org/freedesktop/UDisks2/block_devices/dm_2d0");
    EXPECT_EQ(platform::UDisksBlockObjectPath("a_b"), "/org/freedesktop/UDisks2/block_devices/a_5fb");
}

TEST_F(UDisksOnPrivateBus, ClientCallsAndWhatItMakesOfTheAnswers)
{
    if (testsupport::RerunOnPrivateBus()) return;
    // Nobody owns the name yet: udisks2 is not there.
    int fd = -1;
    platform::UDisksResult result = platform::RealUDisksCalls().openDevice("sdz", true, &fd);
    EXPECT_EQ(result.outcome, platform::UDisksResult::Unavailable) << result.message;
    EXPECT_NE(platform::UDisksRefusal(result, "/dev/sdz").find("install and start udisks2"), std::string::npos);

    CFakeUDisks udisks(m_image.string());
    ASSERT_TRUE(udisks.Ready());
    result = platform::RealUDisksCalls().openDevice("sdz", true, &fd);
    ASSERT_EQ(result.outcome, platform::UDisksResult::Done) << result.message;
    ASSERT_GE(fd, 0);
    // The descriptor is the image's, open for writing, and ours to close.
    struct stat given {}, image {};
    ASSERT_EQ(::fstat(fd, &given), 0);
    ASSERT_EQ(::stat(m_image.c_str(), &image), 0);
    EXPECT_EQ(given.st_ino, image.st_ino);
    EXPECT_EQ(::pwrite(fd, "A", 1, 0), 1);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_EQ(platform::RealUDisksCalls().unmount("sdz1").outcome, platform::UDisksResult::Done);
    EXPECT_EQ(platform::RealUDisksCalls().rescan("sdz").outcome, platform::UDisksResult::Done);
    EXPECT_EQ(udisks.Calls(), (std::vector<std::string>{
                                  "org.freedesktop.UDisks2.Block.OpenDevice sdz rw flags=" + std::to_string(O_EXCL),
                                  "org.freedesktop.UDisks2.Filesystem.Unmount sdz1",
                                  "org.freedesktop.UDisks2.Block.Rescan sdz"}));

    const struct {
        const char* error;
        platform::UDisksResult::Outcome outcome;
        const char* advice;
    } refusals[] = {
        {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", platform::UDisksResult::NotAuthorized, "polkit rule"},
        {"org.freedesktop.UDisks2.Error.NotAuthorizedDismissed", platform::UDisksResult::NotAuthorized, "polkit rule"},
        {"org.freedesktop.UDisks2.Error.DeviceBusy", platform::UDisksResult::Failed, "udisks2 could not open"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.error);
        udisks.Refuse(r.error);
        fd = -1;
        result = platform::RealUDisksCalls().openDevice("sdz", false, &fd);
        EXPECT_EQ(result.outcome, r.outcome);
        EXPECT_EQ(fd, -1);
        EXPECT_NE(platform::UDisksRefusal(result, "/dev/sdz").find(r.advice), std::string::npos);
    }
}

// The device node this user may not open: open(2) says EACCES, stat says a block device.
int DeniedOpen(const char* path, int flags, mode_t mode)
{
    if (std::string(path).find("/sdz") != std::string::npos) {
        errno = EACCES;
        return -1;
    }
    return platform::DefaultSystemCalls().open(path, flags, mode);
}
int BlockStat(const char* path, struct stat* st)
{
    const int rc = platform::DefaultSystemCalls().stat(path, st);
    if (rc == 0 && std::string(path).find("/sdz") != std::string::npos) {
        st->st_mode = S_IFBLK | 0660;
        st->st_rdev = makedev(8, 400);
    }
    return rc;
}

// CreateFileW on a card the user may not open: udisks2's descriptor serves the pass-through as
// one opened directly would; a refusal writes nothing and says what to do.
TEST_F(UDisksOnPrivateBus, CreateFileWOpensThroughUDisksOrRefusesWithAReason)
{
    if (testsupport::RerunOnPrivateBus()) return;
    CFakeUDisks udisks(m_image.string());
    ASSERT_TRUE(udisks.Ready());
    platform::Sys().open = DeniedOpen;
    platform::Sys().stat = BlockStat;
    const std::u16string path = u"" + std::u16string(m_image.u16string());

    HANDLE card = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(card, INVALID_HANDLE_VALUE) << platform::LastRefusalReason();
    // WRITE(10) of one block at LBA 1 through the handle lands in the image.
    struct Request {
        SCSI_PASS_THROUGH_DIRECT spt;
        BYTE sense[32];
    } request{};
    std::vector<BYTE> block(512, 0xC3);
    request.spt.Length = sizeof request.spt;
    request.spt.CdbLength = 10;
    request.spt.SenseInfoLength = sizeof request.sense;
    request.spt.SenseInfoOffset = offsetof(Request, sense);
    request.spt.DataIn = SCSI_IOCTL_DATA_OUT;
    request.spt.DataTransferLength = 512;
    request.spt.TimeOutValue = 5;
    request.spt.DataBuffer = block.data();
    const BYTE write10[10] = {scsi::kOpWrite10, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    std::copy(std::begin(write10), std::end(write10), request.spt.Cdb);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(card, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request,
                                sizeof request, &returned, nullptr));
    EXPECT_EQ(request.spt.ScsiStatus, 0);
    CloseHandle(card);
    std::ifstream in(m_image, std::ios::binary);
    std::string bytes(1024, '\0');
    in.read(bytes.data(), 1024);
    EXPECT_EQ(bytes.substr(0, 512), std::string(512, '\x5A'));
    EXPECT_EQ(bytes.substr(512, 512), std::string(512, '\xC3'));

    udisks.Refuse("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain");
    SetLastError(0);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_NE(platform::LastRefusalReason().find("polkit rule"), std::string::npos) << platform::LastRefusalReason();
    EXPECT_EQ(platform::LastRefusal().kind, platform::RefusalKind::NotAllowedToOpen);
    EXPECT_EQ(platform::LastRefusal().subject, m_image.string());
    EXPECT_EQ(udisks.Calls().size(), 2u);
}

}  // namespace
