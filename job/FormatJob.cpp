// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatJob: the steps of one format, from the checks before anything is touched to the result.
#include "job/FormatJob.h"

#include "engine/FatFields.h"
#include "job/AnsiText.h"
#include "job/CardText.h"
#include "job/HostFiles.h"
#include "job/JobMessages.h"
#include "job/SystemFiles.h"
#include "job/VolumeLabel.h"
#include "platform/Handles.h"
#include "platform/Interrupts.h"
#include "platform/Volumes.h"
#include "res/resource.h"
#include "service/CardService.h"
#include "service/MainDialog.h"

namespace {

// Plain cards above 512 MiB (1048576 sectors) get FAT32, smaller ones FAT16.
constexpr DWORD kFat16CapacityLimit = 1048576;

// The start-disk files are kept out of the user's way, as the system's own files are.
constexpr std::uint8_t kSystemFileAttributes = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM;

// Why the job stopped at one of its safe points: a signal the command line held back (a window
// never holds one, so none is ever pending there).
bool Interrupted(CFailureReason& reason)
{
    const int signal = platform::PendingInterrupt();
    if (signal == 0) return false;
    reason = MakeReason(IDS_REASON_INTERRUPTED, CString::FromUtf8(platform::InterruptName(signal)));
    return true;
}

// The card record of a drive as the dialog lists it, or null when the drive is not listed (the card
// left between the confirmation and the job) or there is no dialog.
const CardRecord* ListedRecord(int driveIndex)
{
    if (!g_pMainDlg || driveIndex < 0 || driveIndex > 25) return nullptr;
    CCardService* service = MainDialogCardService(g_pMainDlg);
    return service ? service->m_pRecords[driveIndex] : nullptr;
}

}  // namespace

CFormatJob::CFormatJob() = default;
CFormatJob::~CFormatJob() { CloseVolume(); }

void CFormatJob::SetFreeDosDir(const CString& dir) { m_strFreeDosDir = dir; }
void CFormatJob::SetLabel(const CString& text) { m_strLabel = text; }
void CFormatJob::SetSectorLimit(DWORD sectors) { m_dwSectorLimit = sectors; }

int CFormatJob::Run(int driveIndex, int freeDos)
{
    const int startDisk = freeDos == 1 ? 1 : 0;
    m_reason = CFailureReason();
    m_written.Clear();
    CloseVolume();

    Target target;
    if (!CheckBeforeTouching(driveIndex, startDisk, target)) return Refuse(startDisk);
    if (!OpenVolume(driveIndex, target)) return Refuse(startDisk);
    if (!OpenCardDevice(target)) return Fail(startDisk);
    if (!(startDisk ? WriteStartDisk(target) : WriteDataCard(target))) return Fail(startDisk);
    PostProgress(90);
    // A card that took every command but keeps something else (a counterfeit, a worn-out card, a
    // reader that drops writes) would otherwise be reported formatted.
    if (VerifyWrittenSectors() != 1) return Fail(startDisk);
    PostProgress(100);
    if (!FinishCard()) return Fail(startDisk);
    CloseVolume();
    PostResult(1, startDisk);
    return 1;
}

bool CFormatJob::CheckBeforeTouching(int driveIndex, int startDisk, Target& target)
{
    // The label's bytes are those of the OEM code page, as FAT keeps names, and are checked before
    // anything is touched; a label of blanks only is no label.
    bool noLabel = true;
    if (!m_strLabel.IsEmpty() && LabelToOem(m_strLabel, target.label, &noLabel, &m_reason) != 1) return false;
    target.labelled = !noLabel;

    // Without its record the card has gone (or was never listed): nothing may be touched, and the
    // user is told that the format failed.
    const CardRecord* listed = ListedRecord(driveIndex);
    if (!listed) {
        m_reason = MakeReason(IDS_REASON_CARD_REMOVED);
        return false;
    }
    // The record is rewritten in place by the dialog's refresh until it handles WM_JOB_BEGIN; one
    // copy taken now keeps the LUN and the capacity of this job consistent.
    target.record = *listed;
    // A format limited to part of the card chooses its file system by that part.
    if (m_dwSectorLimit != 0 && target.record.dwCapacity > m_dwSectorLimit) target.record.dwCapacity = m_dwSectorLimit;

    // A locked card would refuse the first write after the volume was taken from the system.
    if (CardIsWriteProtected(target.record)) {
        m_reason = MakeReason(IDS_REASON_LOCKED);
        return false;
    }
    // A card whose path the service did not give cannot be written; the service has gone away.
    target.devicePath = MainDialogDevicePath(g_pMainDlg);
    if (target.devicePath.IsEmpty()) {
        m_reason = MakeReason(IDS_REASON_SERVICE_GONE);
        return false;
    }
    // Another format of this card holds it at the service (the window and the command line, or two
    // command lines, on one card): writing alongside it would leave neither FAT intact. The answer is
    // already in, and this check relies on it: the label's round trip to the window's thread
    // (RunFormatJobThread) came back after the window handled WM_JOB_BEGIN, which asks the service
    // for the card. Nothing else makes the worker wait for that request.
    if (CCardService* service = MainDialogCardService(g_pMainDlg); service && service->CardAccessRefused()) {
        m_reason = MakeReason(IDS_REASON_IN_USE_FORMAT);
        return false;
    }
    // A card no format fits (too small for the smallest FAT16 layout, or past what 32-bit signed
    // sector counts reach) is refused before its mounts are touched.
    const DWORD capacity = target.record.dwCapacity;
    if (m_reason = CardSizeReason(capacity, TrueCardBytes(capacity, target.devicePath)); m_reason.IsSet()) return false;
    // A start disk whose system files the copy cannot use (missing, empty, unreadable, too large for
    // the card, a path the copy cannot name) would be left half made: find out before anything of
    // the card, its mounts included, is touched.
    if (startDisk && CheckSystemFiles(capacity) != 1) return false;
    // Interrupted before anything of the card, its mounts included, was touched.
    return !Interrupted(m_reason);
}

bool CFormatJob::OpenVolume(int driveIndex, const Target& target)
{
    CString volumePath;
    volumePath.Format(u"\\\\.\\%c:", static_cast<WCHAR>(u'A' + driveIndex));
    platform::RegisterVolumeResolver();
    // A card that cannot be freed fails here, before anything is written, and the user learns of it.
    m_hVolume = CreateFileW(volumePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (m_hVolume != INVALID_HANDLE_VALUE) return true;
    // The resolver says why it refused (a system disk, a mount udisks2 was not allowed to remove).
    m_reason = ReasonForOpenError(GetLastError(), target.devicePath, platform::LastRefusal());
    return false;
}

bool CFormatJob::OpenCardDevice(const Target& target)
{
    SetPath(target.devicePath);
    SetLun(target.record.bLun);
    Open();  // a path that cannot be opened shows in the first command
    m_openRefusal = m_hDevice == INVALID_HANDLE_VALUE ? platform::LastRefusal() : platform::Refusal();
    PostProgress(10);
    // What was unmounted is the drive letter's card; what is about to be written is the path fetched
    // for the confirmed card. The service may have given the letter to another card in between, or
    // handed out a stale path: then one of them is not the card the user confirmed.
    if (!platform::HandlesReachSameCard(m_hVolume, m_hDevice)) {
        if (m_hDevice != INVALID_HANDLE_VALUE) m_reason = MakeReason(IDS_REASON_CARD_CHANGED);
        return false;
    }
    // The card itself may say otherwise than its record: its own size is checked before the first
    // write too, since the engine writes the partition table before it finds a card too small.
    if (!CheckDeviceSize()) return false;
    // The last point at which stopping leaves the card as it was. Past it an interrupt waits until
    // the writes, their read-back and the dismount are done: a card killed between its writes holds
    // FATs and a boot sector that disagree, and other systems may still take it for a volume.
    return !Interrupted(m_reason);
}

bool CFormatJob::WriteStartDisk(const Target& target)
{
    if (PrepareFat16Disk(target.label, BOOT_TYPE_FREEDOS) == 0) return false;
    // What an earlier layout left outside the new volume would make other systems misread the card.
    if (ClearStaleLayout() != 1) return false;
    if (target.labelled && WriteVolumeLabel(target.label) == 0) return false;
    PostProgress(30);
    InstallHostFileCalls();  // the paths below are Windows-style ANSI text
    static const int kProgressAfter[] = {50, 70, 0};
    for (int i = 0; i < kSystemFileCount; ++i) {
        // The files CheckSystemFiles found, whose paths' ANSI forms fit the buffer whole.
        char pathBuffer[kSystemFilePathBytes];
        WideToAnsi(m_systemFiles.files[i].strPath, pathBuffer, kSystemFilePathBytes);
        ClearHostFileFailure();
        if (CopyFileToRoot(0, pathBuffer, kSystemFileAttributes) != 1) {
            // The card is partly written by now: the file that could not be read is the reason.
            if (HostFileFailed())
                m_reason = MakeReason(IDS_REASON_FREEDOS_FILE_READ_FAILED, kSystemFileNames[i], FolderText(m_strFreeDosDir));
            return false;
        }
        if (kProgressAfter[i]) PostProgress(kProgressAfter[i]);
    }
    return true;
}

bool CFormatJob::WriteDataCard(const Target& target)
{
    // The card table's capacity decides the file system, not READ CAPACITY.
    const std::int32_t built = target.record.dwCapacity > kFat16CapacityLimit
                                   ? PrepareFat32Disk(target.label)
                                   : PrepareFat16Disk(target.label, BOOT_TYPE_DOS);
    if (built != 1) return false;
    if (ClearStaleLayout() != 1) return false;
    return !target.labelled || CopyFileToRoot(0, target.label, ATTR_VOLUME_ID) == 1;
}

bool CFormatJob::FinishCard()
{
    // Sectors still in the system's write-back cache reach the card at close; a card that fails them
    // holds a broken file system, whatever the commands said.
    if (Close() == 0) {
        m_reason = GetLastError() == ERROR_MEDIA_CHANGED ? MakeReason(IDS_REASON_SIZE_CHANGED)
                                                         : ReasonForSystemError(GetLastError());
        return false;
    }
    DWORD returned = 0;
    if (!DeviceIoControl(m_hVolume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        // The card is written but the system has not taken in its new layout: report the failure
        // rather than end without a word.
        m_reason = ReasonForSystemError(GetLastError());
        return false;
    }
    return true;
}

int CFormatJob::Fail(int startDisk)
{
    // The formatter reads back some of what it wrote (the boot sector, the FAT) and stops when it
    // finds something else there, without a failed command to tell why; the read-back says it.
    if (!m_reason.IsSet() && !m_bCommandFailed && m_hDevice != INVALID_HANDLE_VALUE && m_written.Count() != 0)
        VerifyWrittenSectors();
    NoteDeviceReason();
    // Where neither a step nor the card said why, the formatter's own cause does (memory refused, a
    // file that does not fit); taken in any case, so that the next run starts without it.
    if (const EngineFailure why = TakeFailure(); !m_reason.IsSet()) m_reason = ReasonForEngine(why);
    m_reason.m_bWriteTried = m_bWriteTried != FALSE;
    m_reason.m_bCardWritten = m_bWriteSent != FALSE;
    CloseVolume();
    PostResult(0, startDisk, m_reason);
    return 0;
}

int CFormatJob::Refuse(int startDisk)
{
    CloseVolume();
    PostResult(0, startDisk, m_reason);
    return 0;
}

void CFormatJob::CloseVolume()
{
    if (m_hVolume != INVALID_HANDLE_VALUE) CloseHandle(m_hVolume);
    m_hVolume = INVALID_HANDLE_VALUE;
}

int CFormatJob::CheckSystemFiles(std::uint32_t deviceSectors)
{
    if (ResolveSystemFiles(m_strFreeDosDir, &m_systemFiles, &m_reason) != 1) return 0;
    return CheckSystemFilesFit(m_systemFiles, deviceSectors, &m_reason);
}
