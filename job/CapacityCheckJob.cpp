// SPDX-License-Identifier: GPL-3.0-or-later
// CCapacityCheckJob: opens the card as a format does, probes it, and gives the system the erased card back.
#include "job/CapacityCheckJob.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

#include "platform/Handles.h"
#include "platform/Volumes.h"
#include "res/resource.h"

namespace {

constexpr DWORD kSectorBytes = 512;
constexpr std::int32_t kBounceSectors = 128;

bool IsPageAligned(const void* buffer) { return reinterpret_cast<std::uintptr_t>(buffer) % 4096 == 0; }

// Closes the volume handle on every way out of Run.
struct VolumeHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~VolumeHandle() { Close(); }
    void Close()
    {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
};

}  // namespace

std::uint64_t NewCapacityRunValue()
{
    std::random_device device;
    const std::uint64_t clock = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (std::uint64_t{device()} << 32 | device()) ^ clock;
}

CCapacityCheckJob::CCapacityCheckJob() = default;
CCapacityCheckJob::~CCapacityCheckJob() = default;

std::int32_t CCapacityCheckJob::GetSectorCount()
{
    BYTE reply[8] = {};
    if (ReadCapacity(reply, sizeof reply) != 1) return 0;
    // The probe counts 512-byte sectors; a card with other blocks is refused, as a format refuses it.
    if (m_nBlockLength != kSectorBytes) return 0;
    return static_cast<std::int32_t>(m_nLastLba + 1);
}

std::int32_t CCapacityCheckJob::ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer)
{
    if (count <= 0 || static_cast<std::uint32_t>(count) > m_nMaxTransfer) return 0;
    const DWORD bytes = static_cast<DWORD>(count) * kSectorBytes;
    if (IsPageAligned(buffer)) return Read10(lba, static_cast<WORD>(count), buffer, bytes) == 1 ? count : 0;
    if (count > kBounceSectors) return 0;
    if (Read10(lba, static_cast<WORD>(count), m_buffer.data(), bytes) != 1) return 0;
    std::memcpy(buffer, m_buffer.data(), bytes);
    return count;
}

std::int32_t CCapacityCheckJob::WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer)
{
    if (count <= 0 || static_cast<std::uint32_t>(count) > m_nMaxTransfer) return 0;
    const DWORD bytes = static_cast<DWORD>(count) * kSectorBytes;
    if (IsPageAligned(buffer)) return Write10(lba, static_cast<WORD>(count), buffer, bytes) == 1 ? count : 0;
    if (count > kBounceSectors) return 0;
    std::memcpy(m_buffer.data(), buffer, bytes);
    return Write10(lba, static_cast<WORD>(count), m_buffer.data(), bytes) == 1 ? count : 0;
}

bool CCapacityCheckJob::IsCardGone() { return IsCardUnreachable(*this, m_openRefusal); }

void CCapacityCheckJob::OnProbeProgress(std::uint32_t done, std::uint32_t total)
{
    if (m_onProgress) m_onProgress(done, total);
}

void CCapacityCheckJob::OpenUncached()
{
    Close();
    m_hDevice = CreateFileW(m_strPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    // Some file systems (tmpfs) take no uncached access; an image file there is its own card and
    // has no cache in front of it that could hide a loss.
    if (m_hDevice == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        m_hDevice = CreateFileW(m_strPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    m_dwOpenError = m_hDevice == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    m_openRefusal = m_hDevice == INVALID_HANDLE_VALUE ? platform::LastRefusal() : platform::Refusal();
}

int CCapacityCheckJob::Run(int driveIndex, const CString& devicePath, BYTE lun, std::uint64_t runValue,
                           CapacityVerdict* verdict)
{
    m_reason = CFailureReason();
    CString volumePath;
    volumePath.Format(u"\\\\.\\%c:", static_cast<WCHAR>(u'A' + driveIndex));
    platform::RegisterVolumeResolver();
    // Opening the volume unmounts the card; one that cannot be freed is not written at all.
    VolumeHandle volume;
    volume.h = CreateFileW(volumePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (volume.h == INVALID_HANDLE_VALUE) {
        m_reason = ReasonForOpenError(GetLastError(), devicePath, platform::LastRefusal());
        return 0;
    }
    SetPath(devicePath);
    SetLun(lun);
    OpenUncached();
    m_nMaxTransfer = QueryMaxTransferBlocks();
    auto fail = [&] {
        if (!m_reason.IsSet()) m_reason = ReasonForDevice(*this, m_openRefusal);
        // A failure that left no trace on the device (no capacity reported, for one) still says so.
        if (!m_reason.IsSet()) m_reason = MakeReason(IDS_REASON_NO_CAPACITY);
        Close();
        return 0;
    };
    // The unmounted volume and the device about to be written must be the same card.
    if (!platform::HandlesReachSameCard(volume.h, m_hDevice)) {
        if (m_hDevice != INVALID_HANDLE_VALUE) m_reason = MakeReason(IDS_REASON_CARD_CHANGED);
        return fail();
    }
    if (GetSectorCount() <= 0) return fail();
    CapacityVerdict result;
    if (Probe(runValue, &result) != 1) return fail();
    if (Close() == 0) {
        m_reason = ReasonForSystemError(GetLastError());
        return fail();
    }
    DWORD returned = 0;
    // The card's old partitions are gone: the system is told, as after a format.
    DeviceIoControl(volume.h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    *verdict = result;
    return 1;
}
