// SPDX-License-Identifier: GPL-3.0-or-later
// CCapacityCheckJob: opens the card as a format does, probes it, and gives the system the erased card back.
#include "job/CapacityCheckJob.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>

#include "platform/Handles.h"
#include "platform/Interrupts.h"
#include "res/resource.h"

namespace {

constexpr std::int32_t kBounceSectors = 128;

}  // namespace

std::uint64_t NewCapacityRunValue()
{
    std::random_device device;
    const std::uint64_t clock = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (std::uint64_t{device()} << 32 | device()) ^ clock;
}

CCapacityCheckJob::CCapacityCheckJob() = default;
CCapacityCheckJob::~CCapacityCheckJob() = default;

std::uint64_t CCapacityCheckJob::GetSectorCount()
{
    // The probe counts 512-byte sectors; a card with other blocks is refused, as a format refuses it.
    std::uint64_t sectors = 0;
    return ReadCardSectors(&sectors) ? sectors : 0;
}

std::int32_t CCapacityCheckJob::ReadSectors(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer)
{
    // An interrupt stops the probe at its next command (IsCardGone then ends it).
    if (!m_bZeroing && platform::PendingInterrupt() != 0) m_bInterrupted = true;
    if (m_bInterrupted || count <= 0 || static_cast<std::uint32_t>(count) > m_nMaxTransfer) return 0;
    return ReadBlocksVia(lba, static_cast<DWORD>(count), buffer, m_buffer.data(), m_buffer.size()) == 1 ? count : 0;
}

std::int32_t CCapacityCheckJob::WriteSectors(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer)
{
    if (!m_bZeroing && platform::PendingInterrupt() != 0) m_bInterrupted = true;
    if (m_bInterrupted || count <= 0 || static_cast<std::uint32_t>(count) > m_nMaxTransfer) return 0;
    if (WriteBlocksVia(lba, static_cast<DWORD>(count), buffer, m_buffer.data(), m_buffer.size()) != 1) {
        // The card took the command and failed it: from here on it does not keep what it is given.
        if (lba < m_nFirstFailedWrite) m_nFirstFailedWrite = lba;
        return 0;
    }
    const std::uint64_t end = lba + static_cast<std::uint64_t>(count);
    if (m_bZeroing) return count;
    if (!m_written.empty() && m_written.back().second == lba)
        m_written.back().second = end;
    else
        m_written.emplace_back(lba, end);
    return count;
}

bool CCapacityCheckJob::IsCardGone()
{
    // Stopped: no command that follows is sent, so nothing more can be told of the card.
    if (m_bInterrupted) return true;
    return IsCardUnreachable(*this, m_session.OpenRefusal());
}

void CCapacityCheckJob::OnProbeProgress(std::uint32_t done, std::uint32_t total)
{
    if (m_onProgress) m_onProgress(done, total);
}

void CCapacityCheckJob::OpenUncached(CScsiDevice& device)
{
    device.Close();
    device.m_hDevice = CreateFileW(device.m_strPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    // Some file systems (tmpfs) take no uncached access; an image file there is its own card and
    // has no cache in front of it that could hide a loss.
    if (device.m_hDevice == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        device.m_hDevice = CreateFileW(device.m_strPath, GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    device.m_dwOpenError = device.m_hDevice == INVALID_HANDLE_VALUE ? GetLastError() : 0;
}

int CCapacityCheckJob::Run(int driveIndex, const CString& devicePath, BYTE lun, std::uint64_t runValue,
                           CapacityVerdict* verdict)
{
    m_reason = CFailureReason();
    m_written.clear();
    m_nFirstFailedWrite = kNoFailedWrite;
    m_bInterrupted = false;
    m_bZeroing = false;
    // Interrupted before anything of the card, its mounts included, was touched.
    if (Interrupted(m_reason)) return 0;
    m_session.m_pOpenDevice = &OpenUncached;
    if (!m_session.Open(driveIndex, devicePath, lun)) {
        m_reason = m_session.m_reason;
        return Fail();
    }
    m_nMaxTransfer = QueryMaxTransferBlocks();
    if (GetSectorCount() == 0) return Fail();
    // The last point at which stopping leaves the card's contents as they were.
    if (Interrupted(m_reason)) return Fail();
    CapacityVerdict result;
    const int probed = Probe(runValue, &result);
    if (m_bInterrupted) {
        // Stopped halfway: the probe's signatures would pass for data. They are zeroed, the card is
        // given back to the system as after a check, and the user is told what it holds now.
        const bool cleared = ZeroWritten() && m_session.Finish();
        const int signal = platform::PendingInterrupt();
        m_reason = MakeReason(cleared ? IDS_REASON_CHECK_STOPPED_CLEARED : IDS_REASON_CHECK_STOPPED,
                              CString::FromUtf8(platform::InterruptName(signal)));
        m_reason.m_bCardWritten = true;
        Close();
        m_session.Release();
        return 0;
    }
    if (probed != 1) return Fail();
    // A write the card refused (a full file system under an image, a worn-out sector) means the card
    // does not take data from there on, whatever the read-backs found.
    if (m_nFirstFailedWrite < result.qwUsable) {
        result.qwUsable = m_nFirstFailedWrite;
        result.kind = CapacityKind::FailsCommands;
    }
    // What the card cached reaches it at the flush; a card that fails it kept something else.
    if (!m_session.Finish()) {
        m_reason = m_session.m_reason;
        return Fail();
    }
    *verdict = result;
    return 1;
}

int CCapacityCheckJob::Fail()
{
    if (!m_reason.IsSet()) m_reason = ReasonForDevice(*this, m_session.OpenRefusal());
    // A failure that left no trace on the device (no capacity reported, for one) still says so.
    if (!m_reason.IsSet()) m_reason = MakeReason(IDS_REASON_NO_CAPACITY);
    m_reason.m_bCardWritten = m_bWriteSent != FALSE;
    Close();
    m_session.Release();
    return 0;
}

bool CCapacityCheckJob::ZeroWritten()
{
    m_bZeroing = true;
    m_bInterrupted = false;
    std::fill(m_buffer.begin(), m_buffer.end(), std::uint8_t{0});
    const std::uint32_t run = std::min<std::uint32_t>(m_nMaxTransfer, kBounceSectors);
    bool zeroed = true;
    for (const auto& [first, end] : m_written)
        for (std::uint64_t lba = first; zeroed && lba < end; lba += run) {
            const auto count = static_cast<std::int32_t>(std::min<std::uint64_t>(run, end - lba));
            zeroed = WriteSectors(lba, count, m_buffer.data()) == count;
        }
    m_bZeroing = false;
    return zeroed;
}
