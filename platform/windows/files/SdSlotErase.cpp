// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in slot's erase on Windows: the card's own erase commands, sent through the SD stack.
//
// What the SD stack's public interface says (the sffdisk.h and sddef.h pages of Microsoft's driver
// documentation), and what this file takes from it:
// - IOCTL_SFFDISK_DEVICE_COMMAND is the request by which programs running in user mode send SD card
//   commands, those of the SD Physical Layer Specification, on a handle of a volume in the SD stack.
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
// The erase itself (SD Physical Layer Specification, command class 5): ERASE_WR_BLK_START (CMD32)
// and ERASE_WR_BLK_END (CMD33) name the first and last block, ERASE (CMD38, argument 0) erases
// them; MMC cards take ERASE_GROUP_START (CMD35) and ERASE_GROUP_END (CMD36) instead. A card
// erases nothing before CMD38, and any other command cancels the blocks named.
#include "platform/SdSlotErase.h"

#include <cstddef>
#include <cstdint>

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

// The commands, by number (SD Physical Layer Specification; MMC's erase group commands).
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

std::uint32_t SendRequest(void* system, void* request, std::uint32_t size)
{
    std::uint32_t returned = 0;
    return win32::Win32().deviceIoControl(system, kIoctlSffdiskDeviceCommand, request, size, request, size,
                                          &returned);
}

std::uint32_t Channel(void* system, std::uint32_t command)
{
    SffdiskCommandHeader header{};
    header.HeaderSize = sizeof header;
    header.Command = command;
    return SendRequest(system, &header, sizeof header);
}

std::uint32_t Command(void* system, std::uint8_t code, std::uint32_t argument, std::uint32_t response)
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
    return SendRequest(system, &request, kCommandRequestSize);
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
// too), 0 when all were acknowledged.
template <typename Commands>
std::uint32_t HoldingChannel(void* system, Commands commands)
{
    if (std::uint32_t error = Channel(system, kLockChannel)) return error;
    const std::uint32_t error = commands();
    const std::uint32_t released = Channel(system, kUnlockChannel);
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
    out->dwRefusal = HoldingChannel(system, [&] { return Command(system, start, Address(cardBlocks, 0), kResponseR1); });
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
    const std::uint32_t error = HoldingChannel(system, [&]() -> std::uint32_t {
        if (std::uint32_t e = Command(system, mmc ? kMmcEraseGroupStart : kSdEraseStart, Address(cardBlocks, first),
                                      kResponseR1))
            return e;
        if (std::uint32_t e = Command(system, mmc ? kMmcEraseGroupEnd : kSdEraseEnd,
                                      Address(cardBlocks, first + count - 1), kResponseR1))
            return e;
        return Command(system, kErase, 0, kResponseR1b);
    });
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

const SdSlotEraseCalls& RealSdSlotErase()
{
    static const SdSlotEraseCalls real = {RealQuery, RealErase};
    return real;
}

}  // namespace platform
