// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 calls the Windows half makes, as one list that Win32Calls.h turns into a table.
//
// Each row: X(name, return type, (parameters)). Every entry returns the Win32 error code of its
// call (0 for success), so that a test can fail any of them with the error the system would give.
// Parameters use only standard types: the files that see Miravel's own Windows names (WinTypes.h)
// must never see <windows.h>, whose DWORD, WCHAR, GetLastError and CreateFileW differ from them.
// A handle is the system's handle as a void*.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::win32 {

// What a handle reaches, from GetFileType and GetFileInformationByHandle (a disk file) or
// IOCTL_STORAGE_GET_DEVICE_NUMBER (a disk or a volume on one).
struct HandleFacts {
    bool diskFile = false;          // a file of a file system (an image)
    bool directory = false;
    std::uint32_t volumeSerial = 0;  // disk file: which volume and which file on it
    std::uint64_t fileIndex = 0;
    std::uint64_t size = 0;
    bool storageDevice = false;     // a disk, or a volume of one: the device number is known
    std::uint32_t deviceType = 0;
    std::uint32_t deviceNumber = 0;
};

// The storage properties of a disk or volume (IOCTL_STORAGE_QUERY_PROPERTY, StorageDeviceProperty).
struct StorageFacts {
    bool removableMedia = false;
    std::uint32_t busType = 0;  // STORAGE_BUS_TYPE: 7 USB, 12 SD, 13 MMC
    std::string vendor;
    std::string product;
};

// OVERLAPPED, in standard types: what a request that the system may complete later needs. The
// system writes its state into the record until the request ends, so it must outlive the request.
struct Overlapped {
    std::uintptr_t internal = 0;
    std::uintptr_t internalHigh = 0;
    std::uint32_t offset = 0;
    std::uint32_t offsetHigh = 0;
    void* event = nullptr;  // a manual-reset event, signalled when the request ends
};

}  // namespace platform::win32

#define MIRAVEL_WIN32_CALL_LIST(X)                                                                        \
    /* files, devices and volumes */                                                                    \
    X(createFile, std::uint32_t,                                                                        \
      (const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,        \
       std::uint32_t flags, void** handle))                                                             \
    X(closeHandle, std::uint32_t, (void* handle))                                                       \
    X(readAt, std::uint32_t, (void* handle, void* buffer, std::uint32_t count, std::uint64_t offset,      \
                              std::uint32_t* done))                                                     \
    X(writeAt, std::uint32_t, (void* handle, const void* buffer, std::uint32_t count,                     \
                               std::uint64_t offset, std::uint32_t* done))                              \
    X(flushFile, std::uint32_t, (void* handle))                                                         \
    X(handleFacts, std::uint32_t, (void* handle, platform::win32::HandleFacts* facts))                   \
    X(storageFacts, std::uint32_t, (void* handle, platform::win32::StorageFacts* facts))                 \
    /* the disk that holds the running system's Windows folder (its storage device number) */        \
    X(systemDiskNumber, std::uint32_t, (std::uint32_t* number))                                         \
    X(deviceIoControl, std::uint32_t,                                                                   \
      (void* handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,                       \
       std::uint32_t outSize, std::uint32_t* returned))                                                 \
    /* requests that may end later: a second handle of the same file with other flags (ReOpenFile), */ \
    /* an event, a control request started on a FILE_FLAG_OVERLAPPED handle (0 when it ended at once, */ \
    /* ERROR_IO_PENDING while it runs), its end awaited for at most milliseconds (ERROR_IO_INCOMPLETE */ \
    /* when it still runs) and its cancellation (CancelIoEx) */                                        \
    X(reopenFile, std::uint32_t,                                                                        \
      (void* handle, std::uint32_t access, std::uint32_t share, std::uint32_t flags, void** reopened))    \
    X(createEvent, std::uint32_t, (void** event))                                                       \
    X(startDeviceIoControl, std::uint32_t,                                                              \
      (void* handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out, std::uint32_t outSize, \
       platform::win32::Overlapped* request))                                                           \
    X(awaitRequest, std::uint32_t,                                                                      \
      (void* handle, platform::win32::Overlapped* request, std::uint32_t milliseconds,                   \
       std::uint32_t* returned))                                                                        \
    X(cancelRequest, std::uint32_t, (void* handle, platform::win32::Overlapped* request))               \
    X(fileAttributes, std::uint32_t, (const char16_t* path, std::uint32_t* attributes))                 \
    X(listFolder, std::uint32_t, (const char16_t* pattern, std::vector<std::u16string>* names,            \
                                  std::vector<bool>* folders))                                          \
    /* code pages */                                                                                    \
    X(codePages, std::uint32_t, (std::uint32_t* ansi, std::uint32_t* oem))                               \
    X(wideToMultiByte, std::uint32_t,                                                                   \
      (std::uint32_t codePage, const char16_t* text, int units, char* out, int outSize,                   \
       const char* defaultChar, bool* usedDefault, int* written))                                       \
    X(multiByteToWide, std::uint32_t,                                                                   \
      (std::uint32_t codePage, bool strict, const char* text, int bytes, char16_t* out, int outSize,      \
       int* written))                                                                                   \
    /* the user's UI language (GetUserDefaultUILanguage) */                                            \
    X(uiLanguage, std::uint32_t, (std::uint16_t* language))                                             \
    /* the program and its processes */                                                                 \
    X(modulePath, std::uint32_t, (std::u16string* path))                                                \
    X(commandLine, std::uint32_t, (std::u16string* line))                                               \
    X(isConsole, std::uint32_t, (int stream, bool* console))                                            \
    X(createProcess, std::uint32_t,                                                                     \
      (const char16_t* application, char16_t* commandLine, const char16_t* directory, void** process,     \
       std::uint32_t* processId))                                                                       \
    X(waitProcess, std::uint32_t, (void* process, std::uint32_t milliseconds, bool* ended))              \
    X(processExitCode, std::uint32_t, (void* process, std::uint32_t* code))                              \
    /* the drive letters in use, bit 0 for A: (GetLogicalDrives) */                                    \
    X(logicalDrives, std::uint32_t, (std::uint32_t* mask))                                             \
    /* whether a volume has a file system mounted */                                                   \
    X(volumeMounted, std::uint32_t, (const char16_t* root, bool* mounted))
