// SPDX-License-Identifier: GPL-3.0-or-later
// Processes and the program's own file and command line on Windows, through the Win32 call table.
//
// Paths are Windows paths already: the conversions of Process.h only change the encoding (UTF-8
// outside, UTF-16 inside) and leave the separators as they are.
#include "platform/Process.h"

#include <memory>

#include "platform/CString.h"
#include "../Win32Calls.h"

namespace platform {
namespace {

// Starts processes, waits for them, reads their exit codes, and reports the program's own path and
// command line. CreateProcessW wraps the new process in one object that both returned handles
// share; waits and exit code queries work on that object, and its destructor closes the Win32
// handle. The call table returns errors as values, which the code here passes on through
// SetLastError.
class ProcessObject final : public WaitableObject {
public:
    explicit ProcessObject(void* process) : m_process(process) {}
    ~ProcessObject() override { win32::Win32().closeHandle(m_process); }
    ProcessObject(const ProcessObject&) = delete;
    ProcessObject& operator=(const ProcessObject&) = delete;

    DWORD Wait(DWORD milliseconds) override
    {
        bool ended = false;
        if (std::uint32_t error = win32::Win32().waitProcess(m_process, milliseconds, &ended)) {
            SetLastError(error);
            return WAIT_FAILED;
        }
        return ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }

    // Stores through code without a check; GetExitCodeProcess has already refused a null pointer.
    // On failure the caller's value is left alone.
    BOOL ExitCode(LPDWORD code)
    {
        std::uint32_t value = 0;
        if (std::uint32_t error = win32::Win32().processExitCode(m_process, &value)) {
            SetLastError(error);
            return FALSE;
        }
        *code = value;
        return TRUE;
    }

private:
    void* m_process;
};

}  // namespace

// args[0] is skipped because the executable's path takes its place. The path needs no more than
// plain quotes around it, as Windows file names cannot contain a quote.
std::u16string ComposeCommandLine(const std::string& executablePath, const std::vector<std::string>& args)
{
    std::u16string line = u"\"" + Utf8ToUtf16(executablePath) + u"\"";
    for (std::size_t i = 1; i < args.size(); ++i) line += u" " + QuoteArgument(Utf8ToUtf16(args[i]));
    return line;
}

std::string ToLinuxPath(std::u16string_view windowsPath) { return Utf16ToUtf8(windowsPath); }
std::u16string ToWindowsPath(std::string_view path) { return Utf8ToUtf16(path); }

}  // namespace platform

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*,
                    BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW, LPPROCESS_INFORMATION lpProcessInformation)
{
    // What the Linux build supports, so that both behave alike: no inherited handles, no flags, the
    // caller's environment.
    if (bInheritHandles || dwCreationFlags != 0 || lpEnvironment != nullptr || lpProcessInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    void* process = nullptr;
    std::uint32_t id = 0;
    if (std::uint32_t error =
            platform::win32::Win32().createProcess(lpApplicationName, lpCommandLine, lpCurrentDirectory, &process, &id)) {
        SetLastError(error);
        return FALSE;
    }
    auto object = std::make_shared<platform::ProcessObject>(process);
    // Both handles hold the same object, so the caller has to close both before the process handle
    // can be let go.
    lpProcessInformation->hProcess = platform::InsertHandle(object);
    lpProcessInformation->hThread = platform::InsertHandle(object);  // signalled when the process ends, as the main thread is
    lpProcessInformation->dwProcessId = id;
    lpProcessInformation->dwThreadId = 0;
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    auto object = platform::ReferenceHandleAs<platform::ProcessObject>(hProcess);
    if (!object || lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->ExitCode(lpExitCode);
}

DWORD GetModuleFileNameW(HINSTANCE__* hModule, LPWSTR lpFilename, DWORD nSize)
{
    if (hModule != nullptr || lpFilename == nullptr || nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string path;
    if (std::uint32_t error = platform::win32::Win32().modulePath(&path)) {
        SetLastError(error);
        return 0;
    }
    // Equality counts as too small, since the closing zero needs a place: a path of 10 characters
    // needs nSize 11. With nSize 10, 9 characters and the zero are stored and 10 is returned. A
    // complete path returns its length, which is less than nSize.
    if (path.size() >= nSize) {
        path.copy(lpFilename, nSize - 1);
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    path.copy(lpFilename, path.size());
    lpFilename[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

LPWSTR GetCommandLineW()
{
    // Fetched once, on the first call. Being static, the text outlives the call, and each caller
    // gets the same buffer, so a change made through the pointer is seen by later callers.
    static std::u16string line = [] {
        std::u16string value;
        platform::win32::Win32().commandLine(&value);
        return value;
    }();
    return line.data();
}
