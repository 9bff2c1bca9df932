// SPDX-License-Identifier: GPL-3.0-or-later
// Host-file calls of the engine over ANSI Windows-style paths, translated to Linux paths.
#include "job/HostFiles.h"

#include <cctype>
#include <filesystem>
#include <string>

#include "engine/Runtime.h"
#include "platform/CodePage.h"
#include "platform/Process.h"

namespace {

bool SameLetters(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// File names on the design's platform match without regard to case: a FreeDOS folder that ships
// kernel.sys serves a request for KERNEL.SYS. An exact match wins; otherwise the first entry of the
// folder whose name differs only in case.
std::string WithNameAsOnDisk(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
    const fs::path wanted(path);
    for (fs::directory_iterator it(wanted.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (SameLetters(it->path().filename().string(), wanted.filename().string())) return it->path().string();
    return path;
}

// The Linux form of an ANSI path, empty when the text is not valid in the ANSI code page (such a
// path names no file, and guessing one could open another).
std::string LinuxPathOf(const char* ansiPath)
{
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansiPath, -1, nullptr, 0);
    if (units <= 1) return {};
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansiPath, -1, wide.data(), units) != units) return {};
    wide.resize(static_cast<std::size_t>(units - 1));
    return WithNameAsOnDisk(platform::ToLinuxPath(wide));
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
