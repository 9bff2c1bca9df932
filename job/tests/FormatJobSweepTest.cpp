// SPDX-License-Identifier: GPL-3.0-or-later
// Whole start-disk formats that fail one system call at a time, on each kind of card the job writes:
// an image file, a block device the SCSI translator serves (a built-in SD slot) and a device that
// takes SG_IO (a USB reader). The two devices are stood in for through the system-call table: the
// card is a file whose stat answers as a block device node, a sysfs and mount-table fixture says
// what the node is and what of it is mounted, and the table answers the device's ioctls (its size,
// SG_IO commands, the cache flush and the re-read of the partition table) and the unmount.
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestDialog.h"
#include "engine/BigEndian.h"
#include "engine/Runtime.h"
#include "engine/CardSweep.h"
#include "job/CapacityCheckJob.h"
#include "job/FailureReason.h"
#include "platform/Handles.h"
#include "platform/Process.h"
#include "platform/ScsiCodes.h"
#include "platform/SystemCallFaults.h"
#include "platform/SystemRoots.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using platform::SystemCall;
using Messages = std::vector<RecordedMessage>;

enum class CardKind { Image, TranslatedBlockDevice, SgIoDevice };

const char* Name(CardKind kind)
{
    switch (kind) {
    case CardKind::Image: return "image";
    case CardKind::TranslatedBlockDevice: return "block device";
    case CardKind::SgIoDevice: return "SG_IO device";
    }
    return "?";
}

// The stand-in device: which file is the card, what number its node has, and what it has seen.
struct StandInDevice {
    bool active = false;
    bool sgIo = false;
    dev_t rdev = 0;
    dev_t fileSystem = 0;  // the card file's st_dev and st_ino
    ino_t inode = 0;
    std::string mountPoint;
    fs::path mountInfo;
    const platform::SystemCallFaults* faults = nullptr;
    int writesAfterFault = 0;  // WRITE(10)s the stand-in carried out after the injected failure
    int rereads = 0;
    int unmounts = 0;
    // A reader that claims UNMAP in its provisioning pages, and what it does with one: refuse it
    // (ILLEGAL REQUEST, as bridges that mishandle it do) or never answer (its time-out).
    bool claimsUnmap = false;
    bool unmapTimesOut = false;
    // A reader that stops answering: from the silentAt-th command of operation silentOp on, every
    // command it is sent runs out its time-out (none when silentAt is 0).
    std::uint8_t silentOp = 0;
    int silentAt = 0;
    int silentSeen = 0;       // commands of silentOp so far
    bool silent = false;
    int sentWhileSilent = 0;  // commands sent after the first that got no answer
    unsigned shortestTimeout = ~0u;  // the time-outs the commands asked for, in milliseconds
    unsigned longestTimeout = 0;
    std::vector<std::string> statPaths;         // every path stat was asked about, in order
    std::vector<unsigned long> cardIoctls;      // every ioctl request sent to the card, in order
    std::vector<std::uint8_t> cardOpcodes;      // for each of them, the SCSI operation of an SG_IO (else 0)
    unsigned long fstats = 0;                   // fstat calls so far
    std::vector<unsigned long> fstatsBeforeLimitQuery;  // their count at each BLKSECTGET to the card
};
StandInDevice g_device;

// The runtime's memory, counted, with the n-th request of a run refused. The job's worker asks for
// it, so the counts are atomic.
struct CountedMemory {
    static inline std::atomic<int> s_calls = 0;
    static inline std::atomic<int> s_live = 0;
    static inline std::atomic<int> s_refuseAt = 0;
    static inline std::atomic<bool> s_refused = false;
    rt::CRuntimeOverride m_restore;
    CountedMemory()
    {
        rt::Calls().pfnMalloc = [](std::size_t bytes) -> void* {
            if (++s_calls == s_refuseAt) {
                s_refused = true;
                return nullptr;
            }
            void* block = rt::DefaultCalls().pfnMalloc(bytes);
            if (block != nullptr) ++s_live;
            return block;
        };
        rt::Calls().pfnFree = [](void* block) {
            if (block != nullptr) --s_live;
            rt::DefaultCalls().pfnFree(block);
        };
    }
    static void RefuseAt(int n)
    {
        s_calls = 0;
        s_refuseAt = n;
        s_refused = false;
    }
};

// Whether the run has met the failure it was given: a failed system call or refused memory.
bool FaultMet() { return (g_device.faults != nullptr && g_device.faults->Fired()) || CountedMemory::s_refused; }

bool IsCard(const struct stat& st)
{
    return g_device.active && S_ISREG(st.st_mode) && st.st_dev == g_device.fileSystem && st.st_ino == g_device.inode;
}

bool IsCardDescriptor(int fd)
{
    struct stat st {};
    return platform::DefaultSystemCalls().fstat(fd, &st) == 0 && IsCard(st);
}

// The card file shows as the device node.
int AsNode(int result, struct stat* out)
{
    if (result == 0 && IsCard(*out)) {
        out->st_mode = S_IFBLK | (out->st_mode & 07777);
        out->st_rdev = g_device.rdev;
        out->st_size = 0;
    }
    return result;
}
int StandInStat(const char* path, struct stat* out)
{
    g_device.statPaths.emplace_back(path);
    return AsNode(platform::DefaultSystemCalls().stat(path, out), out);
}
int StandInLstat(const char* path, struct stat* out) { return AsNode(platform::DefaultSystemCalls().lstat(path, out), out); }
int StandInFstat(int fd, struct stat* out)
{
    ++g_device.fstats;
    return AsNode(platform::DefaultSystemCalls().fstat(fd, out), out);
}

int Refuse(int error)
{
    errno = error;
    return -1;
}

// One SCSI command as the reader would carry it out, straight on the card file: the kernel's own
// transfer, not a system call of the job's.
int AnswerSgIo(int fd, sg_io_hdr_t* io)
{
    const std::uint8_t* cdb = io->cmdp;
    io->status = scsi::kStatusGood;
    io->host_status = 0;
    io->driver_status = 0;
    io->sb_len_wr = 0;
    io->resid = 0;
    g_device.shortestTimeout = std::min(g_device.shortestTimeout, io->timeout);
    g_device.longestTimeout = std::max(g_device.longestTimeout, io->timeout);
    if (g_device.silent) {
        ++g_device.sentWhileSilent;
    } else if (g_device.silentAt != 0 && cdb[0] == g_device.silentOp && ++g_device.silentSeen == g_device.silentAt) {
        g_device.silent = true;
    }
    if (g_device.silent) {
        io->host_status = 0x03;  // DID_TIME_OUT
        io->resid = static_cast<int>(io->dxfer_len);
        return 0;
    }
    struct stat st {};
    platform::DefaultSystemCalls().fstat(fd, &st);
    const std::uint64_t blocks = static_cast<std::uint64_t>(st.st_size) / 512;
    if (cdb[0] == scsi::kOpReadCapacity10 && io->dxfer_len >= 8) {
        auto* reply = static_cast<std::uint8_t*>(io->dxferp);
        StoreBe32(reply, 0, static_cast<std::uint32_t>(blocks - 1));
        StoreBe32(reply, 4, 512);
        io->resid = static_cast<int>(io->dxfer_len - 8);
        return 0;
    }
    // The provisioning pages of a reader that claims UNMAP, 8192 blocks a command (two for the card).
    if (g_device.claimsUnmap && cdb[0] == scsi::kOpInquiry && (cdb[1] & 1) != 0) {
        std::uint8_t page[scsi::kVpdBlockLimitsLength] = {};
        page[1] = cdb[2];
        std::size_t length = 0;
        if (cdb[2] == scsi::kVpdSupportedPages) {
            page[3] = 2;
            page[4] = scsi::kVpdBlockLimits;
            page[5] = scsi::kVpdLogicalBlockProvisioning;
            length = 6;
        } else if (cdb[2] == scsi::kVpdLogicalBlockProvisioning) {
            page[3] = scsi::kVpdProvisioningLength - 4;
            page[scsi::VPDB2_Flags] = scsi::kVpdB2Lbpu;
            length = scsi::kVpdProvisioningLength;
        } else if (cdb[2] == scsi::kVpdBlockLimits) {
            page[3] = scsi::kVpdBlockLimitsLength - 4;
            StoreBe32(page, scsi::VPDB0_MaxUnmapLbaCount, 8192);
            StoreBe32(page, scsi::VPDB0_MaxUnmapDescriptorCount, 1);
            length = scsi::kVpdBlockLimitsLength;
        }
        if (length != 0) {
            const std::size_t given = std::min<std::size_t>(length, io->dxfer_len);
            std::memcpy(io->dxferp, page, given);
            io->resid = static_cast<int>(io->dxfer_len - given);
            return 0;
        }
    }
    if (g_device.unmapTimesOut && cdb[0] == scsi::kOpUnmap) {
        io->host_status = 0x03;  // DID_TIME_OUT: the bridge did not answer within the command's time-out
        io->resid = static_cast<int>(io->dxfer_len);
        return 0;
    }
    if (cdb[0] == scsi::kOpRead10 || cdb[0] == scsi::kOpWrite10) {
        const std::uint64_t lba = LoadBe32(cdb, 2);
        const std::uint32_t count = LoadBe16(cdb, 7);
        const bool inside = lba + count <= blocks && std::uint64_t{count} * 512 == io->dxfer_len;
        if (inside && cdb[0] == scsi::kOpWrite10) {
            if (FaultMet()) ++g_device.writesAfterFault;
            if (platform::DefaultSystemCalls().pwrite(fd, io->dxferp, io->dxfer_len, static_cast<off_t>(lba * 512)) ==
                static_cast<ssize_t>(io->dxfer_len))
                return 0;
        } else if (inside && platform::DefaultSystemCalls().pread(fd, io->dxferp, io->dxfer_len,
                                                                  static_cast<off_t>(lba * 512)) ==
                                 static_cast<ssize_t>(io->dxfer_len)) {
            return 0;
        }
    }
    // Anything else ends in CHECK CONDITION: ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.
    io->status = scsi::kStatusCheckCondition;
    io->driver_status = 0x08;  // DRIVER_SENSE
    if (io->mx_sb_len >= 14) {
        std::memset(io->sbp, 0, io->mx_sb_len);
        io->sbp[0] = scsi::kSenseFixedCurrent;
        io->sbp[2] = scsi::kKeyIllegalRequest;
        io->sbp[7] = 10;
        io->sbp[12] = scsi::kAscInvalidOperationCode;
        io->sb_len_wr = 14;
    }
    io->resid = static_cast<int>(io->dxfer_len);
    return 0;
}

int StandInIoctl(int fd, unsigned long request, void* argument)
{
    if (!IsCardDescriptor(fd)) return platform::DefaultSystemCalls().ioctl(fd, request, argument);
    g_device.cardIoctls.push_back(request);
    g_device.cardOpcodes.push_back(request == SG_IO && g_device.sgIo ? static_cast<sg_io_hdr_t*>(argument)->cmdp[0] : 0);
    if (request == BLKSECTGET) g_device.fstatsBeforeLimitQuery.push_back(g_device.fstats);
    if (request == BLKGETSIZE64) {
        struct stat st {};
        platform::DefaultSystemCalls().fstat(fd, &st);
        *static_cast<std::uint64_t*>(argument) = static_cast<std::uint64_t>(st.st_size);
        return 0;
    }
    if (request == BLKSSZGET) {
        *static_cast<int*>(argument) = 512;
        return 0;
    }
    // A USB 2.0 reader's block layer: 120 KiB a command, in sectors.
    if (request == BLKSECTGET) {
        *static_cast<unsigned short*>(argument) = 240;
        return 0;
    }
    // An SD slot's mmcblk takes no SCSI pass-through; a USB reader's disk does.
    if (request == SG_GET_VERSION_NUM && g_device.sgIo) {
        *static_cast<int*>(argument) = 30527;
        return 0;
    }
    if (request == SG_IO && g_device.sgIo) return AnswerSgIo(fd, static_cast<sg_io_hdr_t*>(argument));
    return Refuse(ENOTTY);
}

// A built-in slot's card that stops answering: the block layer fails each transfer of a request that
// ran out its time-out with ETIMEDOUT.
bool SilentTransfer(int fd, std::uint8_t op)
{
    if (g_device.sgIo || g_device.silentAt == 0 || !IsCardDescriptor(fd)) return false;
    if (g_device.silent) {
        ++g_device.sentWhileSilent;
        return true;
    }
    if (op == g_device.silentOp && ++g_device.silentSeen == g_device.silentAt) g_device.silent = true;
    return g_device.silent;
}
ssize_t StandInPread(int fd, void* data, size_t bytes, off_t at)
{
    if (SilentTransfer(fd, scsi::kOpRead10)) return Refuse(ETIMEDOUT);
    return platform::DefaultSystemCalls().pread(fd, data, bytes, at);
}
ssize_t StandInPwrite(int fd, const void* data, size_t bytes, off_t at)
{
    if (SilentTransfer(fd, scsi::kOpWrite10)) return Refuse(ETIMEDOUT);
    return platform::DefaultSystemCalls().pwrite(fd, data, bytes, at);
}

int StandInDropCache(int fd) { return IsCardDescriptor(fd) ? 0 : platform::DefaultSystemCalls().dropCache(fd); }

int StandInRereadPartitions(int fd)
{
    if (!IsCardDescriptor(fd)) return platform::DefaultSystemCalls().rereadPartitions(fd);
    ++g_device.rereads;
    return 0;
}

// Unmounts the fixture's mount of the card by taking it out of the mount table; nothing else is
// ever unmounted here.
int StandInUmount2(const char* target, int)
{
    if (!g_device.active || target != g_device.mountPoint) return Refuse(EINVAL);
    ++g_device.unmounts;
    std::ofstream(g_device.mountInfo, std::ios::trunc) << "";
    return 0;
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class FormatJobSweep : public ::testing::Test {
protected:
    static constexpr int kDriveE = 4;
    static constexpr std::uint64_t kSectors = 16384;  // 8 MiB keeps a sweep short

    void SetUp() override
    {
        m_root = MakeJobFolder("miravel-sweep");
        ASSERT_FALSE(m_root.empty());
        m_links.emplace(m_root);
        m_freeDos = m_root / "FreeDOS";
        // Found without regard to case, as the copy must find it too after the check before any write.
        fs::rename(m_freeDos / "KERNEL.SYS", m_freeDos / "kernel.sys");
    }

    void TearDown() override
    {
        g_device = StandInDevice{};
        m_links.reset();
        fs::remove_all(m_root);
    }

    // Makes the card of that kind the one behind drive E:, with the stand-ins in the table.
    void UseCard(CardKind kind)
    {
        m_kind = kind;
        g_device = StandInDevice{};
        InstallStandIns();
        if (kind == CardKind::Image) {
            m_card = m_root / "card.img";
            return;
        }
        const bool sgIo = kind == CardKind::SgIoDevice;
        // A USB reader's slot is sdh (8:112) under a USB port; a built-in slot's card is mmcblk7 (179:56).
        const std::string name = sgIo ? "sdh" : "mmcblk7";
        const std::string partition = sgIo ? "sdh1" : "mmcblk7p1";
        const unsigned major = sgIo ? 8 : 179;
        const unsigned minor = sgIo ? 112 : 56;
        const fs::path sys = m_root / "sys";
        const fs::path unit = sgIo ? sys / "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host7/target7:0:0/7:0:0:0"
                                   : sys / "devices/platform/mmc_host/mmc7/mmc7:aaaa";
        const fs::path disk = unit / "block" / name;
        WriteText(unit / "type", sgIo ? "0\n" : "SD\n");
        WriteText(disk / "removable", "1\n");
        WriteText(disk / "dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
        WriteText(disk / partition / "partition", "1\n");
        WriteText(disk / partition / "dev", std::to_string(major) + ":" + std::to_string(minor + 1) + "\n");
        fs::create_directory_symlink("../..", disk / "device");
        fs::create_directories(sys / "dev/block");
        fs::create_directories(sys / "block");
        for (const auto& [number, folder] : {std::pair{minor, disk}, std::pair{minor + 1, disk / partition}})
            fs::create_directory_symlink(fs::relative(folder, sys / "dev/block"),
                                         sys / "dev/block" / (std::to_string(major) + ":" + std::to_string(number)));
        fs::create_directory_symlink(fs::relative(disk, sys / "block"), sys / "block" / name);
        WriteText(m_root / "proc/swaps", "Filename Type Size Used Priority\n");
        platform::Roots().sys = sys.string();
        platform::Roots().proc = (m_root / "proc").string();

        m_card = m_root / "dev" / name;
        g_device.sgIo = sgIo;
        g_device.rdev = makedev(major, minor);
        g_device.mountPoint = (m_root / "media/CARD").string();
        g_device.mountInfo = m_root / "proc/self/mountinfo";
        m_mountLine = "36 25 " + std::to_string(major) + ":" + std::to_string(minor + 1) + " / " + g_device.mountPoint +
                      " rw,relatime shared:1 - vfat /dev/" + partition + " rw\n";
    }

    // A blank card behind drive E: (for a device, its partition mounted again), listed in the dialog.
    void InsertCard()
    {
        fs::remove(m_card);
        WriteText(m_card, "");
        fs::resize_file(m_card, kSectors * 512);
        // Before an erase or an overwrite the card holds an old partition table, which a pass that
        // ends early must not leave behind.
        if (m_dialog.m_pass.pass != CardPass::None) {
            std::fstream card(m_card, std::ios::binary | std::ios::in | std::ios::out);
            card.write(OldContents().data(), static_cast<std::streamsize>(OldContents().size()));
        }
        m_links->Publish('e', m_card);
        m_dialog.ListCard(kDriveE, static_cast<DWORD>(kSectors), CString::FromUtf8(m_card.string()));
        if (m_kind == CardKind::Image) return;
        struct stat st {};
        ASSERT_EQ(::stat(m_card.c_str(), &st), 0);
        g_device.fileSystem = st.st_dev;
        g_device.inode = st.st_ino;
        g_device.active = true;
        WriteText(g_device.mountInfo, m_mountLine);
    }

    // An old card's first MiB: data everywhere, and a partition table's signature in sector 0.
    static const std::string& OldContents()
    {
        static const std::string old = [] {
            std::string bytes(1 << 20, '\xEE');
            bytes[510] = '\x55';
            bytes[511] = '\xAA';
            return bytes;
        }();
        return old;
    }
    bool HoldsOldContents() const
    {
        std::ifstream card(m_card, std::ios::binary);
        std::string start(OldContents().size(), '\0');
        card.read(start.data(), static_cast<std::streamsize>(start.size()));
        return start == OldContents();
    }

    // Whether sector 0 of the card ends in 55 AA: a partition table or a boot sector is there.
    bool HasBootSignature() const
    {
        std::ifstream card(m_card, std::ios::binary);
        char tail[2] = {};
        card.seekg(510);
        card.read(tail, 2);
        return static_cast<unsigned char>(tail[0]) == 0x55 && static_cast<unsigned char>(tail[1]) == 0xAA;
    }

    Messages RunJob() { return m_dialog.RunJob(kDriveE, 1, CString(u"LBL"), m_freeDos.string()); }

    // Fails each system call the job makes, one name and one occurrence at a time. survivable(call, k)
    // names the failures a format may come through.
    template <class Survivable>
    void Sweep(Survivable kindSurvivable)
    {
        InsertCard();
        RunJob();  // warms up per-thread queues and the resolver
        platform::SystemCallFaults faults;
        g_device.faults = &faults;
        InsertCard();
        g_device.statPaths.clear();
        g_device.cardIoctls.clear();
        g_device.fstats = 0;
        g_device.fstatsBeforeLimitQuery.clear();
        g_device.unmounts = 0;
        g_device.rereads = 0;
        const Messages clean = RunJob();
        const std::vector<std::string> statPaths = g_device.statPaths;
        m_cardIoctls = g_device.cardIoctls;
        const std::vector<unsigned long> limitQueryFstats = g_device.fstatsBeforeLimitQuery;
        // A failed close frees the descriptor all the same (Linux), and every descriptor the job wrote
        // through is flushed (fsync or fdatasync, each in the sweep) before the result: a close the
        // system complains about loses nothing. The listing of the FreeDOS folder looks at each name
        // it finds to tell folders from files; when that look fails, the file's size, which only a
        // regular file has, decides instead.
        // The read-back asks the card's node how long a command its adapter takes (an fstat, then
        // BLKSECTGET); without an answer it reads 128 sectors a command, what every adapter takes.
        // The sweep's large pages are a hint: declined, it runs on in ordinary ones.
        auto survivable = [&](SystemCall call, unsigned long k) {
            if (call == SystemCall::close || call == SystemCall::adviseLargePages || kindSurvivable(call, k)) return true;
            if (call == SystemCall::fstat &&
                std::find(limitQueryFstats.begin(), limitQueryFstats.end(), k) != limitQueryFstats.end())
                return true;
            if (call == SystemCall::ioctl && k <= m_cardIoctls.size() && m_cardIoctls[k - 1] == BLKSECTGET) return true;
            return call == SystemCall::stat && k <= statPaths.size() &&
                   fs::path(statPaths[k - 1]).parent_path() == m_freeDos;
        };
        ASSERT_EQ(clean[clean.size() - 2], Result(1, 1)) << Name(m_kind) << ": " << m_dialog.m_reason.m_nId;
        // The check before any write looks for each system file once; the copy reads what it found.
        EXPECT_EQ(faults.Count(SystemCall::listFolder), 3u);
        if (m_kind != CardKind::Image) {
            EXPECT_EQ(g_device.unmounts, 1) << "the card's partition was mounted";
            EXPECT_EQ(g_device.rereads, 1) << "the new partition table is read again";
            EXPECT_EQ(faults.Count(SystemCall::ioctl), m_cardIoctls.size()) << "every ioctl goes to the card";
            // The writes took the path of that kind of device.
            const bool sentSgIo = std::count(m_cardIoctls.begin(), m_cardIoctls.end(), SG_IO) != 0;
            EXPECT_EQ(sentSgIo, m_kind == CardKind::SgIoDevice);
            EXPECT_EQ(faults.Count(SystemCall::pwrite) != 0, m_kind == CardKind::TranslatedBlockDevice);
        }
        std::vector<std::pair<SystemCall, unsigned long>> made;
        for (std::size_t i = 0; i < platform::kSystemCallCount; ++i) {
            const auto call = static_cast<SystemCall>(i);
            // The worker's own thread belongs to the dialog, not to the job.
            if (call == SystemCall::startThread || platform::InfoOf(call).style == platform::FailureStyle::Never) continue;
            if (faults.Count(call) != 0) made.emplace_back(call, faults.Count(call));
        }
        ASSERT_FALSE(made.empty());
        const std::size_t descriptors = OpenDescriptorCount();
        const std::size_t handles = platform::OpenHandleCount();
        for (const auto& [call, times] : made) {
            for (unsigned long k = 1; k <= times; ++k) {
                const std::string where =
                    std::string(Name(m_kind)) + ": " + std::string(platform::InfoOf(call).name) + " #" + std::to_string(k);
                InsertCard();
                g_device.writesAfterFault = 0;
                faults.FailNth(call, k, EIO);
                const Messages got = RunJob();
                faults.Disarm();
                ASSERT_GE(got.size(), 3u) << where;
                EXPECT_TRUE(faults.Fired()) << where;
                EXPECT_EQ(OpenDescriptorCount(), descriptors) << where;
                EXPECT_EQ(platform::OpenHandleCount(), handles) << where;
                if (got[got.size() - 2] == Result(1, 1)) {
                    EXPECT_TRUE(survivable(call, k)) << where << " failed and the format passed";
                    if (m_afterRun) m_afterRun(where, call, k, true);
                    continue;
                }
                EXPECT_EQ(got[got.size() - 2], Result(0, 1)) << where;
                EXPECT_NE(m_dialog.m_reason.m_nId, 0u) << where << ": no reason";
                // An erase or overwrite that ended early left the card as it was, or without a
                // partition table: it shows as unformatted, not as part of the volume it held.
                const bool passEnded = m_dialog.m_pass.pass != CardPass::None && !m_dialog.m_passOutcome.bDone;
                if (passEnded) {
                    EXPECT_TRUE(HoldsOldContents() || !HasBootSignature()) << where;
                }
                EXPECT_EQ(faults.CountAfterFault(SystemCall::pwrite), 0u) << where;
                EXPECT_EQ(g_device.writesAfterFault, 0) << where;
                if (m_afterRun) m_afterRun(where, call, k, false);
            }
        }
        g_device.faults = nullptr;
    }

    // Refuses each request for the runtime's memory of a whole format in turn (the engine's buffers
    // and run lists, the read-back's buffer): each ends the job with the reason that says so, nothing
    // reaches the card after the refusal and nothing is left allocated.
    void SweepMemory()
    {
        res::InstallResources();
        CountedMemory memory;
        // Counts what is written after the refusal on the paths SG_IO does not take.
        platform::ScopedSystemCall pwrite(&platform::SystemCalls::pwrite,
                                          [](int fd, const void* data, size_t bytes, off_t at) -> ssize_t {
                                              if (CountedMemory::s_refused) ++g_device.writesAfterFault;
                                              return platform::DefaultSystemCalls().pwrite(fd, data, bytes, at);
                                          });
        InsertCard();
        CountedMemory::RefuseAt(0);
        ASSERT_EQ(RunJob().rbegin()[1], Result(1, 1)) << Name(m_kind);
        const int requests = CountedMemory::s_calls;
        ASSERT_GT(requests, 3) << Name(m_kind);
        EXPECT_EQ(CountedMemory::s_live, 0) << Name(m_kind);
        const std::size_t descriptors = OpenDescriptorCount();
        const std::size_t handles = platform::OpenHandleCount();
        for (int k = 1; k <= requests; ++k) {
            const std::string where = std::string(Name(m_kind)) + ": memory request #" + std::to_string(k);
            InsertCard();
            g_device.writesAfterFault = 0;
            CountedMemory::RefuseAt(k);
            const Messages got = RunJob();
            EXPECT_TRUE(CountedMemory::s_refused) << where;
            CountedMemory::RefuseAt(0);
            ASSERT_GE(got.size(), 3u) << where;
            EXPECT_EQ(got.rbegin()[1], Result(0, 1)) << where;
            EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_OUT_OF_MEMORY)) << where;
            EXPECT_FALSE(FailureReasonText(m_dialog.m_reason).IsEmpty()) << where;
            EXPECT_EQ(g_device.writesAfterFault, 0) << where;
            EXPECT_EQ(CountedMemory::s_live, 0) << where;
            EXPECT_EQ(OpenDescriptorCount(), descriptors) << where;
            EXPECT_EQ(platform::OpenHandleCount(), handles) << where;
        }
    }

    // The capacity check of the same card, each system call it makes failing in turn (every
    // occurrence of the rarer ones, a spread of the transfers): it ends with a reason or a verdict,
    // leaks nothing, and a failed write or flush is never a good card.
    void SweepCheck()
    {
        InsertCard();
        CapacityVerdict verdict;
        ASSERT_EQ(Check(&verdict), 1) << Name(m_kind);  // warms up the resolver
        platform::SystemCallFaults faults;
        g_device.faults = &faults;
        InsertCard();
        g_device.cardIoctls.clear();
        g_device.cardOpcodes.clear();
        ASSERT_EQ(Check(&verdict), 1) << Name(m_kind);
        ASSERT_TRUE(verdict.IsGood()) << Name(m_kind);
        const std::vector<unsigned long> ioctls = g_device.cardIoctls;
        const std::vector<std::uint8_t> opcodes = g_device.cardOpcodes;
        ASSERT_EQ(faults.Count(SystemCall::ioctl), ioctls.size()) << "every ioctl goes to the card";
        std::vector<std::pair<SystemCall, unsigned long>> made;
        for (std::size_t i = 0; i < platform::kSystemCallCount; ++i) {
            const auto call = static_cast<SystemCall>(i);
            if (platform::InfoOf(call).style == platform::FailureStyle::Never) continue;
            if (faults.Count(call) != 0) made.emplace_back(call, faults.Count(call));
        }
        const std::size_t descriptors = OpenDescriptorCount();
        const std::size_t handles = platform::OpenHandleCount();
        for (const auto& [call, times] : made) {
            const unsigned long step = times > 64 ? times / 32 : 1;
            for (unsigned long k = 1; k <= times; k = k == times ? times + 1 : std::min(times, k + step)) {
                const std::string where =
                    std::string(Name(m_kind)) + ": " + std::string(platform::InfoOf(call).name) + " #" + std::to_string(k);
                InsertCard();
                faults.FailNth(call, k, EIO);
                CFailureReason reason;
                const int checked = Check(&verdict, &reason);
                faults.Disarm();
                EXPECT_EQ(OpenDescriptorCount(), descriptors) << where;
                EXPECT_EQ(platform::OpenHandleCount(), handles) << where;
                if (checked == 0) {
                    EXPECT_NE(reason.m_nId, 0u) << where << ": no reason";
                    continue;
                }
                const bool sgIoWrite = call == SystemCall::ioctl && k <= ioctls.size() && ioctls[k - 1] == SG_IO &&
                                       opcodes[k - 1] == scsi::kOpWrite10;
                const bool losesData = sgIoWrite || call == SystemCall::pwrite || call == SystemCall::fsync ||
                                       call == SystemCall::fdatasync;
                if (faults.Fired() && losesData) {
                    EXPECT_FALSE(verdict.IsGood()) << where << " failed and the card was good";
                }
            }
        }
        g_device.faults = nullptr;
    }

    int Check(CapacityVerdict* verdict, CFailureReason* reason = nullptr)
    {
        CCapacityCheckJob job;
        const int checked = job.Run(kDriveE, CString::FromUtf8(m_card.string()), 0, 0x5EED5EED5EEDull, verdict);
        if (reason) *reason = job.m_reason;
        return checked;
    }

    void InstallStandIns()
    {
        m_table.emplace();
        platform::SystemCalls& sys = platform::Sys();
        sys.stat = &StandInStat;
        sys.lstat = &StandInLstat;
        sys.fstat = &StandInFstat;
        sys.ioctl = &StandInIoctl;
        sys.pread = &StandInPread;
        sys.pwrite = &StandInPwrite;
        sys.dropCache = &StandInDropCache;
        sys.rereadPartitions = &StandInRereadPartitions;
        sys.umount2 = &StandInUmount2;
    }

    platform::ScopedSystemRoots m_roots;
    std::optional<platform::ScopedSystemCallTable> m_table;
    CardKind m_kind = CardKind::Image;
    fs::path m_root;
    fs::path m_card;
    fs::path m_freeDos;
    std::string m_mountLine;
    std::vector<unsigned long> m_cardIoctls;  // what the clean run asked the card, in order
    // Called after each run of Sweep with a failure: where, the call failed and its occurrence, and
    // whether the job said the card was formatted.
    std::function<void(const std::string&, SystemCall, unsigned long, bool)> m_afterRun;
    std::optional<testsupport::ScopedDosDevices> m_links;
    CTestDialog m_dialog;
};

TEST_F(FormatJobSweep, EveryFailingSystemCallOnAnImageEndsTheJobWithAReason)
{
    UseCard(CardKind::Image);
    // The translator's first look at the image's size, which READ CAPACITY repeats before any transfer.
    Sweep([](SystemCall call, unsigned long k) { return call == SystemCall::fstat && k == 3; });
}

// The erase (holes punched in the image) and the overwrite, each before the start disk, in the same
// job: every failure ends it with a reason, and one during the pass leaves no partition table.
TEST_F(FormatJobSweep, EveryFailingSystemCallOfAnEraseOrOverwriteOnAnImageEndsTheJobWithAReason)
{
    for (const CardPass pass : {CardPass::Erase, CardPass::Overwrite}) {
        SCOPED_TRACE(pass == CardPass::Erase ? "erase" : "overwrite");
        UseCard(CardKind::Image);
        m_dialog.m_pass.pass = pass;
        // The overwrite's own writes (the image takes the sweep's longest command, 4 MiB) are each
        // tried once more before a sector counts as not written; the format's come after them.
        const unsigned long overwrites = pass == CardPass::Overwrite ? kSectors / CCardSweep::kLongestCommand : 0;
        Sweep([overwrites](SystemCall call, unsigned long k) {
            return (call == SystemCall::fstat && k == 3) || (call == SystemCall::pwrite && k <= overwrites);
        });
        ASSERT_FALSE(HasFailure());
    }
}

// The counts of every system call of a run when the pass first and last asked whether to stop:
// before its first command and before its last.
struct PassSpan {
    int asks = 0;
    std::array<unsigned long, platform::kSystemCallCount> atFirst{};
    std::array<unsigned long, platform::kSystemCallCount> atLast{};
    // Whether the k-th call of that name came while the pass ran (its last read aside).
    bool Holds(SystemCall call, unsigned long k) const
    {
        const std::size_t i = static_cast<std::size_t>(call);
        return asks != 0 && k > atFirst[i] && k <= atLast[i];
    }
};

// The surface test before the start disk, in the same job, each of its system calls failing in turn
// on an image. A transfer that fails once is tried again, and the test goes on; a flush that fails
// ends it, since what the card then keeps cannot be known: no run says every sector kept its data
// after one. Every run ends with a reason and the card recognisably unformatted (its old contents,
// or test data from sector 0 and no partition table), or formatted clean.
TEST_F(FormatJobSweep, EveryFailingSystemCallOfASurfaceTestOnAnImageEndsWithAReasonOrACleanCard)
{
    MIRAVEL_REQUIRE_TOOLS("fsck.fat");
    res::InstallResources();  // the test's findings, compared as text
    UseCard(CardKind::Image);
    m_dialog.m_pass.pass = CardPass::SurfaceTest;
    m_dialog.m_pass.runValue = 0x7E57DA7A0001ull;
    PassSpan span;
    m_dialog.m_pass.shouldStop = [&span] {
        if (const platform::SystemCallFaults* faults = g_device.faults) {
            for (std::size_t i = 0; i < platform::kSystemCallCount; ++i) {
                const unsigned long n = faults->Count(static_cast<SystemCall>(i));
                if (span.asks == 0) span.atFirst[i] = n;
                span.atLast[i] = n;
            }
            ++span.asks;
        }
        return false;
    };
    // One clean run, counted, to learn which calls the test itself makes (the sweep's own clean run
    // makes the same ones).
    PassSpan clean;
    {
        InsertCard();
        RunJob();  // warms up per-thread queues and the resolver
        platform::SystemCallFaults faults;
        g_device.faults = &faults;
        InsertCard();
        span = PassSpan();
        g_device.statPaths.clear();
        ASSERT_EQ(RunJob().rbegin()[1], Result(1, 1)) << m_dialog.m_reason.m_nId;
        g_device.faults = nullptr;
        clean = span;
    }
    const std::vector<std::string> statPaths = g_device.statPaths;
    ASSERT_GT(clean.asks, 2);
    ASSERT_TRUE(clean.Holds(SystemCall::pwrite, clean.atLast[static_cast<std::size_t>(SystemCall::pwrite)]));
    CString allKept;
    allKept.LoadString(IDS_TEST_ALL_KEPT);
    ASSERT_FALSE(allKept.IsEmpty());
    m_afterRun = [&](const std::string& where, SystemCall call, unsigned long k, bool formatted) {
        const bool saidAllKept = m_dialog.m_passOutcome.strResult.Find(allKept) >= 0;
        const bool flush = call == SystemCall::fsync || call == SystemCall::fdatasync ||
                           call == SystemCall::adviseDontNeed || call == SystemCall::dropCache;
        if (flush && clean.Holds(call, k)) {
            EXPECT_FALSE(saidAllKept) << where << ": a flush of the test failed, and every sector was said kept";
            EXPECT_FALSE(formatted) << where;
        }
        span = PassSpan();
        if (!formatted) return;
        EXPECT_TRUE(m_dialog.m_passOutcome.bDone && saidAllKept) << where << ": formatted without the test's findings";
        std::string out;
        EXPECT_EQ(testsupport::Shell("dd if=" + m_card.string() + " of=" + m_card.string() +
                                         ".part bs=512 skip=63 status=none && fsck.fat -n " + m_card.string() + ".part",
                                     &out),
                  0)
            << where << ": " << out;
        fs::remove(m_card.string() + ".part");
    };
    // The test's own writes and reads, each tried once more before a sector counts as not kept; and
    // the look at the card's node just before the test, which finds the reader's link for the note
    // on speed classes: without it the note is left out (as for an image), and the test goes on.
    const std::size_t statAtFirst = clean.atFirst[static_cast<std::size_t>(SystemCall::stat)];
    const bool linkLookIsStat = statAtFirst != 0 && statAtFirst <= statPaths.size() &&
                                statPaths[statAtFirst - 1] == m_card.string();
    Sweep([&clean, statAtFirst, linkLookIsStat](SystemCall call, unsigned long k) {
        const std::size_t read = static_cast<std::size_t>(SystemCall::pread);
        return (call == SystemCall::fstat && k == 3) || (call == SystemCall::pwrite && clean.Holds(call, k)) ||
               (call == SystemCall::pread && k > clean.atFirst[read] && k <= clean.atLast[read] + 1) ||
               (call == SystemCall::stat && linkLookIsStat && k == statAtFirst);
    });
}

// A built-in slot whose queue states no discard and a reader that takes neither UNMAP nor the VPD
// pages: the job says the card cannot erase before it writes anything, and the card keeps what it
// held (the front end offers the overwrite).
TEST_F(FormatJobSweep, AnEraseTheCardCannotTakeEndsTheJobBeforeAnyWrite)
{
    for (const CardKind kind : {CardKind::TranslatedBlockDevice, CardKind::SgIoDevice}) {
        SCOPED_TRACE(Name(kind));
        UseCard(kind);
        m_dialog.m_pass.pass = CardPass::Erase;
        platform::SystemCallFaults faults;  // counts the writes
        InsertCard();
        g_device.cardOpcodes.clear();
        const Messages got = RunJob();
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got.rbegin()[1], Result(0, 1));
        EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_CANNOT_ERASE));
        EXPECT_FALSE(m_dialog.m_reason.m_bCardWritten);
        EXPECT_EQ(faults.Count(SystemCall::pwrite), 0u);
        EXPECT_EQ(std::count(g_device.cardOpcodes.begin(), g_device.cardOpcodes.end(), scsi::kOpWrite10), 0);
        EXPECT_TRUE(HoldsOldContents());
    }
}

// A reader that claims UNMAP and then refuses it, and one that stops answering it: the job ends with
// the reason, before the format, the first MiB zeroed (no partition table is left), and the reader
// that did not answer is asked nothing more.
TEST_F(FormatJobSweep, AReaderThatRefusesOrDoesNotAnswerUnmapLeavesTheCardUnformatted)
{
    const struct {
        bool timesOut;
        UINT reason;
    } cases[] = {{false, IDS_REASON_ERASE_REFUSED}, {true, IDS_REASON_ERASE_NO_ANSWER}};
    res::InstallResources();  // the reasons' texts
    UseCard(CardKind::SgIoDevice);
    m_dialog.m_pass.pass = CardPass::Erase;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timesOut ? "no answer" : "refused");
        InsertCard();
        g_device.claimsUnmap = true;
        g_device.unmapTimesOut = c.timesOut;
        g_device.cardOpcodes.clear();
        const Messages got = RunJob();
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got.rbegin()[1], Result(0, 1));
        EXPECT_EQ(m_dialog.m_reason.m_nId, c.reason);
        EXPECT_TRUE(m_dialog.m_reason.m_bCardWritten);
        EXPECT_FALSE(FailureReasonText(m_dialog.m_reason).IsEmpty());
        EXPECT_FALSE(HasBootSignature());
        const auto& ops = g_device.cardOpcodes;
        const auto unmap = std::find(ops.begin(), ops.end(), scsi::kOpUnmap);
        ASSERT_NE(unmap, ops.end());
        // Nothing after the failed UNMAP: no second one and no format write.
        EXPECT_EQ(std::count(unmap, ops.end(), scsi::kOpUnmap), 1);
        EXPECT_EQ(std::count(unmap, ops.end(), scsi::kOpWrite10), 0);
    }
}

// A USB reader that stops answering during the erase's UNMAP, the overwrite, and the surface test's
// writes and its read-back, and a built-in slot's card that does during the overwrite and the test:
// each command the reader is sent asks for a time-out of its own, the one that gets no answer ends the
// job with that reason and no further command or transfer is sent (each would wait its time-out out
// again), and the card is left without a partition table. Answering again, it takes a format.
TEST_F(FormatJobSweep, ACardThatStopsAnsweringEndsThePassAtOnceAndIsLeftUsable)
{
    const struct {
        CardKind kind;
        const char* what;
        CardPass pass;
        std::uint8_t op;  // the transfers of a built-in slot count as READ(10) and WRITE(10)
        int at;
        UINT reason;
    } cases[] = {
        {CardKind::SgIoDevice, "erase, first UNMAP", CardPass::Erase, scsi::kOpUnmap, 1, IDS_REASON_ERASE_NO_ANSWER},
        {CardKind::SgIoDevice, "overwrite, third write", CardPass::Overwrite, scsi::kOpWrite10, 3,
         IDS_REASON_OVERWRITE_NO_ANSWER},
        {CardKind::SgIoDevice, "test, tenth write", CardPass::SurfaceTest, scsi::kOpWrite10, 10,
         IDS_REASON_TEST_NO_ANSWER},
        {CardKind::SgIoDevice, "test, twentieth read", CardPass::SurfaceTest, scsi::kOpRead10, 20,
         IDS_REASON_TEST_NO_ANSWER},
        // The translator moves the sweep's longest command, 4 MiB: two of them cover the card.
        {CardKind::TranslatedBlockDevice, "overwrite, second write", CardPass::Overwrite, scsi::kOpWrite10, 2,
         IDS_REASON_OVERWRITE_NO_ANSWER},
        {CardKind::TranslatedBlockDevice, "test, second write", CardPass::SurfaceTest, scsi::kOpWrite10, 2,
         IDS_REASON_TEST_NO_ANSWER},
        {CardKind::TranslatedBlockDevice, "test, first read", CardPass::SurfaceTest, scsi::kOpRead10, 1,
         IDS_REASON_TEST_NO_ANSWER},
    };
    res::InstallResources();  // the reasons' texts
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Name(c.kind)) + ": " + c.what);
        if (c.kind != m_kind || !g_device.active) {
            UseCard(c.kind);
            g_device.claimsUnmap = true;
        }
        m_dialog.m_pass.pass = c.pass;
        InsertCard();
        g_device.silentOp = c.op;
        g_device.silentAt = c.at;
        g_device.silentSeen = 0;
        g_device.sentWhileSilent = 0;
        g_device.shortestTimeout = ~0u;
        g_device.longestTimeout = 0;
        const Messages got = RunJob();
        ASSERT_TRUE(g_device.silent) << "the reader was never silent";
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got.rbegin()[1], Result(0, 1));
        EXPECT_EQ(m_dialog.m_reason.m_nId, c.reason);
        EXPECT_FALSE(FailureReasonText(m_dialog.m_reason).IsEmpty());
        EXPECT_FALSE(m_dialog.m_passOutcome.bDone);
        EXPECT_EQ(g_device.sentWhileSilent, 0) << "commands sent to a reader that stopped answering";
        // Each command is waited for at most its time-out: the erase's 30 s is the longest.
        if (c.kind == CardKind::SgIoDevice) {
            EXPECT_GT(g_device.shortestTimeout, 0u);
            EXPECT_LE(g_device.longestTimeout, 30000u);
        }
        EXPECT_FALSE(HasBootSignature()) << "the card still shows a partition table";

        // Unplugged and plugged in again, the reader answers: the card is formatted as it is.
        g_device.silentAt = 0;
        g_device.silent = false;
        m_dialog.m_pass.pass = CardPass::None;
        const Messages again = RunJob();
        ASSERT_GE(again.size(), 3u);
        EXPECT_EQ(again.rbegin()[1], Result(1, 1)) << m_dialog.m_reason.m_nId;
        EXPECT_TRUE(HasBootSignature());
    }
}

TEST_F(FormatJobSweep, EveryFailingSystemCallOnADeviceEndsTheJobWithAReason)
{
    for (const CardKind kind : {CardKind::TranslatedBlockDevice, CardKind::SgIoDevice}) {
        UseCard(kind);
        // All ioctls of the job go to the card (no other descriptor is asked anything). Two of them
        // may fail: the probe for SG_IO, without which the node is written through the translator
        // (pread and pwrite on the same device), and the translator's first look at the size, which
        // READ CAPACITY repeats before any transfer.
        Sweep([this](SystemCall call, unsigned long k) {
            if (call != SystemCall::ioctl || k > m_cardIoctls.size()) return false;
            const unsigned long request = m_cardIoctls[k - 1];
            return request == SG_GET_VERSION_NUM ||
                   (request == BLKGETSIZE64 &&
                    std::find(m_cardIoctls.begin(), m_cardIoctls.end(), BLKGETSIZE64) == m_cardIoctls.begin() + (k - 1));
        });
    }
}

TEST_F(FormatJobSweep, EveryRefusedMemoryRequestEndsTheJobWithItsReason)
{
    for (const CardKind kind : {CardKind::Image, CardKind::TranslatedBlockDevice, CardKind::SgIoDevice}) {
        UseCard(kind);
        SweepMemory();
    }
}

TEST_F(FormatJobSweep, EveryFailingSystemCallOfTheCapacityCheckEndsWithAReasonOrNoGoodCard)
{
    for (const CardKind kind : {CardKind::Image, CardKind::TranslatedBlockDevice, CardKind::SgIoDevice}) {
        UseCard(kind);
        SweepCheck();
    }
}

}  // namespace
