// SPDX-License-Identifier: GPL-3.0-or-later
// CreateProcessW over posix_spawn, process handles, and the program's own file and command line.
#include "platform/Process.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/CString.h"
#include "platform/Handles.h"
#include "platform/SystemCalls.h"

namespace platform {
namespace {

// Starts child processes behind Windows-style handles and answers for the program's own path and
// command line. CreateProcessW splits the command line into argv, spawns the child and wraps its
// pid in a ProcessObject, which the process handle and the main-thread handle share. Waiting and
// asking for the exit code both go through Poll, which collects the child's status once and
// remembers it. Paths change their slashes on the way in and out.
DWORD ExitCodeOf(int status)
{
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    // A child killed by signal 9 reports 137, the number a shell would give.
    if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
    return 1;
}

// A child process. The first waiter reaps it; a child whose last handle closes while it still runs is
// reaped by a helper thread, so that it never lingers as a zombie.
class ProcessObject final : public WaitableObject {
public:
    explicit ProcessObject(int pid) : m_pid(pid) {}

    // One last look without blocking: a nonzero answer means the child has just been collected or
    // is lost, and no thread is needed.
    ~ProcessObject() override
    {
        std::lock_guard guard(m_lock);
        if (m_ended) return;
        int status = 0;
        if (Sys().waitChild(m_pid, false, &status) != 0) return;
        // The thread outlives this object, so it takes copies of the function pointer and the pid
        // and never touches the members.
        auto wait = Sys().waitChild;
        std::thread([wait, pid = m_pid] {
            int ignored = 0;
            wait(pid, true, &ignored);
        }).detach();
    }

    DWORD Wait(DWORD milliseconds) override
    {
        // Children have no descriptor to sleep on here, so look at short intervals: a few
        // milliseconds of latency, no busy loop.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            // Looking before checking the deadline lets a wait of 0 milliseconds still notice a
            // child that has ended.
            if (Poll()) return WAIT_OBJECT_0;
            if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // STILL_ACTIVE is 259 in Windows, above the 255 that an exit status can reach, so a finished
    // child is not mistaken for a running one.
    DWORD ExitCode()
    {
        return Poll() ? m_exitCode : STILL_ACTIVE;
    }

private:
    bool Poll()
    {
        // Held across waitChild so that two waiting threads cannot both collect the child. Once
        // m_ended is set the pid is not asked about again, since the system may have given it to
        // another process.
        std::lock_guard guard(m_lock);
        if (m_ended) return true;
        int status = 0;
        int result = Sys().waitChild(m_pid, false, &status);
        if (result == 0) return false;
        m_ended = true;
        m_exitCode = result == m_pid ? ExitCodeOf(status) : 1;  // lost child: report a failure
        return true;
    }

    std::mutex m_lock;
    int m_pid;
    bool m_ended = false;
    DWORD m_exitCode = 0;
};

// The main thread of a child: signalled when the child ends.
class MainThreadObject final : public WaitableObject {
public:
    explicit MainThreadObject(std::shared_ptr<ProcessObject> process) : m_process(std::move(process)) {}
    DWORD Wait(DWORD milliseconds) override { return m_process->Wait(milliseconds); }

private:
    // Shared ownership: the thread handle can still be waited on after the process handle is
    // closed, and the child is handed to the helper thread only when the last owner goes.
    std::shared_ptr<ProcessObject> m_process;
};

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOEXEC: return 193;  // ERROR_BAD_EXE_FORMAT
    default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace

std::u16string ComposeCommandLine(const std::string& executablePath, const std::vector<std::string>& args)
{
    std::u16string text = u"\"" + ToWindowsPath(executablePath) + u"\"";
    // Starts at 1 because the quoted executable path stands in for args[0].
    for (std::size_t i = 1; i < args.size(); ++i) text += u" " + QuoteArgument(Utf8ToUtf16(args[i]));
    return text;
}

std::string ToLinuxPath(std::u16string_view windowsPath)
{
    std::string path = Utf16ToUtf8(windowsPath);
    // Replacing single bytes cannot damage a UTF-8 name, because the bytes of a multibyte
    // character are all above 0x7F.
    for (char& ch : path)
        if (ch == '\\') ch = '/';
    return path;
}

std::u16string ToWindowsPath(std::string_view linuxPath)
{
    std::u16string path = Utf8ToUtf16(linuxPath);
    for (char16_t& ch : path)
        if (ch == u'/') ch = u'\\';
    return path;
}

}  // namespace platform

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*,
                    BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation)
{
    // Creation flags and an environment block are refused, whereas the security attributes and the
    // inherit flag are ignored.
    if (!lpStartupInfo || !lpProcessInformation || dwCreationFlags != 0 || lpEnvironment ||
        (!lpApplicationName && !lpCommandLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::u16string> words = platform::SplitCommandLine(lpCommandLine ? lpCommandLine : u"");
    std::u16string file;
    if (lpApplicationName) {
        // A given application name decides which file runs; the command line then only supplies
        // argv, whose first word may differ from the file.
        file = lpApplicationName;
    } else if (!words.empty()) {
        file = words.front();
    }
    // Reached, for example, when the command line is blank or its first word is a pair of empty
    // quotes.
    if (file.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string path = platform::ToLinuxPath(file);
    std::vector<std::string> argv;
    for (const auto& word : words) argv.push_back(platform::Utf16ToUtf8(word));
    if (argv.empty()) argv.push_back(path);
    std::string directory = lpCurrentDirectory ? platform::ToLinuxPath(lpCurrentDirectory) : std::string();

    int pid = 0;
    int error = platform::Sys().spawn(path, argv, directory, &pid);
    if (error != 0) {
        SetLastError(platform::ErrorFromErrno(error));
        return FALSE;
    }
    // The objects are made only after the spawn has succeeded, so a failed start leaves no handle
    // behind. On success the caller has two handles to close.
    auto process = std::make_shared<platform::ProcessObject>(pid);
    lpProcessInformation->hProcess = platform::InsertHandle(process);
    lpProcessInformation->hThread = platform::InsertHandle(std::make_shared<platform::MainThreadObject>(process));
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);  // a Linux main thread's id is the pid
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    auto process = platform::ReferenceHandleAs<platform::ProcessObject>(hProcess);
    if (!process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = process->ExitCode();
    return TRUE;
}

DWORD GetModuleFileNameW(HINSTANCE__* hModule, LPWSTR lpFilename, DWORD nSize)
{
    if (hModule) {  // only the program itself is a module here
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::u16string path = platform::ToWindowsPath(platform::Sys().executablePath());
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Equality counts as too small because the terminator needs a place. A buffer of 5 receives 4
    // characters and a zero, and the result 5, equal to nSize, marks the cut.
    if (path.size() >= nSize) {
        path.copy(lpFilename, nSize - 1);
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    path.copy(lpFilename, path.size());
    lpFilename[path.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

LPWSTR GetCommandLineW()
{
    // Composed on the first call and kept until the program ends, so the pointer stays valid.
    // Later callers get the same writable buffer, including whatever an earlier one changed in it.
    static std::u16string line = platform::ComposeCommandLine(platform::Sys().executablePath(),
                                                              platform::Sys().commandLineArgs());
    return line.data();
}
