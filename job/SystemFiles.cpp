// SPDX-License-Identifier: GPL-3.0-or-later
// The FreeDOS system files: one rule for the check before a start disk is written and for the copy.
#include "job/SystemFiles.h"

#include "engine/MediaFormatter.h"
#include "engine/Runtime.h"
#include "job/AnsiText.h"
#include "job/HostFiles.h"
#include "platform/CodePage.h"
#include "platform/FileFind.h"
#include "platform/Process.h"
#include "res/resource.h"

const WCHAR* const kSystemFileNames[kSystemFileCount] = {u"KERNEL.SYS", u"SYS.COM", u"COMMAND.COM"};

namespace {

CString Number(std::uint64_t value)
{
    CString text;
    text.Format(u"%llu", static_cast<unsigned long long>(value));
    return text;
}

// The path's ANSI form, which the copy reads the file through: 0 when a character of it is not in
// the ANSI code page (the '?' in its place would name no file, or another one) or when it does not
// fit the copy's buffer (cut short it could name another file).
int CheckAnsiPath(const CString& path, const CString& folder, const WCHAR* name, CFailureReason* reason)
{
    BOOL usedDefault = FALSE;
    const int bytes = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, &usedDefault);
    if (bytes <= 0 || usedDefault) {
        *reason = MakeReason(IDS_REASON_FREEDOS_PATH_CODE_PAGE, folder, Number(GetACP()));
        return 0;
    }
    if (bytes > kSystemFilePathBytes) {
        *reason = MakeReason(IDS_REASON_FREEDOS_PATH_TOO_LONG, name, Number(kSystemFilePathBytes - 1));
        return 0;
    }
    return 1;
}

}  // namespace

CString FolderText(const CString& folder)
{
    return CString::FromUtf8(platform::ToLinuxPath(std::u16string(static_cast<LPCWSTR>(folder))));
}

int MatchFolderEntry(const CString& path, CString* found, bool* directory, bool* linkLoop)
{
    CFileFind finder;
    if (!finder.FindFile(path)) return 0;
    int matches = 0;
    BOOL more = TRUE;
    while (more) {
        more = finder.FindNextFile();
        if (finder.IsDots()) continue;
        if (++matches > 1) return 2;
        *found = finder.GetFilePath();
        *directory = finder.IsDirectory() != FALSE;
        if (linkLoop) *linkLoop = finder.IsLinkLoop() != FALSE;
    }
    return matches;
}

int ResolveSystemFiles(const CString& folder, SystemFileSet* files, CFailureReason* reason)
{
    // Sizes and reads below go through the formatter's own host-file calls, the ones its copy uses.
    InstallHostFileCalls();
    const CString shownFolder = FolderText(folder);
    for (int i = 0; i < kSystemFileCount; ++i) {
        const WCHAR* name = kSystemFileNames[i];
        SystemFile& file = files->files[i];
        file.strPath = folder + u"\\" + name;
        if (CheckAnsiPath(file.strPath, shownFolder, name, reason) != 1) return 0;

        CString entry;
        bool directory = false;
        bool loop = false;
        const int matches = MatchFolderEntry(file.strPath, &entry, &directory, &loop);
        if (matches == 0) {
            // A folder whose links lead back into themselves is there, but nothing in it can be had;
            // nor from one this user may not read.
            const DWORD error = GetLastError();
            *reason = error == ERROR_CANT_RESOLVE_FILENAME ? MakeReason(IDS_REASON_FREEDOS_FOLDER_LOOP, shownFolder)
                      : error == ERROR_ACCESS_DENIED       ? MakeReason(IDS_REASON_FREEDOS_FOLDER_UNREADABLE, shownFolder)
                                                           : MakeReason(IDS_REASON_FREEDOS_FILE_MISSING, name, shownFolder);
            return 0;
        }
        if (matches > 1) {
            *reason = MakeReason(IDS_REASON_FREEDOS_FILE_AMBIGUOUS, name, shownFolder);
            return 0;
        }
        if (loop) {
            *reason = MakeReason(IDS_REASON_FREEDOS_FILE_LOOP, name, shownFolder);
            return 0;
        }
        // What is found here is what the copy reads: it does not look at the folder again.
        char ansi[kSystemFilePathBytes];
        WideToAnsi(file.strPath, ansi, kSystemFilePathBytes);
        PinHostFile(ansi, platform::ToLinuxPath(std::u16string(static_cast<LPCWSTR>(entry))));
        std::uint64_t bytes = 0;
        if (directory || rt::Calls().pfnFileSize(ansi, &bytes) != 1) {
            *reason = MakeReason(IDS_REASON_FREEDOS_FILE_NOT_FILE, name, shownFolder);
            return 0;
        }
        // An empty KERNEL.SYS stops the boot at "FreeDOS err", an empty COMMAND.COM at "Bad or
        // missing Command Interpreter": neither makes a start disk. With an empty SYS.COM the disk
        // starts, but the program that makes other disks bootable is missing from it.
        if (bytes == 0) {
            const bool starts = CString(name) == CString(u"SYS.COM");
            *reason = MakeReason(starts ? IDS_REASON_FREEDOS_SYS_EMPTY : IDS_REASON_FREEDOS_FILE_EMPTY, name, shownFolder);
            return 0;
        }
        void* opened = rt::Calls().pfnOpenFile(ansi);
        if (!opened) {
            *reason = MakeReason(IDS_REASON_FREEDOS_FILE_UNREADABLE, name, shownFolder);
            return 0;
        }
        rt::Calls().pfnCloseFile(opened);
        file.qwBytes = bytes;
    }
    return 1;
}

int CheckSystemFilesFit(const SystemFileSet& files, std::uint32_t deviceSectors, CFailureReason* reason)
{
    std::uint32_t clusterBytes = 0;
    const std::uint64_t clusters = CMediaFormatter::Fat16DiskClusters(deviceSectors, &clusterBytes);
    // A card too small for any start disk is refused by the format itself, with its own reason.
    if (clusters == 0) return 1;
    std::uint64_t needed = 0;
    for (const SystemFile& file : files.files) needed += (file.qwBytes + clusterBytes - 1) / clusterBytes;
    if (needed <= clusters) return 1;
    // What the files take on the card, in whole clusters, against the room: the files' own bytes
    // can fit the room while their clusters do not, and then the two numbers would read the same.
    // Rounded up and down, the numbers show the shortfall even when it is a single cluster.
    const std::uint64_t taken = needed * clusterBytes;
    const std::uint64_t room = clusters * clusterBytes;
    *reason = MakeReason(IDS_REASON_FREEDOS_FILES_TOO_LARGE, Number((taken + 1023) / 1024), Number(room / 1024));
    return 0;
}
