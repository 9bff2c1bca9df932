// SPDX-License-Identifier: GPL-3.0-or-later
// The default entries of the Win32 call table: the real calls, with Windows' own types converted to
// the standard ones the rest of the Windows half sees (wchar_t <-> char16_t, DWORD <-> uint32_t).
#include "Win32Calls.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>

namespace platform::win32 {
namespace {

// Carries out the system calls behind a table of function pointers, so that callers reach Windows
// through Win32() and a test can replace single entries. The entries return 0 or a Windows error
// code and hand results back through pointers, with LastError() turning a failed call into that
// code. Handles given out by the create, reopen and process entries belong to the caller, who ends
// them through the closeHandle entry. A slow control request is a sequence: create an event, put
// it in an Overlapped, start the request, await it, and cancel it if needed, keeping record and
// buffers alive until it has ended.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 on both sides of the boundary");

// The cast changes only the pointer type, no text is copied, so the result lives exactly as long
// as the argument.
const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

// Must run straight after the failed call, since another API call may overwrite the thread's
// error. A failure that left the code at 0 becomes ERROR_GEN_FAILURE, because callers would read 0
// as success.
std::uint32_t LastError()
{
    const DWORD error = ::GetLastError();
    return error == 0 ? ERROR_GEN_FAILURE : static_cast<std::uint32_t>(error);
}

std::uint32_t CreateFileCall(const char16_t* path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t disposition, std::uint32_t flags, void** handle)
{
    const HANDLE h = ::CreateFileW(Wide(path), access, share, nullptr, disposition, flags, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so a null test would miss
    // it. The caller's handle variable is left untouched then.
    if (h == INVALID_HANDLE_VALUE) return LastError();
    *handle = h;
    return 0;
}

std::uint32_t CloseHandleCall(void* handle) { return ::CloseHandle(handle) ? 0 : LastError(); }

// Splits a 64-bit position into the two halves that ReadFile and WriteFile take: 0x100000200 gives
// Offset 0x200 and OffsetHigh 1. The event stays null.
OVERLAPPED At(std::uint64_t offset)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

// Reads at an explicit offset, so callers need no separate seek. The handle must be a synchronous
// one: the OVERLAPPED is on this stack and must not be in use after the return.
std::uint32_t ReadAtCall(void* handle, void* buffer, std::uint32_t count, std::uint64_t offset, std::uint32_t* done)
{
    OVERLAPPED where = At(offset);
    DWORD moved = 0;
    if (!::ReadFile(handle, buffer, count, &moved, &where)) {
        *done = 0;
        const DWORD error = ::GetLastError();
        // A caller therefore sees the end of the file as success with *done 0, and must test the
        // count to stop a read loop.
        return error == ERROR_HANDLE_EOF ? 0 : LastError();  // reading at the end reads nothing
    }
    *done = moved;
    return 0;
}

std::uint32_t WriteAtCall(void* handle, const void* buffer, std::uint32_t count, std::uint64_t offset,
                          std::uint32_t* done)
{
    OVERLAPPED where = At(offset);
    DWORD moved = 0;
    // The count is passed on even when the write fails, so *done is set on both paths. Success and
    // count are separate answers.
    const BOOL ok = ::WriteFile(handle, buffer, count, &moved, &where);
    *done = moved;
    return ok ? 0 : LastError();
}

// The handle needs write access, otherwise FlushFileBuffers refuses it.
std::uint32_t FlushFileCall(void* handle) { return ::FlushFileBuffers(handle) ? 0 : LastError(); }

std::uint32_t HandleFactsCall(void* handle, HandleFacts* facts)
{
    *facts = HandleFacts{};
    const DWORD type = ::GetFileType(handle);
    // FILE_TYPE_UNKNOWN is both a valid answer and the failure value; only the error code tells
    // them apart.
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return LastError();
    // Pipes and consoles are not an error: they come back with all facts at their defaults.
    if (type != FILE_TYPE_DISK) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    // This succeeds for files and folders of a file system and fails for a raw disk or volume,
    // which makes it the test between the two kinds.
    if (::GetFileInformationByHandle(handle, &info)) {
        facts->diskFile = true;
        facts->directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        facts->volumeSerial = info.dwVolumeSerialNumber;
        // The index comes in two 32-bit halves. High 2 and low 5 give 0x200000005; widening before
        // the shift keeps the high half from being lost.
        facts->fileIndex = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        facts->size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        return 0;
    }
    // Not a file of a file system: a disk or a volume, which says which disk it is.
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (::DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                          nullptr)) {
        facts->storageDevice = true;
        facts->deviceType = number.DeviceType;
        facts->deviceNumber = number.DeviceNumber;
    }
    GET_LENGTH_INFORMATION length{};
    // This query needs read access on the handle. If it is refused, size stays 0 and the call
    // still succeeds, so 0 here can mean an unknown length.
    if (::DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr))
        facts->size = static_cast<std::uint64_t>(length.Length.QuadPart);
    return 0;
}

std::uint32_t StorageFactsCall(void* handle, StorageFacts* facts)
{
    *facts = StorageFacts{};
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    // The descriptor is followed by its strings in the same block, so the buffer is larger than
    // the structure, and aligned for reading it in place.
    alignas(8) BYTE buffer[1024] = {};
    DWORD returned = 0;
    if (!::DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer, sizeof buffer,
                           &returned, nullptr))
        return LastError();
    const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer);
    facts->removableMedia = descriptor->RemovableMedia != FALSE;
    facts->busType = static_cast<std::uint32_t>(descriptor->BusType);
    // Offsets count from the start of the buffer, and 0 means the device gave no such string. The
    // length is limited to the bytes returned: with 100 returned and offset 90, at most 10
    // characters are read even if no terminator follows.
    auto text = [&](DWORD offset) {
        if (offset == 0 || offset >= returned) return std::string();
        const char* start = reinterpret_cast<const char*>(buffer) + offset;
        return std::string(start, strnlen(start, returned - offset));
    };
    facts->vendor = text(descriptor->VendorIdOffset);
    facts->product = text(descriptor->ProductIdOffset);
    return 0;
}

std::uint32_t SystemDiskNumberCall(std::uint32_t* number)
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemWindowsDirectoryW(folder, MAX_PATH);
    // When the buffer is too small the function returns the size it needs, so a length of MAX_PATH
    // or more means no usable path. The second character must be a colon because the drive letter
    // is taken from the first.
    if (length < 2 || length >= MAX_PATH || folder[1] != L':') return ERROR_PATH_NOT_FOUND;
    // For C:\Windows this makes \\.\C: with no backslash at the end; with one, the name would mean
    // the root folder instead of the volume.
    const wchar_t volume[] = {L'\\', L'\\', L'.', L'\\', folder[0], L':', 0};
    // Access 0 is enough to ask for the device number and does not need the rights that reading
    // the volume would.
    const HANDLE h = ::CreateFileW(volume, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    STORAGE_DEVICE_NUMBER device{};
    DWORD returned = 0;
    const BOOL ok = ::DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &device, sizeof device, &returned,
                                      nullptr);
    // The error is taken before CloseHandle, which could change it.
    const std::uint32_t error = ok ? 0 : LastError();
    ::CloseHandle(h);
    if (ok) *number = device.DeviceNumber;
    return error;
}

std::uint32_t DeviceIoControlCall(void* handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                                  std::uint32_t outSize, std::uint32_t* returned)
{
    DWORD count = 0;
    // No OVERLAPPED is passed, so this waits until the request ends and suits synchronous handles.
    // The count is handed on after a failure too, as some codes, such as ERROR_MORE_DATA, come
    // with partial output.
    const BOOL ok = ::DeviceIoControl(handle, code, in, inSize, out, outSize, &count, nullptr);
    *returned = count;
    return ok ? 0 : LastError();
}

// Native() reinterprets the caller's record in place, so size and field positions must agree with
// the system's structure. A copy would not do, as the system writes to the record while the
// request runs.
static_assert(sizeof(Overlapped) == sizeof(OVERLAPPED));
static_assert(offsetof(Overlapped, offset) == offsetof(OVERLAPPED, Offset));
static_assert(offsetof(Overlapped, event) == offsetof(OVERLAPPED, hEvent));

OVERLAPPED* Native(Overlapped* request) { return reinterpret_cast<OVERLAPPED*>(request); }

std::uint32_t ReopenFileCall(void* handle, std::uint32_t access, std::uint32_t share, std::uint32_t flags,
                             void** reopened)
{
    const HANDLE h = ::ReOpenFile(handle, access, share, flags);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    *reopened = h;
    return 0;
}

std::uint32_t CreateEventCall(void** event)
{
    // Manual reset: GetOverlappedResult reads the request's end from the event without resetting it.
    const HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (h == nullptr) return LastError();
    *event = h;
    return 0;
}

// The event must already be in the request. The byte count is not passed on, even when the request
// ends at once; AwaitRequestCall supplies it. The in and out buffers must stay valid as long as
// the record.
std::uint32_t StartDeviceIoControlCall(void* handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                                       std::uint32_t outSize, Overlapped* request)
{
    DWORD count = 0;
    if (::DeviceIoControl(handle, code, in, inSize, out, outSize, &count, Native(request))) return 0;
    const DWORD error = ::GetLastError();
    return error == ERROR_IO_PENDING ? ERROR_IO_PENDING : LastError();
}

std::uint32_t AwaitRequestCall(void* handle, Overlapped* request, std::uint32_t milliseconds, std::uint32_t* returned)
{
    *returned = 0;
    const DWORD waited = ::WaitForSingleObject(request->event, milliseconds);
    if (waited == WAIT_FAILED) return LastError();
    // The request is still running after this answer and still owns its record and buffers.
    // Waiting 0 milliseconds makes this a poll.
    if (waited == WAIT_TIMEOUT) return ERROR_IO_INCOMPLETE;
    DWORD count = 0;
    // FALSE asks for no further wait, since the event has been signalled. A failure here is the
    // request's own result, such as ERROR_OPERATION_ABORTED after a cancellation.
    if (!::GetOverlappedResult(handle, Native(request), &count, FALSE)) return LastError();
    *returned = count;
    return 0;
}

std::uint32_t CancelRequestCall(void* handle, Overlapped* request)
{
    // CancelIoEx only asks for the end and does not wait for it. The record may be released only
    // once AwaitRequestCall reports that the request is over.
    return ::CancelIoEx(handle, Native(request)) ? 0 : LastError();
}

std::uint32_t FileAttributesCall(const char16_t* path, std::uint32_t* attributes)
{
    const DWORD value = ::GetFileAttributesW(Wide(path));
    if (value == INVALID_FILE_ATTRIBUTES) return LastError();
    *attributes = value;
    return 0;
}

std::uint32_t ListFolderCall(const char16_t* pattern, std::vector<std::u16string>* names, std::vector<bool>* folders)
{
    // Both lists are filled in step, so names[i] and folders[i] describe the same entry. Clearing
    // them first keeps results of an earlier call out.
    names->clear();
    folders->clear();
    WIN32_FIND_DATAW data{};
    const HANDLE find = ::FindFirstFileW(Wide(pattern), &data);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : LastError();  // nothing matches: an empty list
    }
    do {
        // Nothing is filtered: a pattern such as * also yields the entries . and .. where the
        // folder has them.
        names->push_back(reinterpret_cast<const char16_t*>(data.cFileName));
        folders->push_back((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (::FindNextFileW(find, &data));
    // Read before FindClose can change it. An error other than the normal end returns with the
    // entries found so far still in the lists.
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    return error == ERROR_NO_MORE_FILES ? 0 : static_cast<std::uint32_t>(error);
}

std::uint32_t CodePagesCall(std::uint32_t* ansi, std::uint32_t* oem)
{
    *ansi = ::GetACP();
    *oem = ::GetOEMCP();
    return 0;
}

std::uint32_t UiLanguageCall(std::uint16_t* language)
{
    *language = ::GetUserDefaultUILanguage();
    return 0;
}

std::uint32_t WideToMultiByteCall(std::uint32_t codePage, const char16_t* text, int units, char* out, int outSize,
                                  const char* defaultChar, bool* usedDefault, int* written)
{
    BOOL used = FALSE;
    // The last argument must be null for UTF-8, which rejects a request for the default-character
    // flag, so it is passed only when the caller wants the answer. An outSize of 0 writes nothing
    // and returns the size needed.
    const int n = ::WideCharToMultiByte(codePage, 0, Wide(text), units, out, outSize, defaultChar,
                                        usedDefault ? &used : nullptr);
    if (usedDefault) *usedDefault = used != FALSE;
    *written = n;
    return n == 0 ? LastError() : 0;
}

std::uint32_t MultiByteToWideCall(std::uint32_t codePage, bool strict, const char* text, int bytes, char16_t* out,
                                  int outSize, int* written)
{
    // With strict set, an invalid byte sequence fails the call; without it, the conversion goes on
    // past such bytes.
    const int n = ::MultiByteToWideChar(codePage, strict ? MB_ERR_INVALID_CHARS : 0, text, bytes, Wide(out), outSize);
    *written = n;
    return n == 0 ? LastError() : 0;
}

std::uint32_t ModulePathCall(std::u16string* path)
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return LastError();
        // The returned length leaves out the terminator, so a value below the buffer size proves
        // the path is whole. A cut path fills the buffer, which then grows from 260 to 520, 1040
        // and so on.
        if (n < buffer.size()) {
            path->assign(reinterpret_cast<const char16_t*>(buffer.data()), n);
            return 0;
        }
        buffer.resize(buffer.size() * 2);  // a long path (\\?\ prefixed) was cut
    }
}

std::uint32_t CommandLineCall(std::u16string* line)
{
    *line = reinterpret_cast<const char16_t*>(::GetCommandLineW());
    return 0;
}

std::uint32_t IsConsoleCall(int stream, bool* console)
{
    static const DWORD kStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    *console = false;
    if (stream < 0 || stream > 2) return ERROR_INVALID_PARAMETER;
    DWORD mode = 0;
    *console = ::GetConsoleMode(::GetStdHandle(kStreams[stream]), &mode) != FALSE;
    return 0;
}

std::uint32_t CreateProcessCall(const char16_t* application, char16_t* commandLine, const char16_t* directory,
                                void** process, std::uint32_t* processId)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, which is why that parameter is not const.
    // Handles are not inherited. The process handle goes to the caller, while the thread handle is
    // closed here because nobody receives it.
    if (!::CreateProcessW(application ? Wide(application) : nullptr, commandLine ? Wide(commandLine) : nullptr,
                          nullptr, nullptr, FALSE, 0, nullptr, directory ? Wide(directory) : nullptr, &startup, &info))
        return LastError();
    ::CloseHandle(info.hThread);
    *process = info.hProcess;
    *processId = info.dwProcessId;
    return 0;
}

std::uint32_t WaitProcessCall(void* process, std::uint32_t milliseconds, bool* ended)
{
    // Running out of time is a successful answer with *ended false; only a failed wait returns an
    // error.
    const DWORD result = ::WaitForSingleObject(process, milliseconds);
    if (result == WAIT_FAILED) return LastError();
    *ended = result == WAIT_OBJECT_0;
    return 0;
}

std::uint32_t ProcessExitCodeCall(void* process, std::uint32_t* code)
{
    DWORD value = 0;
    // A process still running reports STILL_ACTIVE (259) as its code, so wait for its end first to
    // get a real exit code.
    if (!::GetExitCodeProcess(process, &value)) return LastError();
    *code = value;
    return 0;
}

// No drive letter at all is an answer too (Wine's mount manager may not have made its links yet):
// only a zero with an error set is a failure.
std::uint32_t LogicalDrivesCall(std::uint32_t* mask)
{
    ::SetLastError(NO_ERROR);
    const DWORD drives = ::GetLogicalDrives();
    if (drives == 0 && ::GetLastError() != NO_ERROR) return static_cast<std::uint32_t>(::GetLastError());
    *mask = drives;
    return 0;
}

// A volume whose file system the system has mounted answers with its name; a raw or unreadable one
// does not (ERROR_UNRECOGNIZED_VOLUME, ERROR_NOT_READY), which is not a failure of the question.
std::uint32_t VolumeMountedCall(const char16_t* root, bool* mounted)
{
    DWORD serial = 0, longest = 0, flags = 0;
    wchar_t fileSystem[MAX_PATH + 1] = {};
    *mounted = ::GetVolumeInformationW(Wide(root), nullptr, 0, &serial, &longest, &flags, fileSystem,
                                       MAX_PATH + 1) != FALSE;
    return 0;
}

}  // namespace

const Win32CallTable& DefaultWin32Calls()
{
    // The entries are matched by position, so their order must follow MIRAVEL_WIN32_CALL_LIST.
    // Some share a signature, such as closeHandle and flushFile, and swapping those would still
    // compile.
    static const Win32CallTable real = {
        CreateFileCall,   CloseHandleCall,     ReadAtCall,          WriteAtCall,    FlushFileCall,
        HandleFactsCall,  StorageFactsCall,    SystemDiskNumberCall, DeviceIoControlCall,
        ReopenFileCall,   CreateEventCall,     StartDeviceIoControlCall, AwaitRequestCall, CancelRequestCall,
        FileAttributesCall,
        ListFolderCall,   CodePagesCall,       WideToMultiByteCall, MultiByteToWideCall, UiLanguageCall,
        ModulePathCall,   CommandLineCall,     IsConsoleCall,       CreateProcessCall,
        WaitProcessCall,  ProcessExitCodeCall, LogicalDrivesCall,   VolumeMountedCall,
    };
    return real;
}

Win32CallTable& Win32()
{
    // A changeable copy, so replacing an entry leaves the defaults intact. Access is not locked:
    // change entries only while no other thread calls through the table.
    static Win32CallTable calls = DefaultWin32Calls();
    return calls;
}

// Assigns into the same table, so references obtained from Win32() earlier stay valid and see the
// defaults again.
void ResetWin32Calls() { Win32() = DefaultWin32Calls(); }

}  // namespace platform::win32
