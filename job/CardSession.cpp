// SPDX-License-Identifier: GPL-3.0-or-later
// CCardSession: the checks before the warning, the card taken and held to the confirmed one, and given back.
#include "job/CardSession.h"

#include "engine/MediaLimits.h"
#include "job/CardText.h"
#include "job/JobMessages.h"
#include "job/SystemFiles.h"
#include "job/VolumeLabel.h"
#include "platform/Handles.h"
#include "platform/Interrupts.h"
#include "platform/Messages.h"
#include "platform/Threads.h"
#include "platform/Volumes.h"
#include "res/resource.h"

namespace {

// How often the worker looks whether the window it waits for is still there.
constexpr DWORD kAnswerPollMs = 50;

}  // namespace

CFailureReason CheckBeforeWarning(const CardRecord& record, CardPlan& plan, SystemFileSet* files)
{
    CFailureReason reason;
    const bool startDisk = !plan.strFreeDosDir.IsEmpty();
    const FormatLayout layout = startDisk ? FormatLayout() : plan.layout;
    // The label's bytes are those of the OEM code page, as FAT keeps names. In the SD layout its form
    // waits for the card's size, which tells FAT from exFAT.
    char field[11];
    bool none = true;
    if (!layout.bSd && !plan.strLabel.IsEmpty() && LabelToOem(plan.strLabel, field, &none, &reason) != 1)
        return reason;
    // A locked card would refuse the first write after the volume was taken from the system.
    if (CardIsWriteProtected(record)) return MakeReason(IDS_REASON_LOCKED);
    if (plan.askDevicePath) plan.strDevicePath = plan.askDevicePath();
    // A size the caller knows already (an image's length) stands unless the device tells more.
    const std::uint64_t trueBytes = TrueCardBytes(record.dwCapacity, plan.strDevicePath);
    if (trueBytes > plan.nTrueBytes) plan.nTrueBytes = trueBytes;
    // A card no format fits (too small for the smallest FAT16 layout, or past what 32-bit signed
    // sector counts reach).
    if (reason = CardSizeReason(record.dwCapacity, plan.nTrueBytes, layout, startDisk ? 1 : 0); reason.IsSet())
        return reason;
    if (layout.bSd && !plan.strLabel.IsEmpty()) {
        char16_t wide[12];
        const int usable = DataCardFileSystem(layout, record.dwCapacity) == SD_FS_EXFAT
                               ? LabelToUtf16(plan.strLabel, wide, &none, &reason)
                               : LabelToOem(plan.strLabel, field, &none, &reason);
        if (usable != 1) return reason;
    }
    // A start disk whose system files the copy cannot use (missing, empty, unreadable, too large for
    // the card, a path the copy cannot name) would be left half made.
    if (plan.strFreeDosDir.IsEmpty()) return reason;
    SystemFileSet found;
    SystemFileSet& set = files ? *files : found;
    const auto sectors = record.dwCapacity > MAX_CARD_SECTORS ? MAX_CARD_SECTORS : record.dwCapacity;
    if (ResolveSystemFiles(plan.strFreeDosDir, &set, &reason) != 1) return reason;
    CheckSystemFilesFit(set, static_cast<std::uint32_t>(sectors), &reason);
    return reason;
}

bool Interrupted(CFailureReason& reason)
{
    const int signal = platform::PendingInterrupt();
    if (signal == 0) return false;
    reason = MakeReason(IDS_REASON_INTERRUPTED, CString::FromUtf8(platform::InterruptName(signal)));
    return true;
}

bool BeginJobAndAwaitAccess(HWND window)
{
    HANDLE answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!answered) return false;
    bool ok = PostMessageW(window, WM_JOB_BEGIN, 0, reinterpret_cast<LPARAM>(answered)) != FALSE;
    // The window's thread may be held in a box of its own for a while; it answers once it handles
    // the message. A window that went away never will.
    while (ok && WaitForSingleObject(answered, kAnswerPollMs) != WAIT_OBJECT_0) ok = IsWindow(window) != FALSE;
    CloseHandle(answered);
    return ok;
}

void AnswerJobBegin(LPARAM lParam)
{
    if (lParam != 0) SetEvent(reinterpret_cast<HANDLE>(lParam));
}

CCardSession::CCardSession(CScsiDevice& device) : m_device(device) {}
CCardSession::~CCardSession() { Release(); }

bool CCardSession::Open(int driveIndex, const CString& devicePath, BYTE lun)
{
    m_reason = CFailureReason();
    Release();
    CString volumePath;
    volumePath.Format(u"\\\\.\\%c:", static_cast<WCHAR>(u'A' + driveIndex));
    platform::RegisterVolumeResolver();
    // A card that cannot be freed fails here, before anything is written, and the user learns of it.
    m_hVolume = CreateFileW(volumePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (m_hVolume == INVALID_HANDLE_VALUE) {
        // The resolver says why it refused (a system disk, a mount udisks2 was not allowed to remove).
        m_reason = ReasonForOpenError(GetLastError(), devicePath, platform::LastRefusal());
        return false;
    }
    m_device.SetPath(devicePath);
    m_device.SetLun(lun);
    // A path that cannot be opened shows in the device's first command, or in its open error.
    if (m_pOpenDevice)
        m_pOpenDevice(m_device);
    else
        m_device.Open();
    m_openRefusal = m_device.m_hDevice == INVALID_HANDLE_VALUE ? platform::LastRefusal() : platform::Refusal();
    // What was unmounted is the drive letter's card; what is about to be written is the path fetched
    // for the confirmed card. The service may have given the letter to another card in between, or
    // handed out a stale path: then one of them is not the card the user confirmed.
    if (!platform::HandlesReachSameCard(m_hVolume, m_device.m_hDevice)) {
        if (m_device.m_hDevice != INVALID_HANDLE_VALUE) m_reason = MakeReason(IDS_REASON_CARD_CHANGED);
        return false;
    }
    return true;
}

bool CCardSession::Finish()
{
    // Sectors still in the system's write-back cache reach the card at close; a card that fails them
    // holds something else than was written, whatever the commands said.
    if (m_device.Close() == 0) {
        m_reason = GetLastError() == ERROR_MEDIA_CHANGED ? MakeReason(IDS_REASON_SIZE_CHANGED)
                                                         : ReasonForSystemError(GetLastError());
        return false;
    }
    DWORD returned = 0;
    if (!DeviceIoControl(m_hVolume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        // The card is written but the system has not taken in its new contents: report the failure
        // rather than end without a word.
        m_reason = ReasonForSystemError(GetLastError());
        return false;
    }
    Release();
    return true;
}

void CCardSession::Release()
{
    if (m_hVolume != INVALID_HANDLE_VALUE) CloseHandle(m_hVolume);
    m_hVolume = INVALID_HANDLE_VALUE;
}
