// SPDX-License-Identifier: GPL-3.0-or-later
// Processes and the running program's own file and command line.
//
// Paths: the design works with Windows paths, whose separator is a backslash. On Linux a path handed
// out by these calls is the Linux path with every '/' turned into '\' ("/opt/miravel/PellorServer"
// becomes "\opt\miravel\PellorServer"), and every call that takes a path turns '\' back into '/'.
// So the folder of a path is still everything up to its last backslash. (A Linux name holding a
// backslash itself cannot be expressed this way; none of the program's own files does.)
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/Threads.h"
#include "platform/WinTypes.h"

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts a program. lpApplicationName (a path, see above) is the file run; when it is null the first
// word of the command line names it. The command line is split into the new program's argv by the
// rules of the Windows C runtime (quotes group words, backslashes escape only before a quote) and
// handed over exactly: when lpApplicationName is given, argv[0] is the command line's first word, as
// the Windows runtime of the child would see it, and an empty command line gives argv = {file}.
// lpCommandLine must be writable, as the real call requires; it is not changed.
// Handles are never inherited: the child gets only standard input, output and error. A null
// lpEnvironment and lpCurrentDirectory mean the caller's own. Creation flags are not supported (any
// bit set: ERROR_INVALID_PARAMETER). hProcess can be waited on (WaitForSingleObject) and gives the
// exit code (GetExitCodeProcess); hThread stands for the main thread and is signalled with it.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, SECURITY_ATTRIBUTES* lpProcessAttributes,
                    SECURITY_ATTRIBUTES* lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// STILL_ACTIVE while the process runs, then its exit status (128 + the signal number when a signal ended it).
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

// The running program's file ("\usr\bin\miravel" for /usr/bin/miravel), only the null module.
// Returns the number of units copied without the zero; when the buffer is too small the path is cut,
// zero-terminated, and the return is nSize with ERROR_INSUFFICIENT_BUFFER.
struct HINSTANCE__;
DWORD GetModuleFileNameW(HINSTANCE__* hModule, LPWSTR lpFilename, DWORD nSize);

// The command line as a Windows program sees it: the program's own file (as GetModuleFileNameW gives
// it) in double quotes, then the arguments, each quoted where it needs to be. The same pointer for
// the life of the process.
LPWSTR GetCommandLineW();

namespace platform {

// Windows C runtime splitting and quoting of command lines.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);
std::u16string QuoteArgument(std::u16string_view argument);
// What GetCommandLineW answers for a program file and its argv (argv[0] is replaced by the file).
std::u16string ComposeCommandLine(const std::string& executablePath, const std::vector<std::string>& args);

// '\' -> '/' and back; see the top of this file.
std::string ToLinuxPath(std::u16string_view windowsPath);
std::u16string ToWindowsPath(std::string_view linuxPath);

}  // namespace platform
