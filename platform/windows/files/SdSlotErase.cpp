// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in slot's erase on Windows: the card's own erase commands, sent through the SD stack.
//
// What the SD stack's public interface says (the sffdisk.h and sddef.h pages of Microsoft's driver
// documentation), and what this file takes from it:
// - IOCTL_SFFDISK_DEVICE_COMMAND is the request by which programs running in user mode send SD card
//   commands, as the SD Association's physical layer defines them, on a handle of a volume in the SD stack.
//   The pages name no command that is held back from programs, so the erase commands are sent and
//   what the system answers decides: a refusal is reported as it came, never taken for an erase.
// - Its buffer is the SFFDISK_DEVICE_COMMAND_DATA header, then the protocol arguments (for an SD
//   storage device one SDCMD_DESCRIPTOR, ProtocolArgumentSize its size), then the data of the
//   transfer (none for the erase commands). The command's 32-bit argument goes in Information.
// - SFFDISK_DC_LOCK_CHANNEL and SFFDISK_DC_UNLOCK_CHANNEL hold the slot's channel for a series of
//   commands: the three commands of one erase go out with nothing of the system's between them.
// - An SDCMD_DESCRIPTOR with a transfer direction, transfer type or response type of 0 is refused.
// The pages name a volume's handle; the card device here is its disk (\\.\PhysicalDriveN), below
// which the same SD stack sits: the disk passes down the requests it does not serve itself.
//
// The erase itself (the SD physical layer's command class 5): ERASE_WR_BLK_START (CMD32)
// and ERASE_WR_BLK_END (CMD33) name the first and last block, ERASE (CMD38, argument 0) erases
// them; MMC cards take ERASE_GROUP_START (CMD35) and ERASE_GROUP_END (CMD36) instead. A card
// erases nothing before CMD38, and any other command cancels the blocks named.
#include "platform/SdSlotErase.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Descriptors.h"
#include "WindowsFiles.h"
#include "platform/FileObject.h"
#include "platform/Handles.h"
#include "../Win32Calls.h"

namespace platform {
namespace {

// CTL_CODE(FILE_DEVICE_DISK, 0x7A1, METHOD_BUFFERED, FILE_WRITE_ACCESS).
constexpr std::uint32_t kIoctlSffdiskDeviceCommand = 0x00079E84u;

// SFFDISK_DCMD.
constexpr std::uint32_t kLockChannel = 1;
constexpr std::uint32_t kUnlockChannel = 2;
constexpr std::uint32_t kDeviceCommand = 3;

// SD_COMMAND_CLASS, SD_TRANSFER_DIRECTION, SD_TRANSFER_TYPE and SD_RESPONSE_TYPE, in the order the
// enumerations list them.
constexpr std::uint32_t kClassStandard = 0;     // SDCC_STANDARD
constexpr std::uint32_t kDirectionWrite = 2;    // SDTD_WRITE: the command changes the card
constexpr std::uint32_t kTypeCommandOnly = 1;   // SDTT_CMD_ONLY: nothing on the data lines
constexpr std::uint32_t kResponseR1 = 2;        // SDRT_1
constexpr std::uint32_t kResponseR1b = 3;       // SDRT_1B: R1, then busy while the card erases

// The commands, by number (the SD physical layer's; MMC's erase group commands).
constexpr std::uint8_t kSdEraseStart = 32;
constexpr std::uint8_t kSdEraseEnd = 33;
constexpr std::uint8_t kMmcEraseGroupStart = 35;
constexpr std::uint8_t kMmcEraseGroupEnd = 36;
constexpr std::uint8_t kErase = 38;

// Standard-capacity SD cards (at most 2 GB) and MMC cards of at most 2 GB take byte addresses;
// high- and extended-capacity SD cards and larger MMC cards (sector mode) take 512-byte block
// numbers. Block numbers are 32 bits wide: 2 TiB is the most such a card holds.
constexpr std::uint64_t kByteAddressedBlocks = std::uint64_t{1} << 22;  // 2 GiB
constexpr std::uint64_t kAddressableBlocks = std::uint64_t{1} << 32;

// SFFDISK_DEVICE_COMMAND_DATA without its trailing Data[]: 24 bytes in a 64-bit build (Information
// is pointer-sized and aligned), 20 in a 32-bit one.
struct SffdiskCommandHeader {
    std::uint16_t HeaderSize;
    std::uint16_t Flags;
    std::uint32_t Command;
    std::uint16_t ProtocolArgumentSize;
    std::uint32_t DeviceDataBufferSize;
    std::uintptr_t Information;
};
static_assert(offsetof(SffdiskCommandHeader, Command) == 4);
static_assert(offsetof(SffdiskCommandHeader, ProtocolArgumentSize) == 8);
static_assert(offsetof(SffdiskCommandHeader, DeviceDataBufferSize) == 12);
static_assert(offsetof(SffdiskCommandHeader, Information) == 16);
static_assert(sizeof(SffdiskCommandHeader) == 16 + sizeof(std::uintptr_t));

// SDCMD_DESCRIPTOR: SD_COMMAND_CODE is one byte, the four enumerations 32 bits each.
struct SdCommandDescriptor {
    std::uint8_t Cmd;
    std::uint32_t CmdClass;
    std::uint32_t TransferDirection;
    std::uint32_t TransferType;
    std::uint32_t ResponseType;
};
static_assert(offsetof(SdCommandDescriptor, CmdClass) == 4);
static_assert(sizeof(SdCommandDescriptor) == 20);

struct SdCommandRequest {
    SffdiskCommandHeader header;
    SdCommandDescriptor descriptor;
};
static_assert(offsetof(SdCommandRequest, descriptor) == sizeof(SffdiskCommandHeader));
// What the request holds: the header and the descriptor, without the padding that the pointer-sized
// Information adds at the end of the record in a 64-bit build.
constexpr std::uint32_t kCommandRequestSize = sizeof(SffdiskCommandHeader) + sizeof(SdCommandDescriptor);

constexpr std::uint32_t kFileFlagOverlapped = 0x40000000u;  // FILE_FLAG_OVERLAPPED
constexpr std::uint32_t kErrorIoIncomplete = 996;           // ERROR_IO_INCOMPLETE: the request still runs
constexpr std::uint32_t kErrorIoPending = 997;              // ERROR_IO_PENDING: the request was started

// The blocks of one range of the erase job's (64 MiB): the unit the erase's time-out is sized in.
constexpr std::uint64_t kRangeBlocks = std::uint64_t{1} << 17;

// One request under way: the record the system fills in as the request ends and the buffer it copies
// the answer into (METHOD_BUFFERED). Both belong to the system until the request has ended.
struct PendingRequest {
    win32::Overlapped overlapped;
    alignas(8) std::uint8_t buffer[sizeof(SdCommandRequest)] = {};
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
    PendingRequest() = default;
    ~PendingRequest()
    {
        if (overlapped.event != nullptr) win32::Win32().closeHandle(overlapped.event);
    }
};

// The slot's requests for one ask or one erase, on a second handle of the card opened for requests
// that end later: a request the slot's driver never ends is waited on for a bounded time, then
// cancelled and answered with ERROR_SEM_TIMEOUT, the answer the system gives for a device that timed
// out (STATUS_IO_TIMEOUT). A synchronous handle would hold the job in DeviceIoControl for good.
class SlotChannel {
public:
    explicit SlotChannel(void* system)
    {
        m_dwOpenError = win32::Win32().reopenFile(system, GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, kFileFlagOverlapped, &m_handle);
        if (m_dwOpenError != 0) m_handle = nullptr;
    }
    ~SlotChannel()
    {
        if (m_handle != nullptr) win32::Win32().closeHandle(m_handle);
    }
    SlotChannel(const SlotChannel&) = delete;
    SlotChannel& operator=(const SlotChannel&) = delete;

    // Sends one request and waits at most milliseconds for its end: 0 when the slot acknowledged it,
    // else the system's answer (the handle's opening's, when it could not be opened).
    std::uint32_t Send(const void* request, std::uint32_t size, std::uint32_t milliseconds)
    {
        if (m_handle == nullptr) return m_dwOpenError;
        // Once a request outlived both its time and its cancellation, nothing more is sent.
        if (m_bStuck) return ERROR_SEM_TIMEOUT;
        auto pending = std::make_unique<PendingRequest>();
        if (std::uint32_t error = win32::Win32().createEvent(&pending->overlapped.event)) return error;
        std::memcpy(pending->buffer, request, size);
        const std::uint32_t started = win32::Win32().startDeviceIoControl(
            m_handle, kIoctlSffdiskDeviceCommand, pending->buffer, size, pending->buffer, size, &pending->overlapped);
        if (started != kErrorIoPending) return started;
        std::uint32_t returned = 0;
        const std::uint32_t ended = win32::Win32().awaitRequest(m_handle, &pending->overlapped, milliseconds, &returned);
        if (ended != kErrorIoIncomplete) return ended;
        win32::Win32().cancelRequest(m_handle, &pending->overlapped);
        if (win32::Win32().awaitRequest(m_handle, &pending->overlapped, SdSlotAnswerTimesInUse().dwCancelMs,
                                        &returned) == kErrorIoIncomplete) {
            // The driver ends neither the request nor its cancellation: the record and the buffer stay
            // the system's for as long as it holds the request, so they are let go, never freed.
            m_bStuck = true;
            static_cast<void>(pending.release());
        }
        return ERROR_SEM_TIMEOUT;
    }

private:
    void* m_handle = nullptr;
    std::uint32_t m_dwOpenError = 0;
    bool m_bStuck = false;
};

std::uint32_t Channel(SlotChannel& slot, std::uint32_t command)
{
    SffdiskCommandHeader header{};
    header.HeaderSize = sizeof header;
    header.Command = command;
    return slot.Send(&header, sizeof header, SdSlotAnswerTimesInUse().dwCommandMs);
}

std::uint32_t Command(SlotChannel& slot, std::uint8_t code, std::uint32_t argument, std::uint32_t response,
                      std::uint32_t milliseconds)
{
    SdCommandRequest request{};
    request.header.HeaderSize = sizeof request.header;
    request.header.Command = kDeviceCommand;
    request.header.ProtocolArgumentSize = sizeof request.descriptor;
    request.header.Information = argument;
    request.descriptor.Cmd = code;
    request.descriptor.CmdClass = kClassStandard;
    request.descriptor.TransferDirection = kDirectionWrite;
    request.descriptor.TransferType = kTypeCommandOnly;
    request.descriptor.ResponseType = response;
    return slot.Send(&request, kCommandRequestSize, milliseconds);
}

// How long the ERASE of count blocks may keep the card busy: the request's own time, and the
// erase's time for every range of up to 64 MiB in it.
std::uint32_t EraseTime(std::uint64_t count)
{
    const SdSlotAnswerTimes& times = SdSlotAnswerTimesInUse();
    const std::uint64_t ranges = (count + kRangeBlocks - 1) / kRangeBlocks;
    const std::uint64_t total = times.dwCommandMs + ranges * times.dwErasePerRangeMs;
    // 0xFFFFFFFF is INFINITE to the system's wait.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFEu));
}

// The slot behind a Win32 handle: a card on the SD or MMC bus. False for images, for disks on
// other buses and for a disk whose bus the system does not tell.
bool IsBuiltInSlot(void* system, bool* mmc)
{
    win32::HandleFacts facts;
    if (win32::Win32().handleFacts(system, &facts) != 0 || facts.diskFile || !facts.storageDevice) return false;
    win32::StorageFacts storage;
    if (win32::Win32().storageFacts(system, &storage) != 0) return false;
    *mmc = storage.busType == kBusMmc;
    return storage.busType == kBusSd || storage.busType == kBusMmc;
}

std::uint32_t Address(std::uint64_t cardBlocks, std::uint64_t block)
{
    return static_cast<std::uint32_t>(cardBlocks <= kByteAddressedBlocks ? block * 512 : block);
}

// Sends commands inside one hold of the channel; the first error of any of them (the release's
// too), 0 when all were acknowledged. A slot that stopped answering is sent no release
// (SlotChannel::Send): it would only be waited on as long again.
template <typename Commands>
std::uint32_t HoldingChannel(void* system, Commands commands)
{
    SlotChannel slot(system);
    if (std::uint32_t error = Channel(slot, kLockChannel)) return error;
    const std::uint32_t error = commands(slot);
    const std::uint32_t released = Channel(slot, kUnlockChannel);
    return error != 0 ? error : released;
}

void* SystemHandle(HANDLE handle)
{
    const auto object = ReferenceHandleAs<FileObject>(handle);
    return object ? HandleOfDescriptor(object->Descriptor()) : nullptr;
}

BOOL RealQuery(HANDLE handle, std::uint64_t cardBlocks, SdSlotErase* out)
{
    *out = SdSlotErase();
    void* system = SystemHandle(handle);
    if (system == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool mmc = false;
    if (!IsBuiltInSlot(system, &mmc)) return TRUE;
    out->bBuiltInSlot = TRUE;
    out->bMmc = mmc ? TRUE : FALSE;
    if (cardBlocks == 0 || cardBlocks > kAddressableBlocks) {
        out->dwRefusal = ERROR_NOT_SUPPORTED;
        return TRUE;
    }
    // The start command names block 0 and nothing follows it: the card erases nothing.
    const std::uint8_t start = mmc ? kMmcEraseGroupStart : kSdEraseStart;
    out->dwRefusal = HoldingChannel(system, [&](SlotChannel& slot) {
        return Command(slot, start, Address(cardBlocks, 0), kResponseR1, SdSlotAnswerTimesInUse().dwCommandMs);
    });
    out->bTakesErase = out->dwRefusal == 0 ? TRUE : FALSE;
    return TRUE;
}

BOOL RealErase(HANDLE handle, std::uint64_t cardBlocks, std::uint64_t first, std::uint64_t count)
{
    void* system = SystemHandle(handle);
    if (system == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool mmc = false;
    if (!IsBuiltInSlot(system, &mmc)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (count == 0 || first >= cardBlocks || count > cardBlocks - first || cardBlocks > kAddressableBlocks) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint32_t commandTime = SdSlotAnswerTimesInUse().dwCommandMs;
    const std::uint32_t error = HoldingChannel(system, [&](SlotChannel& slot) -> std::uint32_t {
        if (std::uint32_t e = Command(slot, mmc ? kMmcEraseGroupStart : kSdEraseStart, Address(cardBlocks, first),
                                      kResponseR1, commandTime))
            return e;
        if (std::uint32_t e = Command(slot, mmc ? kMmcEraseGroupEnd : kSdEraseEnd,
                                      Address(cardBlocks, first + count - 1), kResponseR1, commandTime))
            return e;
        return Command(slot, kErase, 0, kResponseR1b, EraseTime(count));
    });
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

SdSlotAnswerTimes& SdSlotAnswerTimesInUse()
{
    // The lock, the release and the address commands end as soon as the card has answered (no busy
    // time): 10 seconds, as the pass-through's questions to a card get (CardPolicy.cpp).
    //
    // The ERASE holds the card busy while it erases. The SD physical layer's erase
    // time-out for a card whose SD Status gives no erase timing is 250 ms per allocation unit
    // erased. Counted in AUs of 1 MiB, a quarter of the 4 MiB most high-capacity cards state (so the
    // count is high), a 64 MiB range is 64 AUs, 16 seconds; each range is given four times that.
    //
    // A cancelled request normally ends at once; 5 seconds for a driver that is slow to let go.
    static SdSlotAnswerTimes times = {10'000, 64'000, 5'000};
    return times;
}

const SdSlotEraseCalls& RealSdSlotErase()
{
    static const SdSlotEraseCalls real = {RealQuery, RealErase};
    return real;
}

}  // namespace platform
