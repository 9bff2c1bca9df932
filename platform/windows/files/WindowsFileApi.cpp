// SPDX-License-Identifier: GPL-3.0-or-later
// CreateFileW and DeviceIoControl on Windows: files and devices opened with the real call, image
// files answered by the shared SCSI translator, devices by the storage driver's own pass-through.
#include "platform/FileApi.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "DeviceFile.h"
#include "Descriptors.h"
#include "ScsiTranslatorFile.h"
#include "WindowsFiles.h"
#include "platform/CString.h"
#include "platform/FileObject.h"
#include "../Win32Calls.h"

namespace platform {
namespace {

// Opens paths through the Win32 call table and routes control requests to the object behind each
// handle. A drive path goes to the installed resolver; other paths are opened here, and the facts
// read from the open handle choose the object: image translator, pass-through or plain device
// file. That object reaches the Win32 handle through its descriptor. The public entry points go
// through a replaceable table of calls. The reason for a refused open is kept per thread, so it
// must be read on the thread that made the open.
thread_local Refusal t_refusal;

// One pointer for the whole process, null until SetVolumePathResolver stores one. It is handed out
// by reference so that the same function serves for reading and replacing it.
VolumePathResolver& Resolver()
{
    static VolumePathResolver resolver = nullptr;
    return resolver;
}

// Matches exactly six characters: \\.\E: passes, while \\.\PhysicalDrive1 does not and is opened
// directly by OpenFile. The size is tested first, so that indexes 4 and 5 exist when they are
// read.
bool IsVolumePath(const std::u16string& path)
{
    return path.size() == 6 && path.compare(0, 4, u"\\\\.\\") == 0 && path[5] == u':' &&
           ((path[4] >= u'A' && path[4] <= u'Z') || (path[4] >= u'a' && path[4] <= u'z'));
}

HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// The storage driver's pass-through: the request goes to the device as it is, with the sense area
// placed behind it in one buffer as the driver expects.
class PassThroughFile final : public DeviceFile {
public:
    using DeviceFile::DeviceFile;

    // The storage driver answers the property query itself: the adapter's own limits.
    BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) override
    {
        if (code != IOCTL_STORAGE_QUERY_PROPERTY) return DeviceFile::IoControl(code, in, inSize, out, outSize, returned);
        std::uint32_t done = 0;
        const std::uint32_t error =
            win32::Win32().deviceIoControl(HandleOfDescriptor(Descriptor()), code, in, inSize, out, outSize, &done);
        // Stored before the error is looked at, so the caller gets the count of a failed query
        // too.
        if (returned != nullptr) *returned = done;
        if (error != 0) {
            SetLastError(error);
            return FALSE;
        }
        return TRUE;
    }

protected:
    // Sends a copy of the request with room for sense data behind it, then copies the outcome
    // back. The copy keeps the caller's data pointer, so the transfer itself goes straight to the
    // caller's buffer. When the call fails, request and sense are left as they were. TRUE means
    // only that the system carried the request out: the device's own verdict is in ScsiStatus.
    BOOL PassThrough(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense) override
    {
        struct WithSense {
            SCSI_PASS_THROUGH_DIRECT request;
            BYTE sense[32];
        } record{};
        record.request = request;
        // The driver checks this against the size of the request structure alone, not of the whole
        // record. The sense offset below is counted from the start of the record.
        record.request.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
        record.request.SenseInfoOffset = offsetof(WithSense, sense);
        // The driver must not be told of more room than the array has: a caller asking for 64
        // bytes gets at most 32.
        if (record.request.SenseInfoLength > sizeof record.sense) record.request.SenseInfoLength = sizeof record.sense;
        void* handle = HandleOfDescriptor(Descriptor());
        std::uint32_t returned = 0;
        if (std::uint32_t error = win32::Win32().deviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &record,
                                                                 sizeof record, &record, sizeof record, &returned)) {
            SetLastError(error);
            return FALSE;
        }
        // Only the results are copied. Assigning the whole structure would overwrite the caller's
        // Length and SenseInfoOffset with values that fit this local record.
        request.ScsiStatus = record.request.ScsiStatus;
        request.DataTransferLength = record.request.DataTransferLength;
        // The smaller of what the driver returned and what the caller has room for: with 24 bytes
        // returned and room for 18, 18 are copied and reported.
        const UCHAR senseLength = record.request.SenseInfoLength < request.SenseInfoLength
                                      ? record.request.SenseInfoLength
                                      : request.SenseInfoLength;
        std::memcpy(sense, record.sense, senseLength);
        request.SenseInfoLength = senseLength;
        return TRUE;
    }
};

// A Win32 handle that is closed unless it is handed on.
struct OwnedHandle {
    void* handle = nullptr;
    ~OwnedHandle()
    {
        if (handle) win32::Win32().closeHandle(handle);
    }
    // Gives up ownership: with the field null, the destructor closes nothing and the caller must
    // see to the handle.
    void* Release()
    {
        void* value = handle;
        handle = nullptr;
        return value;
    }
};

HANDLE OpenFile(LPCWSTR lpFileName, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    // Cleared before anything can fail, so that a later LastRefusal never reports the reason of an
    // earlier open. It also comes before the resolver runs, so a reason set during that call is
    // kept.
    t_refusal = Refusal{};
    // An empty name is answered with "path not found", a null pointer with "invalid parameter".
    if (lpFileName == nullptr || *lpFileName == 0) return Fail(lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    const std::u16string wide(lpFileName);
    if (IsVolumePath(wide)) {
        const VolumePathResolver resolver = Resolver();
        if (resolver == nullptr) return Fail(ERROR_FILE_NOT_FOUND);
        // The resolver is given capitals only: 'e' becomes 'E'. IsVolumePath has already made sure
        // this is a letter, so one comparison is enough.
        const WCHAR letter = wide[4] >= u'a' ? static_cast<WCHAR>(wide[4] - u'a' + u'A') : wide[4];
        return resolver(letter, access, share, disposition, flags);
    }
    // From here on, every return closes the Win32 handle until Release is called.
    OwnedHandle file;
    if (std::uint32_t error = win32::Win32().createFile(wide.c_str(), access, share, disposition, flags, &file.handle))
        return Fail(error);
    win32::HandleFacts facts;
    if (std::uint32_t error = win32::Win32().handleFacts(file.handle, &facts)) return Fail(error);
    if (facts.directory) return Fail(ERROR_ACCESS_DENIED);

    const bool writing = (access & GENERIC_WRITE) != 0;
    // Image files may be written freely; anything else opened for writing has to pass the media
    // rule, which needs the open handle to ask about. Opens without GENERIC_WRITE skip the rule.
    if (writing && !facts.diskFile) {
        std::string reason;
        RefusalKind kind = RefusalKind::Other;
        if (!IsWritableCard(file.handle, reason, &kind)) {
            const std::string path = Utf16ToUtf8(wide);
            // The caller sees just ERROR_ACCESS_DENIED, the same code a folder gets. This record
            // tells the two apart, since a folder leaves it empty.
            t_refusal = {kind, path, path + ": " + reason};
            return Fail(ERROR_ACCESS_DENIED);
        }
    }
    // If the table is full, the handle still belongs to file and is closed on return. Once
    // adopted, it belongs to the descriptor, so Release must follow at once or it would be closed
    // twice.
    const int fd = AdoptHandle(file.handle);
    if (fd < 0) return Fail(ERROR_TOO_MANY_OPEN_FILES);
    file.Release();
    std::shared_ptr<DeviceFile> object;
    if (facts.diskFile) object = std::make_shared<ScsiTranslatorFile>(fd, access, false);
    else if (facts.storageDevice) object = std::make_shared<PassThroughFile>(fd, access);
    else object = std::make_shared<DeviceFile>(fd, access);
    return InsertHandle(std::move(object));
}

// The security attributes and the template handle are accepted for the signature's sake and not
// used.
HANDLE RealCreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                       DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE)
{
    return OpenFile(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes);
}

BOOL RealDeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                         LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    // Requests are completed before this returns, so a caller that expects to collect the result
    // later is turned away.
    if (lpOverlapped != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto object = ReferenceHandleAs<FileObject>(hDevice);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Zeroed first, so that a request that fails without storing a count leaves 0 and not a stale
    // number.
    if (lpBytesReturned != nullptr) *lpBytesReturned = 0;
    return object->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                             lpBytesReturned);
}

// False when the handle is no file object, its descriptor has no Win32 handle or the query fails.
// It sets no error of its own; HandlesReachSameCard does that.
bool FactsOf(HANDLE handle, win32::HandleFacts& facts)
{
    const auto object = ReferenceHandleAs<FileObject>(handle);
    void* system = object ? HandleOfDescriptor(object->Descriptor()) : nullptr;
    return system != nullptr && win32::Win32().handleFacts(system, &facts) == 0;
}

}  // namespace

const FileApiCalls& RealFileApi()
{
    static const FileApiCalls real = {RealCreateFileW, RealDeviceIoControl};
    return real;
}

// A changeable copy of the real table. Replacing an entry redirects the global functions below,
// while RealFileApi still gives the originals.
FileApiCalls& FileApi()
{
    static FileApiCalls calls = RealFileApi();
    return calls;
}

// Returns the resolver that was in place, so that a caller can put it back afterwards.
VolumePathResolver SetVolumePathResolver(VolumePathResolver resolver)
{
    const VolumePathResolver previous = Resolver();
    Resolver() = resolver;
    return previous;
}

bool IdentifyCardOfSystemHandle(void* handle, CardIdentity& identity)
{
    win32::HandleFacts facts;
    if (win32::Win32().handleFacts(handle, &facts) != 0) return false;
    if (facts.diskFile && !facts.directory) {
        // The high bit keeps a file apart from a disk, whose file-system field is 0.
        identity = {(std::uint64_t{1} << 32) | facts.volumeSerial, facts.fileIndex};
        return true;
    }
    if (!facts.storageDevice) return false;
    // Type and number share one field: type 7, number 1 gives 0x700000001. The type is widened
    // before the shift, which would otherwise push it out of 32 bits.
    identity = {0, (std::uint64_t{facts.deviceType} << 32) | facts.deviceNumber};
    return true;
}

BOOL IdentifyCardHandle(HANDLE handle, CardIdentity* identity)
{
    const auto object = ReferenceHandleAs<FileObject>(handle);
    void* system = object ? HandleOfDescriptor(object->Descriptor()) : nullptr;
    if (!system || !IdentifyCardOfSystemHandle(system, *identity)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL IdentifyCardPath(const std::string& path, CardIdentity* identity)
{
    // Opened for no access at all: enough to ask which file or device it is, and it locks nothing.
    void* handle = nullptr;
    constexpr std::uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (std::uint32_t error = win32::Win32().createFile(Utf8ToUtf16(path).c_str(), 0, kShareAll, OPEN_EXISTING, 0,
                                                        &handle)) {
        SetLastError(error);
        return FALSE;
    }
    const bool known = IdentifyCardOfSystemHandle(handle, *identity);
    // Closed before the result is examined, so both outcomes release it, and before the error is
    // set.
    win32::Win32().closeHandle(handle);
    if (!known) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// The two failures differ: ERROR_INVALID_HANDLE means that one side could not be identified,
// ERROR_MEDIA_CHANGED that both were and they differ.
BOOL HandlesReachSameCard(HANDLE first, HANDLE second)
{
    win32::HandleFacts a, b;
    if (!FactsOf(first, a) || !FactsOf(second, b)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Files are compared with files and devices with devices, so an image never matches the disk
    // it is stored on.
    const bool same = (a.diskFile && b.diskFile && a.volumeSerial == b.volumeSerial && a.fileIndex == b.fileIndex) ||
                      (a.storageDevice && b.storageDevice && a.deviceType == b.deviceType &&
                       a.deviceNumber == b.deviceNumber);
    if (!same) {
        SetLastError(ERROR_MEDIA_CHANGED);
        return FALSE;
    }
    return TRUE;
}

std::string LastRefusalReason() { return t_refusal.text; }
Refusal LastRefusal() { return t_refusal; }
// The reason stands until the next OpenFile on this thread clears it. The record's order is kind,
// subject, text, unlike the parameters'.
void SetLastRefusalReason(const std::string& reason, RefusalKind kind, const std::string& subject)
{
    t_refusal = {kind, subject, reason};
}

}  // namespace platform

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    return platform::FileApi().CreateFileW(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                                           dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

// The table is read at each call, so a replaced entry also serves handles that are already open.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    return platform::FileApi().DeviceIoControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                               nOutBufferSize, lpBytesReturned, lpOverlapped);
}
