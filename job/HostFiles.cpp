// SPDX-License-Identifier: GPL-3.0-or-later
// Host-file calls of the engine over ANSI Windows-style paths, translated to Linux paths.
#include "job/HostFiles.h"

#include <string>

#include "engine/Runtime.h"
#include "job/SystemFiles.h"
#include "platform/CodePage.h"
#include "platform/Process.h"

namespace {

// The Linux form of an ANSI path, empty when the text is not valid in the ANSI code page (such a
// path names no file, and guessing one could open another).
std::string LinuxPathOf(const char* ansiPath)
{
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansiPath, -1, nullptr, 0);
    if (units <= 1) return {};
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansiPath, -1, wide.data(), units) != units) return {};
    wide.resize(static_cast<std::size_t>(units - 1));
    // File names on the design's platform match without regard to case: a FreeDOS folder that ships
    // kernel.sys serves a request for KERNEL.SYS. Where no one entry has the name (none, or several
    // that differ in case only) the path stays as asked, and names the file it names or none.
    CString found;
    bool directory = false;
    if (MatchFolderEntry(CString(wide.c_str()), &found, &directory) == 1)
        return platform::ToLinuxPath(std::u16string(static_cast<LPCWSTR>(found)));
    return platform::ToLinuxPath(wide);
}

int HostFileSize(const char* path, std::uint64_t* size)
{
    const std::string linuxPath = LinuxPathOf(path);
    return linuxPath.empty() ? 0 : rt::DefaultCalls().pfnFileSize(linuxPath.c_str(), size);
}

void* HostOpenFile(const char* path)
{
    const std::string linuxPath = LinuxPathOf(path);
    return linuxPath.empty() ? nullptr : rt::DefaultCalls().pfnOpenFile(linuxPath.c_str());
}

}  // namespace

void InstallHostFileCalls()
{
    rt::RuntimeCalls& calls = rt::Calls();
    if (calls.pfnFileSize == rt::DefaultCalls().pfnFileSize) calls.pfnFileSize = &HostFileSize;
    if (calls.pfnOpenFile == rt::DefaultCalls().pfnOpenFile) calls.pfnOpenFile = &HostOpenFile;
}
