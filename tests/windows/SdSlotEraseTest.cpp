// SPDX-License-Identifier: GPL-3.0-or-later
// The erase of a card in a built-in SD or MMC slot under Wine: the SD stack's requests as they
// leave the program (a disk faked through the Win32 call table), every one of them refused in turn,
// and what Wine itself answers when the request reaches a real handle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "Win32Calls.h"
#include "WindowsFiles.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/SdSlotErase.h"

namespace {

using platform::win32::ScopedWin32Call;
using platform::win32::Win32CallTable;

constexpr std::uint32_t kSffdiskDeviceCommand = 0x00079E84u;

// One request of the SD stack as the fake disk saw it.
struct SlotRequest {
    std::uint32_t headerSize = 0;
    std::uint32_t command = 0;        // 1 lock, 2 unlock, 3 a card command
    std::uint32_t argumentSize = 0;
    std::uint32_t dataSize = 0;
    std::uint64_t argument = 0;       // Information
    std::uint32_t inSize = 0;
    int cmd = -1;                     // the descriptor's fields, for a card command
    std::uint32_t cmdClass = 0, direction = 0, type = 0, response = 0;
};

constexpr std::uint32_t kFileFlagOverlapped = 0x40000000u;
constexpr std::uint32_t kErrorOperationAborted = 995;
constexpr std::uint32_t kErrorIoIncomplete = 996;
constexpr std::uint32_t kErrorIoPending = 997;

// A disk on one bus; every IOCTL_SFFDISK_DEVICE_COMMAND is recorded, the k-th answered with error.
// The requests go to a second handle of the disk, opened for requests that end later.
struct FakeDisk {
    static inline std::uint32_t bus = platform::kBusSd;
    static inline std::vector<SlotRequest> requests;
    static inline int failAt = 0;
    static inline std::uint32_t error = 0;
    static inline int otherControls = 0;
    static inline int synchronousControls = 0;
    static inline std::uint32_t reopenFlags = 0, reopenAccess = 0;
    static inline int reopened = 0, reopenedClosed = 0;

    static void Reset(std::uint32_t onBus)
    {
        bus = onBus;
        requests.clear();
        failAt = 0;
        error = 0;
        otherControls = 0;
        synchronousControls = 0;
        reopenFlags = reopenAccess = 0;
        reopened = reopenedClosed = 0;
    }
    static void* Handle() { return reinterpret_cast<void*>(std::uintptr_t{0x5D00}); }
    static void* RequestHandle() { return reinterpret_cast<void*>(std::uintptr_t{0x5D04}); }
    static std::uint32_t Reopen(void* h, std::uint32_t access, std::uint32_t, std::uint32_t flags, void** out)
    {
        if (h != Handle()) return 6;  // ERROR_INVALID_HANDLE
        reopenFlags = flags;
        reopenAccess = access;
        ++reopened;
        *out = RequestHandle();
        return 0;
    }
    static std::uint32_t Create(const char16_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, void** h)
    {
        *h = Handle();
        return 0;
    }
    static std::uint32_t Close(void* h)
    {
        if (h == RequestHandle()) ++reopenedClosed;
        return 0;
    }
    static std::uint32_t Facts(void*, platform::win32::HandleFacts* facts)
    {
        *facts = {};
        facts->storageDevice = true;
        facts->deviceType = 7;
        facts->deviceNumber = 4;
        return 0;
    }
    static std::uint32_t Storage(void*, platform::win32::StorageFacts* facts)
    {
        *facts = {};
        facts->removableMedia = true;
        facts->busType = bus;
        return 0;
    }
    static std::uint32_t Synchronous(void*, std::uint32_t, void*, std::uint32_t, void*, std::uint32_t,
                                     std::uint32_t* returned)
    {
        *returned = 0;
        ++synchronousControls;
        return 1;  // ERROR_INVALID_FUNCTION
    }
    // Each request ends at once.
    static std::uint32_t Control(void* h, std::uint32_t code, void* in, std::uint32_t inSize, void*, std::uint32_t,
                                 platform::win32::Overlapped* request)
    {
        if (h != RequestHandle() || request == nullptr || request->event == nullptr) {
            ++otherControls;
            return 6;  // ERROR_INVALID_HANDLE
        }
        if (code != kSffdiskDeviceCommand) {
            ++otherControls;
            return 1;  // ERROR_INVALID_FUNCTION
        }
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        SlotRequest r;
        std::uint16_t u16 = 0;
        std::memcpy(&u16, bytes, 2);
        r.headerSize = u16;
        std::memcpy(&r.command, bytes + 4, 4);
        std::memcpy(&u16, bytes + 8, 2);
        r.argumentSize = u16;
        std::memcpy(&r.dataSize, bytes + 12, 4);
        std::uintptr_t information = 0;
        std::memcpy(&information, bytes + 16, sizeof information);
        r.argument = information;
        r.inSize = inSize;
        if (r.command == 3 && inSize >= r.headerSize + 20) {
            const std::uint8_t* d = bytes + r.headerSize;
            r.cmd = d[0];
            std::memcpy(&r.cmdClass, d + 4, 4);
            std::memcpy(&r.direction, d + 8, 4);
            std::memcpy(&r.type, d + 12, 4);
            std::memcpy(&r.response, d + 16, 4);
        }
        requests.push_back(r);
        return static_cast<int>(requests.size()) == failAt ? error : 0;
    }
};

// Which requests went out, in order: "lock", "unlock" or "CMDn(argument)".
std::vector<std::string> Sequence()
{
    std::vector<std::string> out;
    for (const SlotRequest& r : FakeDisk::requests) {
        if (r.command == 1) out.push_back("lock");
        else if (r.command == 2) out.push_back("unlock");
        else out.push_back("CMD" + std::to_string(r.cmd) + "(" + std::to_string(r.argument) + ")");
    }
    return out;
}

class FakedSlot : public ::testing::Test {
protected:
    void SetUp() override { FakeDisk::Reset(platform::kBusSd); }
    void TearDown() override
    {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    HANDLE Open()
    {
        // Read access is enough for the SD stack's requests and keeps the media rule out of the test.
        m_handle = CreateFileW(u"\\\\.\\PhysicalDrive4", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        return m_handle;
    }
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    ScopedWin32Call<decltype(Win32CallTable::createFile)> m_create{&Win32CallTable::createFile, &FakeDisk::Create};
    ScopedWin32Call<decltype(Win32CallTable::closeHandle)> m_close{&Win32CallTable::closeHandle, &FakeDisk::Close};
    ScopedWin32Call<decltype(Win32CallTable::handleFacts)> m_facts{&Win32CallTable::handleFacts, &FakeDisk::Facts};
    ScopedWin32Call<decltype(Win32CallTable::storageFacts)> m_storage{&Win32CallTable::storageFacts,
                                                                       &FakeDisk::Storage};
    ScopedWin32Call<decltype(Win32CallTable::reopenFile)> m_reopen{&Win32CallTable::reopenFile, &FakeDisk::Reopen};
    ScopedWin32Call<decltype(Win32CallTable::deviceIoControl)> m_synchronous{&Win32CallTable::deviceIoControl,
                                                                              &FakeDisk::Synchronous};
    ScopedWin32Call<decltype(Win32CallTable::startDeviceIoControl)> m_control{&Win32CallTable::startDeviceIoControl,
                                                                               &FakeDisk::Control};
};

// The requests' layout, and the commands and addresses for each kind of card: a high-capacity SD
// card counts blocks, a standard-capacity one bytes, an MMC card takes its erase group commands.
TEST_F(FakedSlot, EachKindOfCardGetsItsOwnCommandsAndAddresses)
{
    const struct {
        const char* name;
        std::uint32_t bus;
        std::uint64_t cardBlocks;
        std::vector<std::string> erase;  // of blocks 4096 to 8191
    } cases[] = {
        {"SDHC 4 GiB", platform::kBusSd, std::uint64_t{1} << 23,
         {"lock", "CMD32(4096)", "CMD33(8191)", "CMD38(0)", "unlock"}},
        {"SDSC 2 GiB", platform::kBusSd, std::uint64_t{1} << 22,
         {"lock", "CMD32(2097152)", "CMD33(4193792)", "CMD38(0)", "unlock"}},
        {"MMC 8 GiB", platform::kBusMmc, std::uint64_t{1} << 24,
         {"lock", "CMD35(4096)", "CMD36(8191)", "CMD38(0)", "unlock"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisk::Reset(c.bus);
        ASSERT_NE(Open(), INVALID_HANDLE_VALUE);
        platform::SdSlotErase slot;
        ASSERT_TRUE(platform::QuerySdSlotErase(m_handle, c.cardBlocks, &slot));
        EXPECT_TRUE(slot.bBuiltInSlot);
        EXPECT_TRUE(slot.bTakesErase);
        EXPECT_EQ(slot.bMmc != FALSE, c.bus == platform::kBusMmc);
        // Asking names where an erase starts and nothing more.
        EXPECT_EQ(Sequence(), (std::vector<std::string>{"lock", c.erase[1].substr(0, 6) + "0)", "unlock"}));
        FakeDisk::requests.clear();
        ASSERT_TRUE(platform::EraseSdSlotBlocks(m_handle, c.cardBlocks, 4096, 4096));
        EXPECT_EQ(Sequence(), c.erase);
        for (const SlotRequest& r : FakeDisk::requests) {
            EXPECT_EQ(r.headerSize, 16 + sizeof(std::uintptr_t));
            EXPECT_EQ(r.dataSize, 0u);
            if (r.command != 3) {
                EXPECT_EQ(r.argumentSize, 0u);
                EXPECT_EQ(r.inSize, r.headerSize);
                continue;
            }
            EXPECT_EQ(r.argumentSize, 20u) << "one SDCMD_DESCRIPTOR";
            EXPECT_EQ(r.inSize, r.headerSize + 20);
            EXPECT_EQ(r.cmdClass, 0u) << "SDCC_STANDARD";
            EXPECT_EQ(r.direction, 2u) << "SDTD_WRITE";
            EXPECT_EQ(r.type, 1u) << "SDTT_CMD_ONLY";
            EXPECT_EQ(r.response, r.cmd == 38 ? 3u : 2u) << "R1b for the erase, R1 for the addresses";
        }
        EXPECT_EQ(FakeDisk::otherControls, 0);
        EXPECT_EQ(FakeDisk::synchronousControls, 0) << "a request the job would wait on for good";
        EXPECT_EQ(FakeDisk::reopenFlags & kFileFlagOverlapped, kFileFlagOverlapped);
        EXPECT_NE(FakeDisk::reopenAccess & GENERIC_WRITE, 0u) << "the SD stack's request needs write access";
        EXPECT_EQ(FakeDisk::reopened, 2) << "one for the ask, one for the erase";
        EXPECT_EQ(FakeDisk::reopenedClosed, FakeDisk::reopened);
        CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }
}

TEST_F(FakedSlot, ADiskOnAnotherBusIsNoSlotAndIsSentNothing)
{
    FakeDisk::Reset(platform::kBusUsb);
    ASSERT_NE(Open(), INVALID_HANDLE_VALUE);
    platform::SdSlotErase slot;
    ASSERT_TRUE(platform::QuerySdSlotErase(m_handle, 1 << 23, &slot));
    EXPECT_FALSE(slot.bBuiltInSlot);
    EXPECT_FALSE(platform::EraseSdSlotBlocks(m_handle, 1 << 23, 0, 4096));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(FakeDisk::requests.empty());
}

// Each request of the ask and of one erase refused in turn: the answer is what the system said, no
// card command follows a refused one, and the channel is let go whenever it was held.
TEST_F(FakedSlot, EveryRequestRefusedInTurn)
{
    ASSERT_NE(Open(), INVALID_HANDLE_VALUE);
    constexpr std::uint64_t kCard = std::uint64_t{1} << 23;
    for (std::uint32_t error : {1u /* ERROR_INVALID_FUNCTION */, 5u /* ERROR_ACCESS_DENIED */, 1117u /* ERROR_IO_DEVICE */}) {
        for (int k = 1; k <= 3; ++k) {
            SCOPED_TRACE("ask, request " + std::to_string(k) + " answered " + std::to_string(error));
            FakeDisk::requests.clear();
            FakeDisk::failAt = k;
            FakeDisk::error = error;
            platform::SdSlotErase slot;
            ASSERT_TRUE(platform::QuerySdSlotErase(m_handle, kCard, &slot));
            EXPECT_TRUE(slot.bBuiltInSlot);
            EXPECT_FALSE(slot.bTakesErase);
            EXPECT_EQ(slot.dwRefusal, error);
            EXPECT_EQ(Sequence().size(), k == 1 ? 1u : 3u) << "held, then let go";
        }
        for (int k = 1; k <= 5; ++k) {
            SCOPED_TRACE("erase, request " + std::to_string(k) + " answered " + std::to_string(error));
            FakeDisk::requests.clear();
            FakeDisk::failAt = k;
            FakeDisk::error = error;
            SetLastError(0);
            EXPECT_FALSE(platform::EraseSdSlotBlocks(m_handle, kCard, 0, 4096));
            EXPECT_EQ(GetLastError(), error);
            const std::vector<std::string> sent = Sequence();
            ASSERT_FALSE(sent.empty());
            if (k == 1) {
                EXPECT_EQ(sent.size(), 1u) << "nothing without the channel";
                continue;
            }
            EXPECT_EQ(sent.back(), "unlock");
            EXPECT_EQ(sent.size(), static_cast<std::size_t>(k == 5 ? 5 : k + 1)) << "a command after the refusal";
        }
    }
    // A range past the card's end is not sent at all.
    FakeDisk::requests.clear();
    FakeDisk::failAt = 0;
    EXPECT_FALSE(platform::EraseSdSlotBlocks(m_handle, kCard, kCard - 8, 16));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(FakeDisk::requests.empty());
}

// A slot whose driver takes the k-th request and never ends it. The wait is the system's own, on an
// event nobody signals; the cancellation is either let through by the driver (the request then ends
// as cancelled) or ignored.
struct HangingSlot {
    static inline int hangAt = 0;
    static inline bool letsCancelThrough = true;
    static inline platform::win32::Overlapped* hung = nullptr;
    static inline std::vector<platform::win32::Overlapped*> cancelled;
    static inline std::vector<std::uint32_t> waits;  // the time each wait was given
    static inline std::uint32_t (*systemWait)(void*, platform::win32::Overlapped*, std::uint32_t,
                                              std::uint32_t*) = nullptr;

    static void Reset(int k, bool cancels)
    {
        FakeDisk::Reset(platform::kBusSd);
        hangAt = k;
        letsCancelThrough = cancels;
        hung = nullptr;
        cancelled.clear();
        waits.clear();
    }
    static std::uint32_t Start(void* h, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                               std::uint32_t outSize, platform::win32::Overlapped* request)
    {
        const std::uint32_t answer = FakeDisk::Control(h, code, in, inSize, out, outSize, request);
        if (static_cast<int>(FakeDisk::requests.size()) != hangAt) return answer;
        hung = request;
        return kErrorIoPending;
    }
    static std::uint32_t Wait(void* h, platform::win32::Overlapped* request, std::uint32_t ms, std::uint32_t* returned)
    {
        waits.push_back(ms);
        if (request != hung) return 6;  // a record the slot was never given
        if (letsCancelThrough && !cancelled.empty()) return kErrorOperationAborted;
        return systemWait(h, request, ms, returned);
    }
    static std::uint32_t Cancel(void*, platform::win32::Overlapped* request)
    {
        cancelled.push_back(request);
        return 0;
    }
};

class HangingSlotTest : public FakedSlot {
protected:
    void SetUp() override
    {
        FakedSlot::SetUp();
        HangingSlot::systemWait = platform::win32::DefaultWin32Calls().awaitRequest;
        m_saved = platform::SdSlotAnswerTimesInUse();
        platform::SdSlotAnswerTimesInUse() = {kCommandMs, kPerRangeMs, kCancelMs};
    }
    void TearDown() override
    {
        platform::SdSlotAnswerTimesInUse() = m_saved;
        FakedSlot::TearDown();
    }
    // Runs call on a thread of its own, and ends the test program if it is still waiting after a
    // minute, hundreds of times the answer times above: a wait without end fails here, not at the
    // test runner's limit. Returns call's result and the last error it left.
    template <typename Call>
    static std::pair<BOOL, DWORD> Bounded(Call call)
    {
        auto done = std::async(std::launch::async, [call] {
            const BOOL result = call();
            return std::pair<BOOL, DWORD>(result, GetLastError());
        });
        if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            std::fprintf(stderr, "the slot's request is still waited on after a minute\n");
            std::fflush(stderr);
            std::_Exit(1);
        }
        return done.get();
    }
    static constexpr std::uint32_t kCommandMs = 30, kPerRangeMs = 20, kCancelMs = 20;
    static constexpr std::uint64_t kCard = std::uint64_t{1} << 23;
    platform::SdSlotAnswerTimes m_saved{};
    ScopedWin32Call<decltype(Win32CallTable::startDeviceIoControl)> m_start{&Win32CallTable::startDeviceIoControl,
                                                                             &HangingSlot::Start};
    ScopedWin32Call<decltype(Win32CallTable::awaitRequest)> m_wait{&Win32CallTable::awaitRequest, &HangingSlot::Wait};
    ScopedWin32Call<decltype(Win32CallTable::cancelRequest)> m_cancel{&Win32CallTable::cancelRequest,
                                                                       &HangingSlot::Cancel};
};

// Each request of one erase never ended, for a driver that lets the cancellation through and for
// one that does not: the answer is the time-out, the request that hung is the one cancelled, the
// channel is let go only by a driver that still answers, and no card command follows.
TEST_F(HangingSlotTest, EveryRequestNeverEndingInTurn)
{
    ASSERT_NE(Open(), INVALID_HANDLE_VALUE);
    const std::vector<std::string> erase = {"lock", "CMD32(0)", "CMD33(4095)", "CMD38(0)", "unlock"};
    for (bool cancels : {true, false}) {
        for (int k = 1; k <= 5; ++k) {
            SCOPED_TRACE("request " + std::to_string(k) + (cancels ? ", cancelled" : ", cancellation ignored"));
            HangingSlot::Reset(k, cancels);
            const auto [erased, error] =
                Bounded([this] { return platform::EraseSdSlotBlocks(m_handle, kCard, 0, 4096); });
            EXPECT_FALSE(erased);
            EXPECT_EQ(error, ERROR_SEM_TIMEOUT);
            ASSERT_NE(HangingSlot::hung, nullptr);
            EXPECT_EQ(HangingSlot::cancelled, std::vector<platform::win32::Overlapped*>{HangingSlot::hung});
            const std::uint32_t given = k == 4 ? kCommandMs + kPerRangeMs : kCommandMs;
            EXPECT_EQ(HangingSlot::waits, (std::vector<std::uint32_t>{given, kCancelMs}));
            std::vector<std::string> sent(erase.begin(), erase.begin() + k);
            if (cancels && k > 1 && k < 5) sent.push_back("unlock");
            EXPECT_EQ(Sequence(), sent);
            EXPECT_EQ(FakeDisk::synchronousControls, 0);
            EXPECT_EQ(FakeDisk::reopenedClosed, 1);
        }
    }
    // The ask: a slot that does not answer the start command is one that cannot erase, and says why.
    HangingSlot::Reset(2, true);
    platform::SdSlotErase slot;
    const auto [asked, error] = Bounded([&] { return platform::QuerySdSlotErase(m_handle, kCard, &slot); });
    ASSERT_TRUE(asked) << error;
    EXPECT_TRUE(slot.bBuiltInSlot);
    EXPECT_FALSE(slot.bTakesErase);
    EXPECT_EQ(slot.dwRefusal, ERROR_SEM_TIMEOUT);
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"lock", "CMD32(0)", "unlock"}));
}

// The ERASE keeps the card busy for as long as it erases: it is given the command's time and the
// erase time of every 64 MiB range it covers, a part range counted whole.
TEST_F(HangingSlotTest, TheEraseIsGivenTimeForEveryRange)
{
    ASSERT_NE(Open(), INVALID_HANDLE_VALUE);
    const struct {
        std::uint64_t blocks;
        std::uint32_t ranges;
    } cases[] = {{1, 1}, {std::uint64_t{1} << 17, 1}, {(std::uint64_t{1} << 17) + 1, 2}, {std::uint64_t{1} << 20, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        HangingSlot::Reset(4, true);
        const auto [erased, error] =
            Bounded([&] { return platform::EraseSdSlotBlocks(m_handle, kCard, 0, c.blocks); });
        EXPECT_FALSE(erased);
        EXPECT_EQ(error, ERROR_SEM_TIMEOUT);
        ASSERT_FALSE(HangingSlot::waits.empty());
        EXPECT_EQ(HangingSlot::waits.front(), kCommandMs + c.ranges * kPerRangeMs);
    }
}

// The request on a real handle, with only the bus faked: Wine serves no SD stack, and whatever it
// answers is a refusal carried to the user, never an erase.
TEST(WineSdSlot, WinesOwnAnswerIsARefusal)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "miravel-sd-slot.img";
    std::ofstream(file, std::ios::binary).close();
    std::filesystem::resize_file(file, 1 << 20);
    static std::uint32_t (*s_facts)(void*, platform::win32::HandleFacts*) = nullptr;
    s_facts = platform::win32::Win32().handleFacts;
    ScopedWin32Call<decltype(Win32CallTable::handleFacts)> facts{
        &Win32CallTable::handleFacts, [](void* h, platform::win32::HandleFacts* f) {
            const std::uint32_t error = s_facts(h, f);
            f->diskFile = false;
            f->storageDevice = true;
            return error;
        }};
    ScopedWin32Call<decltype(Win32CallTable::storageFacts)> storage{&Win32CallTable::storageFacts,
                                                                     &FakeDisk::Storage};
    // Opened for writing, as the erase opens its card (the SD stack's request needs write access): the
    // system disk is another one.
    ScopedWin32Call<decltype(Win32CallTable::systemDiskNumber)> system{
        &Win32CallTable::systemDiskNumber, [](std::uint32_t* number) -> std::uint32_t {
            *number = 99;
            return 0;
        }};
    FakeDisk::Reset(platform::kBusSd);
    HANDLE h = CreateFileW(file.u16string().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    platform::SdSlotErase slot;
    ASSERT_TRUE(platform::QuerySdSlotErase(h, 2048, &slot));
    EXPECT_TRUE(slot.bBuiltInSlot);
    EXPECT_FALSE(slot.bTakesErase);
    EXPECT_NE(slot.dwRefusal, 0u);
    std::printf("Wine answered IOCTL_SFFDISK_DEVICE_COMMAND with error %u\n", static_cast<unsigned>(slot.dwRefusal));
    EXPECT_FALSE(platform::EraseSdSlotBlocks(h, 2048, 0, 2048));
    EXPECT_EQ(GetLastError(), slot.dwRefusal);
    CloseHandle(h);
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

}  // namespace
