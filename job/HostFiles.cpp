// SPDX-License-Identifier: GPL-3.0-or-later
// Host-file calls of the engine over ANSI Windows-style paths, translated to Linux paths.
#include "job/HostFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <string>

#include "engine/Runtime.h"
#include "job/SystemFiles.h"
#include "platform/CodePage.h"
#include "platform/Process.h"
#include "platform/SystemCalls.h"

namespace {

thread_local std::map<std::string, std::string> t_pinned;
thread_local bool t_failed = false;

// The Linux form of an ANSI path, empty when the text is not valid in the ANSI code page (such a
// path names no file, and guessing one could open another).
std::string LinuxPathOf(const char* ansiPath)
{
    if (const auto pinned = t_pinned.find(ansiPath); pinned != t_pinned.end()) return pinned->second;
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
    struct stat st {};
    if (linuxPath.empty()) return 0;
    if (platform::Sys().stat(linuxPath.c_str(), &st) != 0) {
        t_failed = true;
        return 0;
    }
    if (!S_ISREG(st.st_mode)) return 0;
    *size = static_cast<std::uint64_t>(st.st_size);
    return 1;
}

// An open host file: its descriptor and how far it has been read.
struct HostFile {
    int fd;
    off_t offset;
};

void* HostOpenFile(const char* path)
{
    const std::string linuxPath = LinuxPathOf(path);
    if (linuxPath.empty()) return nullptr;
    const int fd = platform::Sys().open(linuxPath.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        t_failed = true;
        return nullptr;
    }
    return new HostFile{fd, 0};
}

std::size_t HostReadFile(void* opened, void* buffer, std::size_t bytes)
{
    auto* const file = static_cast<HostFile*>(opened);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = platform::Sys().pread(file->fd, static_cast<char*>(buffer) + done, bytes - done,
                                                file->offset + static_cast<off_t>(done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Nothing of a read that failed is handed on: the formatter takes a short read for the end
            // of the file and would fill the rest of it with zeroes.
            t_failed = true;
            return 0;
        }
        break;
    }
    file->offset += static_cast<off_t>(done);
    return done;
}

void HostCloseFile(void* opened)
{
    auto* const file = static_cast<HostFile*>(opened);
    // Only read from: a failed close loses nothing, and the descriptor is gone all the same.
    platform::Sys().close(file->fd);
    delete file;
}

}  // namespace

void InstallHostFileCalls()
{
    rt::RuntimeCalls& calls = rt::Calls();
    const rt::RuntimeCalls& defaults = rt::DefaultCalls();
    if (calls.pfnFileSize == defaults.pfnFileSize) calls.pfnFileSize = &HostFileSize;
    // The three go together: the read and the close take what the open returned.
    if (calls.pfnOpenFile == defaults.pfnOpenFile && calls.pfnReadFile == defaults.pfnReadFile &&
        calls.pfnCloseFile == defaults.pfnCloseFile) {
        calls.pfnOpenFile = &HostOpenFile;
        calls.pfnReadFile = &HostReadFile;
        calls.pfnCloseFile = &HostCloseFile;
    }
}

void PinHostFile(const char* ansiPath, const std::string& linuxPath) { t_pinned[ansiPath] = linuxPath; }

bool HostFileFailed() { return t_failed; }

void ClearHostFileFailure() { t_failed = false; }
