// SPDX-License-Identifier: GPL-3.0-or-later
// CEraseJob: the provisioning pages read, the first MiB zeroed, then UNMAP or WRITE SAME(16) over the card.
#include "job/EraseJob.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/ScsiCodes.h"
#include "res/resource.h"

namespace {

// The sectors zeroed before the first block is handed back: the partition table and the area a
// card's file system starts in, as the capacity check's flush.
constexpr DWORD kZeroedStart = 2048;
constexpr WORD kZeroRun = 128;

CString Number(ULONGLONG value)
{
    CString text;
    text.Format(u"%llu", static_cast<unsigned long long>(value));
    return text;
}

// What a built-in slot's system answered to the card's erase commands, in the UI language.
CString SlotAnswerText(DWORD error)
{
    UINT id = IDS_SLOT_ANSWER_OTHER;
    switch (error) {
    case ERROR_INVALID_FUNCTION: id = IDS_SLOT_ANSWER_NO_FUNCTION; break;
    case ERROR_NOT_SUPPORTED: id = IDS_SLOT_ANSWER_NOT_SUPPORTED; break;
    case ERROR_ACCESS_DENIED: id = IDS_SLOT_ANSWER_ACCESS_DENIED; break;
    case ERROR_INVALID_PARAMETER: id = IDS_SLOT_ANSWER_INVALID; break;
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT: id = IDS_SLOT_ANSWER_NO_ANSWER; break;
    case ERROR_CRC:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: id = IDS_SLOT_ANSWER_CARD_ERROR; break;
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED: id = IDS_SLOT_ANSWER_CARD_GONE; break;
    case ERROR_WRITE_PROTECT: id = IDS_SLOT_ANSWER_WRITE_PROTECTED; break;
    default: break;
    }
    CString pattern;
    pattern.LoadString(id);
    CString text;
    text.Format(pattern, static_cast<LPCWSTR>(Number(error)));
    return text;
}

}  // namespace

ErasePlan ErasePlan::For(const ScsiProvisioning& p)
{
    ErasePlan plan;
    plan.bReadsZeros = p.bLbprz;
    ULONGLONG most = 0;
    if (p.bLbpu && (p.dwMaxUnmapLbaCount != 0 || !p.bBlockLimits)) {
        plan.method = Method::Unmap;
        most = p.bBlockLimits ? p.dwMaxUnmapLbaCount : kUnstatedUnmap;
    } else if (p.bLbpws) {
        plan.method = Method::WriteSame;
        most = p.qwMaxWriteSameLength != 0 ? p.qwMaxWriteSameLength : kLongestCommand;
    } else {
        plan.bReadsZeros = FALSE;
        return plan;
    }
    most = std::min<ULONGLONG>(most, kLongestCommand);
    const DWORD granularity = p.dwOptimalUnmapGranularity;
    if (granularity > 1 && most >= granularity) most -= most % granularity;
    plan.dwBlocksPerCommand = static_cast<DWORD>(most);
    return plan;
}

CEraseJob::CEraseJob(CScsiDevice& device) : m_device(device) {}

int CEraseJob::Fail(UINT fallback)
{
    m_reason = ReasonForDevice(m_device, platform::Refusal());
    if (!m_reason.IsSet()) m_reason = MakeReason(fallback);
    m_reason.m_bCardWritten = m_device.m_bWriteSent != FALSE;
    return 0;
}

int CEraseJob::Check()
{
    m_reason = CFailureReason();
    m_plan = ErasePlan();
    // READ CAPACITY(16) where the 10-byte answer is at its limit: on a card of 2 TiB and more the
    // ranges reach past 2^32 - 1, which UNMAP's descriptors and WRITE SAME(16) address in 64 bits.
    std::uint64_t blocks = 0;
    if (!m_device.ReadCardSectors(&blocks)) return Fail(IDS_REASON_NO_CAPACITY);
    m_qwBlocks = blocks;
    // A card in a built-in slot erases with its own commands where the system lets a program send
    // them. Where it does not, the slot's driver may still hand blocks back through SCSI commands.
    platform::SdSlotErase slot;
    const bool inSlot = m_device.QuerySdSlotErase(m_qwBlocks, &slot) == 1 && slot.bBuiltInSlot;
    if (inSlot && slot.bTakesErase) {
        m_plan.method = ErasePlan::Method::SdSlot;
        m_plan.dwBlocksPerCommand = ErasePlan::kSlotErase;
        // An erased SD block reads as zeros or as ones, as the card's SCR says: not asked here.
        m_plan.bReadsZeros = FALSE;
        return 1;
    }
    auto slotCannotErase = [&] {
        m_reason = MakeReason(IDS_REASON_SLOT_CANNOT_ERASE, SlotAnswerText(slot.dwRefusal));
        return 0;
    };
    ScsiProvisioning provisioning;
    if (m_device.QueryProvisioning(&provisioning) != 1) return inSlot ? slotCannotErase() : Fail(IDS_REASON_NO_ANSWER);
    m_plan = ErasePlan::For(provisioning);
    if (m_plan.method == ErasePlan::Method::None) {
        if (inSlot) return slotCannotErase();
        m_reason = MakeReason(IDS_REASON_CANNOT_ERASE);
        return 0;
    }
    return 1;
}

int CEraseJob::ZeroStart()
{
    alignas(4096) static const std::array<BYTE, kZeroRun * 512> kZeros{};
    const DWORD end = static_cast<DWORD>(std::min<ULONGLONG>(m_qwBlocks, kZeroedStart));
    for (DWORD lba = 0; lba < end; lba += kZeroRun) {
        const WORD n = static_cast<WORD>(std::min<DWORD>(kZeroRun, end - lba));
        if (m_device.Write10(lba, n, kZeros.data(), DWORD{n} * 512) != 1) return 0;
    }
    return 1;
}

int CEraseJob::Run()
{
    m_reason = CFailureReason();
    m_qwErased = 0;
    if (m_plan.method == ErasePlan::Method::None || m_plan.dwBlocksPerCommand == 0) {
        m_reason = MakeReason(IDS_REASON_CANNOT_ERASE);
        return 0;
    }
    if (m_shouldStop && m_shouldStop()) {
        m_reason = MakeReason(IDS_REASON_STOPPED_UNTOUCHED);
        return 0;
    }
    if (ZeroStart() != 1) return Fail(IDS_REASON_ERASE_FAILED);
    const bool unmap = m_plan.method == ErasePlan::Method::Unmap;
    const bool slot = m_plan.method == ErasePlan::Method::SdSlot;
    while (m_qwErased < m_qwBlocks) {
        if (m_shouldStop && m_shouldStop()) {
            m_reason = MakeReason(IDS_REASON_ERASE_STOPPED, Number(m_qwErased), Number(m_qwBlocks));
            m_reason.m_bCardWritten = true;
            return 0;
        }
        const DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(m_plan.dwBlocksPerCommand, m_qwBlocks - m_qwErased));
        const int done = slot    ? m_device.EraseSdSlot(m_qwBlocks, m_qwErased, n)
                         : unmap ? m_device.Unmap(m_qwErased, n)
                                 : m_device.WriteSameUnmap(m_qwErased, n);
        if (done != 1 && slot) {
            m_reason = MakeReason(IDS_REASON_SLOT_ERASE_FAILED, Number(m_qwErased), SlotAnswerText(m_device.m_dwCommandError));
            m_reason.m_bCardWritten = true;
            return 0;
        }
        if (done != 1) {
            // A device that claimed the command and refuses it is one that cannot erase after all;
            // one that stopped answering is said so, not waited on again.
            if (m_device.m_dwCommandError == 0 && m_device.m_bSenseKey == scsi::kKeyIllegalRequest) {
                m_reason = MakeReason(IDS_REASON_ERASE_REFUSED, Number(m_qwErased));
                m_reason.m_bCardWritten = true;
                return 0;
            }
            if (m_device.m_dwCommandError == ERROR_SEM_TIMEOUT || m_device.m_dwCommandError == ERROR_TIMEOUT) {
                m_reason = MakeReason(IDS_REASON_ERASE_NO_ANSWER, Number(m_device.m_nEraseTimeout));
                m_reason.m_bCardWritten = true;
                return 0;
            }
            return Fail(IDS_REASON_ERASE_FAILED);
        }
        m_qwErased += n;
        if (m_onProgress) m_onProgress(m_qwErased, m_qwBlocks);
    }
    return 1;
}
