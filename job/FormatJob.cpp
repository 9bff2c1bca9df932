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
#include "res/resource.h"
#include "service/CardService.h"
#include "service/MainDialog.h"

namespace {

// Plain cards above 512 MiB (1048576 sectors) get FAT32, smaller ones FAT16.
constexpr DWORD kFat16CapacityLimit = 1048576;

// The start-disk files are kept out of the user's way, as the system's own files are.
constexpr std::uint8_t kSystemFileAttributes = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM;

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
CFormatJob::~CFormatJob() = default;

void CFormatJob::SetFreeDosDir(const CString& dir) { m_strFreeDosDir = dir; }
void CFormatJob::SetLabel(const CString& text) { m_strLabel = text; }
void CFormatJob::SetSectorLimit(DWORD sectors) { m_dwSectorLimit = sectors; }
void CFormatJob::SetLayout(const FormatLayout& layout) { m_layout = layout; }
void CFormatJob::SetCardPass(const CardPassRequest& request, CardPassOutcome* outcome)
{
    m_pass = request;
    m_pPassOutcome = outcome;
}

int CFormatJob::Run(int driveIndex, int freeDos)
{
    const int startDisk = freeDos == 1 ? 1 : 0;
    m_reason = CFailureReason();
    m_written.Clear();
    // FreeDOS starts only from the classic layout's FAT16.
    if (startDisk) m_layout = FormatLayout();
    m_nStartDisk = startDisk;
    m_session.Release();

    Target target;
    if (!CheckBeforeTouching(driveIndex, startDisk, target)) return Refuse(startDisk);
    bool refused = false;
    if (!OpenCard(driveIndex, target, &refused)) return refused ? Refuse(startDisk) : Fail(startDisk);
    // The erase, the overwrite or the surface test, on the card the session holds: the format follows
    // on the same card without its being let go in between.
    m_passOutcome = CardPassOutcome();
    // The surface test notes a reader whose link is slower than the card could show.
    double linkMBps = m_pass.linkMBps;
    if (m_pass.pass == CardPass::SurfaceTest && linkMBps == 0) linkMBps = ReaderLinkMBps(target.devicePath);
    const bool passed =
        RunCardPass(*this, m_pass.pass, m_pass.runValue, linkMBps, m_pass.shouldStop, &m_passOutcome, &m_reason);
    if (m_pPassOutcome) *m_pPassOutcome = m_passOutcome;  // read by the front end once the result is in
    if (!passed) return Fail(startDisk);
    // A signal that came during the pass stops the job before the format begins: the card then
    // holds no partition table (the pass began at sector 0), not a format half written.
    if (m_pass.pass != CardPass::None && platform::PendingInterrupt() != 0) {
        m_reason = MakeReason(IDS_REASON_STOPPED_AFTER_PASS,
                              CString::FromUtf8(platform::InterruptName(platform::PendingInterrupt())));
        m_reason.m_bCardWritten = true;
        return Fail(startDisk);
    }
    if (!(startDisk ? WriteStartDisk(target) : WriteDataCard(target))) return Fail(startDisk);
    PostProgress(90);
    // A card that took every command but keeps something else (a counterfeit, a worn-out card, a
    // reader that drops writes) would otherwise be reported formatted.
    if (VerifyWrittenSectors() != 1) return Fail(startDisk);
    PostProgress(100);
    if (!m_session.Finish()) {
        m_reason = m_session.m_reason;
        return Fail(startDisk);
    }
    PostResult(1, startDisk);
    return 1;
}

bool CFormatJob::CheckBeforeTouching(int driveIndex, int startDisk, Target& target)
{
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

    // A card whose path the service did not give cannot be written; the service has gone away.
    target.devicePath = MainDialogDevicePath(g_pMainDlg);
    if (target.devicePath.IsEmpty()) {
        m_reason = MakeReason(IDS_REASON_SERVICE_GONE);
        return false;
    }
    // Another format of this card holds it at the service (the window and the command line, or two
    // command lines, on one card): writing alongside it would leave neither FAT intact. The thread
    // body waited for the window's answer to WM_JOB_BEGIN, which asks the service for the card
    // (BeginJobAndAwaitAccess), so the answer is in.
    if (CCardService* service = MainDialogCardService(g_pMainDlg); service && service->CardAccessRefused()) {
        m_reason = MakeReason(IDS_REASON_IN_USE_FORMAT);
        return false;
    }
    // What the window and the command line checked before their warning holds still, and is checked
    // again with the record of now: the same checks, in the same order.
    CardPlan plan;
    plan.strLabel = m_strLabel;
    plan.layout = m_layout;
    if (startDisk) plan.strFreeDosDir = m_strFreeDosDir;
    plan.strDevicePath = target.devicePath;
    if (m_reason = CheckBeforeWarning(target.record, plan, &m_systemFiles); m_reason.IsSet()) return false;
    if (m_layout.bSd) {
        // The label's form follows the file system the card's size gives: UTF-16 for exFAT.
        if (!CheckSdLayout(target)) return false;
    } else {
        // The label's bytes in the OEM code page, as FAT keeps names (the check above took them
        // already); a label of blanks only is no label.
        bool noLabel = true;
        if (!m_strLabel.IsEmpty() && LabelToOem(m_strLabel, target.label, &noLabel, &m_reason) != 1) return false;
        target.labelled = !noLabel;
    }
    // Interrupted before anything of the card, its mounts included, was touched.
    return !Interrupted(m_reason);
}

bool CFormatJob::CheckSdLayout(Target& target)
{
    target.fileSystem = DataCardFileSystem(m_layout, target.record.dwCapacity);
    if (m_strLabel.IsEmpty()) return true;
    bool noLabel = true;
    const int usable = target.fileSystem == SD_FS_EXFAT
                           ? LabelToUtf16(m_strLabel, target.wideLabel, &noLabel, &m_reason)
                           : LabelToOem(m_strLabel, target.label, &noLabel, &m_reason);
    target.labelled = !noLabel;
    return usable == 1;
}

bool CFormatJob::OpenCard(int driveIndex, const Target& target, bool* refused)
{
    const bool opened = m_session.Open(driveIndex, target.devicePath, target.record.bLun);
    m_reason = m_session.m_reason;
    *refused = !opened && !m_session.HoldsVolume();
    if (*refused) return false;
    PostProgress(10);  // the card is unmounted and its device open, or found not the volume's card
    if (!opened) return false;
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
    // The SD layout writes its label with the volume.
    if (m_layout.bSd) {
        if (PrepareSdDisk(target.fileSystem, target.labelled ? target.label : nullptr,
                          target.labelled ? target.wideLabel : nullptr) != 1)
            return false;
        return ClearStaleLayout() == 1;
    }
    // The card table's capacity decides the file system, not READ CAPACITY.
    const std::int32_t built = target.record.dwCapacity > kFat16CapacityLimit
                                   ? PrepareFat32Disk(target.label)
                                   : PrepareFat16Disk(target.label, BOOT_TYPE_DOS);
    if (built != 1) return false;
    if (ClearStaleLayout() != 1) return false;
    return !target.labelled || CopyFileToRoot(0, target.label, ATTR_VOLUME_ID) == 1;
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
    m_session.Release();
    PostResult(0, startDisk, m_reason);
    return 0;
}

int CFormatJob::Refuse(int startDisk)
{
    m_session.Release();
    PostResult(0, startDisk, m_reason);
    return 0;
}
