// SPDX-License-Identifier: GPL-3.0-or-later
// CCardSweepJob: READ(10) and WRITE(10), or (16) past 2^32 - 1, under the sweep, and what its ends mean to the user.
#include "job/CardSweepJob.h"


#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/SystemCalls.h"
#include "res/resource.h"

namespace {

CString Number(std::uint64_t value)
{
    CString text;
    text.Format(u"%llu", static_cast<unsigned long long>(value));
    return text;
}

// Whether the device's last command went unanswered within its time-out.
bool DidNotAnswer(const CScsiDevice& device)
{
    return device.m_dwCommandError == ERROR_SEM_TIMEOUT || device.m_dwCommandError == ERROR_TIMEOUT;
}

}  // namespace

bool IsDeviceUnreachable(const CScsiDevice& device)
{
    // A reader that did not answer in time is not asked again: some bridges freeze until they are
    // unplugged, and every further command would wait out its own time-out.
    if (DidNotAnswer(device)) return true;
    return IsCardUnreachable(device, platform::Refusal());
}

CCardSweepJob::CCardSweepJob(CScsiDevice& device) : m_device(device) {}
CCardSweepJob::~CCardSweepJob() = default;

std::uint64_t CCardSweepJob::GetSectorCount()
{
    // READ CAPACITY(16) where the 10-byte answer is at its limit: cards of 2 TiB and more. A card
    // with other blocks than 512 bytes is refused, as a format refuses it.
    std::uint64_t sectors = 0;
    return m_device.ReadCardSectors(&sectors) ? sectors : 0;
}

std::int32_t CCardSweepJob::ReadSectors(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer)
{
    if (count <= 0 || count > 0xFFFF) return 0;
    const auto blocks = static_cast<DWORD>(count);
    return m_device.ReadBlocksVia(lba, blocks, buffer, m_bounce.data(), m_bounce.size()) == 1 ? count : 0;
}

std::int32_t CCardSweepJob::WriteSectors(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer)
{
    if (count <= 0 || count > 0xFFFF) return 0;
    const auto blocks = static_cast<DWORD>(count);
    return m_device.WriteBlocksVia(lba, blocks, buffer, m_bounce.data(), m_bounce.size()) == 1 ? count : 0;
}

bool CCardSweepJob::IsCardGone() { return IsDeviceUnreachable(m_device); }

std::uint32_t CCardSweepJob::MaxTransferSectors() { return m_device.QueryMaxTransferBlocks(); }

void CCardSweepJob::OnNewBuffer(std::uint8_t* data, std::size_t bytes)
{
    // Only a hint: where the system declines, the sweep runs on in ordinary pages.
    platform::Sys().adviseLargePages(data, bytes);
}

bool CCardSweepJob::FlushWrites() { return platform::DropCachedSectors(m_device.m_hDevice) != FALSE; }

void CCardSweepJob::OnProgress(const SweepProgress& progress)
{
    if (m_onProgress) m_onProgress(progress);
}

CFailureReason CCardSweepJob::DeviceReason(UINT fallback) const
{
    CFailureReason reason = ReasonForDevice(m_device, platform::Refusal());
    // A failed flush (DropCachedSectors) leaves its error with the thread, not with the device.
    const DWORD error = GetLastError();
    if (!reason.IsSet() && error != 0) reason = ReasonForSystemError(error);
    if (!reason.IsSet()) reason = MakeReason(fallback);
    return reason;
}

int CCardSweepJob::RunOverwrite(OverwriteResult* result)
{
    m_reason = CFailureReason();
    if (Overwrite(result) != 1) {
        m_reason = DeviceReason(IDS_REASON_NO_CAPACITY);
        return 0;
    }
    switch (result->end) {
    case SweepEnd::Done: return 1;
    case SweepEnd::Stopped:
        m_reason = result->qwZeroed == 0
                       ? MakeReason(IDS_REASON_STOPPED_UNTOUCHED)
                       : MakeReason(IDS_REASON_OVERWRITE_STOPPED, Number(result->qwZeroed), Number(result->qwSectors));
        break;
    case SweepEnd::Failed:
    case SweepEnd::Gone:
        m_reason = DidNotAnswer(m_device) ? MakeReason(IDS_REASON_OVERWRITE_NO_ANSWER) : DeviceReason(IDS_REASON_OVERWRITE_FAILED);
        break;
    }
    m_reason.m_bCardWritten = m_device.m_bWriteSent != FALSE;
    return 0;
}

int CCardSweepJob::RunSurfaceTest(std::uint64_t runValue, SurfaceResult* result)
{
    m_reason = CFailureReason();
    if (TestSurface(runValue, result) != 1) {
        m_reason = DeviceReason(IDS_REASON_NO_CAPACITY);
        return 0;
    }
    switch (result->end) {
    case SweepEnd::Done: return 1;
    case SweepEnd::Stopped:
        if (result->phase == SweepPhase::Read) m_reason = MakeReason(IDS_REASON_TEST_STOPPED_READING);
        else if (result->qwWritten == 0) m_reason = MakeReason(IDS_REASON_STOPPED_UNTOUCHED);
        else m_reason = MakeReason(IDS_REASON_TEST_STOPPED_WRITING, Number(result->qwWritten), Number(result->qwSectors));
        break;
    case SweepEnd::Failed:
    case SweepEnd::Gone:
        m_reason = DidNotAnswer(m_device) ? MakeReason(IDS_REASON_TEST_NO_ANSWER) : DeviceReason(IDS_REASON_TEST_FAILED);
        break;
    }
    m_reason.m_bCardWritten = m_device.m_bWriteSent != FALSE;
    return 0;
}
