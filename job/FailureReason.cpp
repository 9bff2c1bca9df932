// SPDX-License-Identifier: GPL-3.0-or-later
// CFailureReason: reasons from what the platform and the card device know, and their texts.
#include "job/FailureReason.h"

#include "job/ShownText.h"
#include "platform/SystemCalls.h"

#include "device/ScsiDevice.h"
#include "platform/FileApi.h"
#include "platform/ScsiCodes.h"
#include "res/resource.h"

namespace {

// The block length every step of a format assumes.
constexpr DWORD kSectorBytes = 512;

// Two digits with a trailing h, as SCSI codes are usually written: 5 becomes 05h and 58 becomes
// 3Ah.
CString Hex(BYTE value)
{
    CString text;
    text.Format(u"%02Xh", static_cast<unsigned>(value));
    return text;
}

CString Number(DWORD value)
{
    CString text;
    text.Format(u"%u", static_cast<unsigned>(value));
    return text;
}

// A file or path that is not found counts as well, so a device whose path no longer exists is
// reported as a removed card.
bool MeansCardGone(DWORD error)
{
    return error == ERROR_NOT_READY || error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_DEVICE_REMOVED ||
           error == ERROR_NO_MEDIA_IN_DRIVE || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

// Gives a reason for every code, 0 included, so it must be called only after a real failure;
// ReasonForDevice tests for 0 first.
CFailureReason ReasonForSystemError(DWORD error)
{
    if (MeansCardGone(error)) return MakeReason(IDS_REASON_CARD_REMOVED);
    if (error == ERROR_WRITE_PROTECT) return MakeReason(IDS_REASON_WRITE_PROTECTED);
    if (error == ERROR_DISK_FULL) return MakeReason(IDS_REASON_DISK_FULL);
    if (error == ERROR_SEM_TIMEOUT || error == ERROR_TIMEOUT) return MakeReason(IDS_REASON_NO_ANSWER);
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY) return MakeReason(IDS_REASON_IN_USE);
    // Codes without a text of their own are shown by number. Access denied is one of them here,
    // while ReasonForOpenError words it as a missing permission.
    return MakeReason(IDS_REASON_SYSTEM_ERROR, Number(error));
}

// m_bCardWritten stays false here. CFormatJob::Fail sets it on the finished reason, so a reason
// that replaces another one after that would lose it.
CFailureReason MakeReason(UINT id, const CString& detail1, const CString& detail2)
{
    CFailureReason reason;
    reason.m_nId = id;
    reason.m_strDetail1 = detail1;
    reason.m_strDetail2 = detail2;
    return reason;
}

CString FailureReasonText(const CFailureReason& reason)
{
    CString text;
    if (!reason.IsSet()) return text;
    CString pattern;
    if (!pattern.LoadString(reason.m_nId)) return text;
    // Details are paths and names from outside: shown without their control characters.
    text.Format(pattern, static_cast<LPCWSTR>(ShownText(reason.m_strDetail1)),
                static_cast<LPCWSTR>(ShownText(reason.m_strDetail2)));
    return text;
}

CFailureReason ReasonForOpenError(DWORD error, const CString& path, const platform::Refusal& refusal)
{
    // udisks2 and polkit refusals are said in the UI language, with what to do about them.
    const CString subject = CString::FromUtf8(refusal.subject);
    switch (refusal.kind) {
    case platform::RefusalKind::NoUDisksToOpen: return MakeReason(IDS_REASON_NO_UDISKS, subject);
    case platform::RefusalKind::NotAllowedToOpen: return MakeReason(IDS_REASON_NOT_ALLOWED, subject);
    case platform::RefusalKind::NoUDisksToUnmount: return MakeReason(IDS_REASON_NO_UDISKS_UNMOUNT, subject);
    case platform::RefusalKind::NotAllowedToUnmount: return MakeReason(IDS_REASON_NOT_ALLOWED_UNMOUNT, subject);
    case platform::RefusalKind::ReadOnlyFileSystem: return MakeReason(IDS_REASON_READ_ONLY_FS, subject);
    case platform::RefusalKind::ForeignFolder: return MakeReason(IDS_REASON_FOREIGN_FOLDER, subject);
    case platform::RefusalKind::NotACard: return MakeReason(IDS_REASON_NOT_A_CARD, subject);
    case platform::RefusalKind::Replaced: return MakeReason(IDS_REASON_FILE_REPLACED, subject);
    case platform::RefusalKind::SystemDisk: return MakeReason(IDS_REASON_SYSTEM_DISK, subject);
    case platform::RefusalKind::VolumeInUse: return MakeReason(IDS_REASON_IN_USE);
    case platform::RefusalKind::OtherVolumeInUse: return MakeReason(IDS_REASON_OTHER_VOLUME, subject, subject);
    case platform::RefusalKind::Other: break;
    }
    if (!refusal.empty()) return MakeReason(IDS_REASON_REFUSED, path, CString::FromUtf8(refusal.text));
    if (error == ERROR_WRITE_PROTECT) return MakeReason(IDS_REASON_WRITE_PROTECTED);
    // Root is refused only by the file or its file system itself: telling root to run as root helps nobody.
    if (error == ERROR_ACCESS_DENIED)
        return MakeReason(platform::Sys().geteuid() == 0 ? IDS_REASON_NO_PERMISSION_ROOT : IDS_REASON_NO_PERMISSION, path);
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY || error == ERROR_LOCK_VIOLATION)
        return MakeReason(IDS_REASON_IN_USE);
    // A path that names nothing: the card's reader went away, or the service listed a card whose
    // device cannot be had (a drive the system does not let through). Which, the open cannot tell;
    // "removed" alone would be untrue of a card still in its slot.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return MakeReason(IDS_REASON_DEVICE_NOT_FOUND, path, Number(error));
    if (MeansCardGone(error)) return MakeReason(IDS_REASON_CARD_REMOVED);
    return MakeReason(IDS_REASON_OPEN_FAILED, path, Number(error));
}

// Checks the device's steps in the order they happen: open, block length, command. The first one
// that failed is the cause, and what later steps left behind is not consulted.
CFailureReason ReasonForDevice(const CScsiDevice& device, const platform::Refusal& openRefusal)
{
    // Both conditions are needed: a device that is merely closed has no handle either, but without
    // an open error it is not a failed open.
    if (device.m_hDevice == INVALID_HANDLE_VALUE && device.m_dwOpenError != 0)
        return ReasonForOpenError(device.m_dwOpenError, device.m_strPath, openRefusal);
    // A length of 0 is not taken as a wrong size and passes on to the command check. A card with
    // blocks of 4096 bytes stops here with that number as the detail, even if no command failed.
    if (device.m_nBlockLength != 0 && device.m_nBlockLength != kSectorBytes)
        return MakeReason(IDS_REASON_SECTOR_SIZE, Number(device.m_nBlockLength));
    if (!device.m_bCommandFailed) return CFailureReason();
    // A system error takes precedence, and the sense bytes are then left unread.
    if (device.m_dwCommandError != 0) return ReasonForSystemError(device.m_dwCommandError);
    const BYTE key = device.m_bSenseKey;
    const BYTE asc = device.m_bAsc;
    // The sense keys and additional sense codes that say something a user can act on.
    if (asc == scsi::kAscMediumNotPresent && (key == scsi::kKeyNotReady || key == scsi::kKeyUnitAttention))
        return MakeReason(IDS_REASON_CARD_REMOVED);
    // The same sense key covers two cases, told apart by the additional code: 3Ah above means the
    // card is out, 28h here that another may be in.
    if (key == scsi::kKeyUnitAttention && asc == scsi::kAscMediumMayHaveChanged)
        return MakeReason(IDS_REASON_CARD_CHANGED);
    // Either sign is enough: the data protect key with any additional code, or the write protected
    // code under any key.
    if (key == scsi::kKeyDataProtect || asc == scsi::kAscWriteProtected) return MakeReason(IDS_REASON_WRITE_PROTECTED);
    // The qualifier goes with the code: 3Ah/01h and 3Ah/02h are different answers.
    return MakeReason(IDS_REASON_DEVICE_ERROR, Hex(key), Hex(asc) + u"/" + Hex(device.m_bAscq));
}

bool IsCardUnreachable(const CScsiDevice& device, const platform::Refusal& openRefusal)
{
    if (device.m_hDevice == INVALID_HANDLE_VALUE) return true;
    switch (device.m_dwCommandError) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_READY:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_WRITE_PROTECT:
        return true;
    default:
        break;
    }
    const UINT id = ReasonForDevice(device, openRefusal).m_nId;
    return id == IDS_REASON_CARD_REMOVED || id == IDS_REASON_CARD_CHANGED || id == IDS_REASON_WRITE_PROTECTED;
}

CFailureReason ReasonForEngine(EngineFailure why)
{
    switch (why) {
    case EngineFailure::None: break;
    case EngineFailure::ReadFailed: return MakeReason(IDS_REASON_ENGINE_READ_FAILED);
    case EngineFailure::WriteFailed: return MakeReason(IDS_REASON_ENGINE_WRITE_FAILED);
    case EngineFailure::NoDeviceSize: return MakeReason(IDS_REASON_ENGINE_NO_SIZE);
    case EngineFailure::OutOfMemory: return MakeReason(IDS_REASON_OUT_OF_MEMORY);
    case EngineFailure::CardTooSmall: return MakeReason(IDS_REASON_ENGINE_TOO_SMALL);
    case EngineFailure::CardTooLarge: return MakeReason(IDS_REASON_ENGINE_TOO_LARGE);
    case EngineFailure::FileTooLarge: return MakeReason(IDS_REASON_ENGINE_FILE_TOO_LARGE);
    case EngineFailure::RootDirectoryFull: return MakeReason(IDS_REASON_ENGINE_ROOT_FULL);
    case EngineFailure::HostFileFailed: return MakeReason(IDS_REASON_ENGINE_HOST_FILE);
    case EngineFailure::NoVolume: return MakeReason(IDS_REASON_ENGINE_NO_VOLUME);
    case EngineFailure::BadRequest: return MakeReason(IDS_REASON_ENGINE_REFUSED);
    }
    return CFailureReason();
}
