// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatJob: the sector device over SCSI commands and the steps of one format, from volume to result.
#include "job/FormatJob.h"

#include <cstring>

#include "engine/FatFields.h"
#include "job/CardText.h"
#include "job/HostFiles.h"
#include "job/JobMessages.h"
#include "job/SystemFiles.h"
#include "job/VolumeLabel.h"
#include "platform/CodePage.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/Interrupts.h"
#include "platform/Process.h"
#include "res/resource.h"
#include "platform/Volumes.h"
#include "service/CardService.h"
#include "service/MainDialog.h"

namespace {

// The largest transfer sent in one command: 128 sectors (64 KiB), what card readers take in one go.
constexpr std::int32_t kMaxCommandSectors = 128;
constexpr DWORD kSectorBytes = 512;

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

// Closes the volume handle on every way out of Run.
class CVolumeHandle {
public:
    explicit CVolumeHandle(HANDLE handle) : m_hVolume(handle) {}
    ~CVolumeHandle() { Close(); }
    void Close()
    {
        if (m_hVolume != INVALID_HANDLE_VALUE) CloseHandle(m_hVolume);
        m_hVolume = INVALID_HANDLE_VALUE;
    }
    CVolumeHandle(const CVolumeHandle&) = delete;
    CVolumeHandle& operator=(const CVolumeHandle&) = delete;
    HANDLE Get() const { return m_hVolume; }
    bool IsOpen() const { return m_hVolume != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_hVolume;
};

// Sends count sectors at lba in commands of at most 128 sectors; send(lba, blocks, data, bytes) is
// Read10 or Write10. Returns the sectors of the commands that succeeded before the first failure.
template <class Buffer, class Send>
std::int32_t TransferInChunks(std::uint32_t lba, std::int32_t count, Buffer* buffer, Send send)
{
    if (count <= 0) return 0;
    std::int32_t chunks = 1;
    std::int32_t chunkSize = count;
    std::int32_t remainder = 0;
    if (count > kMaxCommandSectors) {
        chunks = count / kMaxCommandSectors;
        chunkSize = kMaxCommandSectors;
        remainder = count % kMaxCommandSectors;
    }
    std::int32_t done = 0;
    for (std::int32_t k = 0; k < chunks; ++k) {
        if (!send(lba + static_cast<std::uint32_t>(done), static_cast<WORD>(chunkSize), buffer + done * kSectorBytes,
                  static_cast<DWORD>(chunkSize) * kSectorBytes))
            return done;
        done += chunkSize;
    }
    if (remainder != 0) {
        if (!send(lba + static_cast<std::uint32_t>(done), static_cast<WORD>(remainder), buffer + done * kSectorBytes,
                  static_cast<DWORD>(remainder) * kSectorBytes))
            return done;
        done += remainder;
    }
    return done;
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

void WideToAnsi(const WCHAR* text, char* buffer, int size)
{
    if (!buffer) return;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, size, nullptr, nullptr);
}

CFormatJob::CFormatJob() = default;
CFormatJob::~CFormatJob() = default;

void CFormatJob::SetFreeDosDir(const CString& dir) { m_strFreeDosDir = dir; }
void CFormatJob::SetLabel(const CString& text) { m_strLabel = text; }
void CFormatJob::SetSectorLimit(DWORD sectors) { m_dwSectorLimit = sectors; }

std::int32_t CFormatJob::GetSectorCount()
{
    // On a page of its own, as every buffer the engine transfers (rt::kTransferAlignment).
    alignas(4096) BYTE reply[8] = {};
    if (ReadCapacity(reply, sizeof reply) != 1) return 0;
    // Every offset the formatter writes counts 512-byte sectors; on a card with larger logical blocks
    // (4096-byte cards exist) each would land eight times too far and the card would be corrupt. No
    // sectors means the formatter refuses before its first write.
    if (m_nBlockLength != kSectorBytes) return 0;
    // Last LBA + 1 in 32 bits: a reported last LBA of 0xFFFFFFFF (more than 2 TiB) wraps to 0, and
    // anything from 2^31 sectors on reads as negative; the formatter refuses both.
    const std::int32_t sectors = static_cast<std::int32_t>(m_nLastLba + 1);
    // A limit is the end of what the card keeps: nothing of the layout, its last sectors included,
    // may land past it.
    if (m_dwSectorLimit != 0 && sectors > 0 && static_cast<DWORD>(sectors) > m_dwSectorLimit)
        return static_cast<std::int32_t>(m_dwSectorLimit);
    return sectors;
}

std::int32_t CFormatJob::ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer)
{
    return TransferInChunks(lba, count, buffer, [this](DWORD at, WORD blocks, std::uint8_t* data, DWORD bytes) {
        return Read10(at, blocks, data, bytes) == 1;
    });
}

std::int32_t CFormatJob::WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer)
{
    const std::int32_t written =
        TransferInChunks(lba, count, buffer, [this](DWORD at, WORD blocks, const std::uint8_t* data, DWORD bytes) {
            return Write10(at, blocks, data, bytes) == 1;
        });
    m_written.Note(lba, written, buffer);
    return written;
}

int CFormatJob::Run(int driveIndex, int freeDos)
{
    const int startDisk = freeDos == 1 ? 1 : 0;

    // "NO NAME" and eight blanks and a zero: the first 11 bytes are the label the formatter gets, and
    // the field stays a zero-terminated text whatever the user typed.
    // The label's bytes are those of the OEM code page, as FAT keeps names, and are checked before
    // anything is touched; a label of blanks only is no label.
    char label[16];
    std::memcpy(label, "NO NAME        ", 16);
    m_reason = CFailureReason();
    m_written.Clear();
    bool noLabel = true;
    if (!m_strLabel.IsEmpty() && LabelToOem(m_strLabel, label, &noLabel, &m_reason) != 1) {
        PostResult(0, startDisk, m_reason);
        return 0;
    }
    const bool labelled = !noLabel;

    // Without its record the card has gone (or was never listed): nothing may be touched, and the
    // user is told that the format failed.
    const CardRecord* listed = ListedRecord(driveIndex);
    if (!listed) {
        m_reason = MakeReason(IDS_REASON_CARD_REMOVED);
        PostResult(0, startDisk, m_reason);
        return 0;
    }
    // The record is rewritten in place by the dialog's refresh until it handles WM_JOB_BEGIN; one
    // copy taken now keeps the LUN and the capacity of this job consistent.
    CardRecord record = *listed;
    // A format limited to part of the card chooses its file system by that part.
    if (m_dwSectorLimit != 0 && record.dwCapacity > m_dwSectorLimit) record.dwCapacity = m_dwSectorLimit;

    // A locked card would refuse the first write after the volume was taken from the system.
    if (CardIsWriteProtected(record)) {
        m_reason = MakeReason(IDS_REASON_LOCKED);
        PostResult(0, startDisk, m_reason);
        return 0;
    }
    // A card whose path the service did not give cannot be written; the service has gone away.
    const CString& devicePath = MainDialogDevicePath(g_pMainDlg);
    if (devicePath.IsEmpty()) {
        m_reason = MakeReason(IDS_REASON_SERVICE_GONE);
        PostResult(0, startDisk, m_reason);
        return 0;
    }
    // Another format of this card holds it at the service (the window and the command line, or two
    // command lines, on one card): writing alongside it would leave neither FAT intact. The answer is
    // already in: the label's round trip to the window's thread (RunFormatJobThread) came back after
    // the window handled WM_JOB_BEGIN, which asks the service for the card.
    if (CCardService* service = MainDialogCardService(g_pMainDlg); service && service->CardAccessRefused()) {
        m_reason = MakeReason(IDS_REASON_IN_USE_FORMAT);
        PostResult(0, startDisk, m_reason);
        return 0;
    }
    // A card no format fits (too small for the smallest FAT16 layout, or past what 32-bit signed
    // sector counts reach) is refused before its mounts are touched.
    if (m_reason = CardSizeReason(record.dwCapacity, TrueCardBytes(record.dwCapacity, devicePath)); m_reason.IsSet()) {
        PostResult(0, startDisk, m_reason);
        return 0;
    }
    // A start disk whose system files the copy cannot use (missing, empty, unreadable, too large for
    // the card, a path the copy cannot name) would be left half made: find out before anything of
    // the card, its mounts included, is touched.
    if (startDisk && CheckSystemFiles(record.dwCapacity) != 1) {
        PostResult(0, startDisk, m_reason);
        return 0;
    }
    // Interrupted before anything of the card, its mounts included, was touched.
    if (Interrupted(m_reason)) {
        PostResult(0, startDisk, m_reason);
        return 0;
    }

    CString volumePath;
    volumePath.Format(u"\\\\.\\%c:", static_cast<WCHAR>(u'A' + driveIndex));
    platform::RegisterVolumeResolver();
    // Opening the volume unmounts what the card has mounted; a card that cannot be freed fails here,
    // before anything is written, and the user learns of it.
    CVolumeHandle volume(CreateFileW(volumePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr));
    if (!volume.IsOpen()) {
        // The resolver says why it refused (a system disk, a mount udisks2 was not allowed to remove).
        m_reason = ReasonForOpenError(GetLastError(), devicePath, platform::LastRefusal());
        PostResult(0, startDisk, m_reason);
        return 0;
    }

    SetPath(devicePath);
    SetLun(record.bLun);
    Open();  // a path that cannot be opened shows in the first command
    m_openRefusal = m_hDevice == INVALID_HANDLE_VALUE ? platform::LastRefusal() : platform::Refusal();
    PostProgress(10);

    auto fail = [&] {
        // The formatter reads back some of what it wrote (the boot sector, the FAT) and stops when it
        // finds something else there, without a failed command to tell why; the read-back says it.
        if (!m_reason.IsSet() && !m_bCommandFailed && m_hDevice != INVALID_HANDLE_VALUE && m_written.Count() != 0)
            VerifyWrittenSectors();
        NoteDeviceReason();
        m_reason.m_bCardWritten = m_bWriteSent != FALSE;
        volume.Close();
        PostResult(0, startDisk, m_reason);
        return 0;
    };
    // What was unmounted is the drive letter's card; what is about to be written is the path fetched
    // for the confirmed card. The service may have given the letter to another card in between, or
    // handed out a stale path: then one of them is not the card the user confirmed.
    if (!platform::HandlesReachSameCard(volume.Get(), m_hDevice)) {
        if (m_hDevice != INVALID_HANDLE_VALUE) m_reason = MakeReason(IDS_REASON_CARD_CHANGED);
        return fail();
    }

    // The card itself may say otherwise than its record: its own size is checked before the first
    // write too, since the engine writes the partition table before it finds a card too small.
    if (!CheckDeviceSize()) return fail();
    // The last point at which stopping leaves the card as it was. Past it an interrupt waits until
    // the writes, their read-back and the dismount are done: a card killed between its writes holds
    // FATs and a boot sector that disagree, and other systems may still take it for a volume.
    if (Interrupted(m_reason)) return fail();

    if (startDisk) {
        if (PrepareFat16Disk(label, BOOT_TYPE_FREEDOS) == 0) return fail();
        // What an earlier layout left outside the new volume would make other systems misread the card.
        if (ClearStaleLayout() != 1) return fail();
        if (labelled && WriteVolumeLabel(label) == 0) return fail();
        PostProgress(30);
        InstallHostFileCalls();  // the paths below are Windows-style ANSI text
        static const int kProgressAfter[] = {50, 70, 0};
        for (int i = 0; i < kSystemFileCount; ++i) {
            // The files CheckSystemFiles found, whose paths' ANSI forms fit the buffer whole.
            char pathBuffer[kSystemFilePathBytes];
            WideToAnsi(m_systemFiles.files[i].strPath, pathBuffer, kSystemFilePathBytes);
            if (CopyFileToRoot(0, pathBuffer, kSystemFileAttributes) != 1) return fail();
            if (kProgressAfter[i]) PostProgress(kProgressAfter[i]);
        }
    } else {
        // The card table's capacity decides the file system, not READ CAPACITY.
        const std::int32_t built =
            record.dwCapacity > kFat16CapacityLimit ? PrepareFat32Disk(label) : PrepareFat16Disk(label, BOOT_TYPE_DOS);
        if (built != 1) return fail();
        if (ClearStaleLayout() != 1) return fail();
        if (labelled && CopyFileToRoot(0, label, ATTR_VOLUME_ID) != 1) return fail();
    }

    PostProgress(90);
    // A card that took every command but keeps something else (a counterfeit, a worn-out card, a
    // reader that drops writes) would otherwise be reported formatted.
    if (VerifyWrittenSectors() != 1) return fail();
    PostProgress(100);
    // Sectors still in the system's write-back cache reach the card at close; a card that fails them
    // holds a broken file system, whatever the commands said.
    if (Close() == 0) {
        m_reason = GetLastError() == ERROR_MEDIA_CHANGED ? MakeReason(IDS_REASON_SIZE_CHANGED)
                                                         : ReasonForSystemError(GetLastError());
        return fail();
    }

    DWORD returned = 0;
    if (!DeviceIoControl(volume.Get(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        // The card is written but the system has not taken in its new layout: report the failure
        // rather than end without a word.
        m_reason = ReasonForSystemError(GetLastError());
        return fail();
    }
    volume.Close();
    PostResult(1, startDisk);
    return 1;
}

bool CFormatJob::CheckDeviceSize()
{
    alignas(4096) BYTE reply[8] = {};
    // A capacity that cannot be read, or blocks of another size, end the job with the device's reason.
    if (ReadCapacity(reply, sizeof reply) != 1 || m_nBlockLength != kSectorBytes) return false;
    m_reason = CardSizeReason(std::uint64_t{m_nLastLba} + 1);
    return !m_reason.IsSet();
}

void CFormatJob::NoteDeviceReason()
{
    if (!m_reason.IsSet()) m_reason = ReasonForDevice(*this, m_openRefusal);
}

int CFormatJob::VerifyWrittenSectors()
{
    if (!platform::DropCachedSectors(m_hDevice)) {
        m_reason = GetLastError() == ERROR_MEDIA_CHANGED ? MakeReason(IDS_REASON_SIZE_CHANGED)
                                                         : ReasonForSystemError(GetLastError());
        return 0;
    }
    const CWrittenSectors::Result result = m_written.Compare(
        [this](std::uint32_t lba, std::int32_t count, std::uint8_t* buffer) { return ReadSectors(lba, count, buffer); },
        kMaxCommandSectors);
    if (result.outcome == CWrittenSectors::Outcome::Differs) {
        CString sector;
        sector.Format(u"%u", static_cast<unsigned>(result.lba));
        m_reason = MakeReason(IDS_REASON_NOT_KEPT, sector);
    }
    return result.outcome == CWrittenSectors::Outcome::Same ? 1 : 0;
}

int CFormatJob::CheckSystemFiles(std::uint32_t deviceSectors)
{
    if (ResolveSystemFiles(m_strFreeDosDir, &m_systemFiles, &m_reason) != 1) return 0;
    return CheckSystemFilesFit(m_systemFiles, deviceSectors, &m_reason);
}
