// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: what a card's driver answers to a SCSI command (its status, the bytes it says it
// moved, sense data of either format and of any length it claims) and to the adapter query, up to the
// reason a user reads for the failure.
//
// Input: an operation byte (READ(10), WRITE(10), READ CAPACITY(10) or the adapter query; bit 2 set:
// the call itself fails), the SCSI status, the sense length the driver claims, the transfer length it
// reports (DWORD), then the bytes it hands back: sense data first, then the data phase.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/ScsiDevice.h"
#include "engine/LittleEndian.h"
#include "job/FailureReason.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiPassThrough.h"
#include "platform/StorageProperty.h"
#include "res/Resources.h"

namespace {

struct Answer {
    std::uint8_t op = 0;
    std::uint8_t status = 0;
    std::uint8_t senseLength = 0;
    std::uint32_t transferred = 0;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
};
Answer g_answer;

BOOL FuzzedDeviceIoControl(HANDLE, DWORD code, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD returned,
                           LPOVERLAPPED)
{
    const Answer& a = g_answer;
    if ((a.op & 4) != 0) {
        SetLastError(a.size >= 4 ? LoadLe32(a.bytes, 0) : 0);
        return FALSE;
    }
    if (code == IOCTL_STORAGE_QUERY_PROPERTY) {
        const std::size_t n = a.size < outSize ? a.size : outSize;
        std::memcpy(out, a.bytes, n);
        if (returned) *returned = a.transferred;  // what it claims, not what it wrote
        return TRUE;
    }
    auto& request = *static_cast<SCSI_PASS_THROUGH_DIRECT*>(out);
    auto* bytes = static_cast<std::uint8_t*>(out);
    // The sense area is the caller's: the driver writes no more than the caller made room for.
    const DWORD room = request.SenseInfoOffset < outSize ? outSize - request.SenseInfoOffset : 0;
    const std::size_t room2 = room < request.SenseInfoLength ? room : request.SenseInfoLength;
    const std::size_t sense = a.size < room2 ? a.size : room2;
    std::memcpy(bytes + request.SenseInfoOffset, a.bytes, sense);
    const std::size_t data = a.size - sense < request.DataTransferLength ? a.size - sense : request.DataTransferLength;
    if (request.DataIn == SCSI_IOCTL_DATA_IN && request.DataBuffer) std::memcpy(request.DataBuffer, a.bytes + sense, data);
    request.ScsiStatus = a.status;
    request.SenseInfoLength = a.senseLength;  // what it claims
    request.DataTransferLength = a.transferred;
    if (returned) *returned = outSize;
    return TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    res::InstallResources();
    platform::FileApi().DeviceIoControl = FuzzedDeviceIoControl;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 7) return 0;
    g_answer = Answer{data[0], data[1], data[2], LoadLe32(data, 3), data + 7, size - 7};
    CScsiDevice device;
    // A handle the stand-in takes; never closed, as no system call ever saw it.
    device.m_hDevice = reinterpret_cast<HANDLE>(std::uintptr_t{0x40});
    std::vector<std::uint8_t> buffer(8 * 512, 0);
    int ok = 0;
    switch (data[0] & 3) {
    case 0: ok = device.Read10(1, 8, buffer.data(), 8 * 512); break;
    case 1: ok = device.Write10(1, 8, buffer.data(), 8 * 512); break;
    case 2: ok = device.ReadCapacity(buffer.data(), 8); break;
    default: {
        const DWORD blocks = device.QueryMaxTransferBlocks();
        if (blocks == 0 || blocks > 0xFFFF) std::abort();  // READ(10) moves 1 to 65535 blocks
        break;
    }
    }
    // A command that failed has a reason a user can read; one that succeeded moved all it was asked to.
    if ((data[0] & 3) != 3) {
        if (ok == 1 && device.m_bCommandFailed) std::abort();
        if (ok != 1 && !device.m_bCommandFailed) std::abort();
        const CFailureReason reason = ReasonForDevice(device, platform::Refusal{});
        if (ok != 1 && FailureReasonText(reason).IsEmpty()) std::abort();
    }
    device.m_hDevice = INVALID_HANDLE_VALUE;
    return 0;
}
