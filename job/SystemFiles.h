// SPDX-License-Identifier: GPL-3.0-or-later
// The FreeDOS system files of a start disk: where they are, how large, and whether a copy can use them.
#pragma once

#include <cstdint>
#include "job/FailureReason.h"
#include "platform/CString.h"

// The files in the order they are copied; KERNEL.SYS first, where the boot sector looks for it.
inline constexpr int kSystemFileCount = 3;
extern const WCHAR* const kSystemFileNames[kSystemFileCount];

// The ANSI form of a path the copy hands to the formatter has at most this many bytes, its
// terminating zero included: a Windows path buffer.
inline constexpr int kSystemFilePathBytes = 260;

struct SystemFile {
    CString strPath;          // the folder, '\', the name as it goes onto the card (Windows form)
    std::uint64_t qwBytes = 0;
};

struct SystemFileSet {
    SystemFile files[kSystemFileCount];
};

// Finds the three files in folder (Windows form, no trailing separator). A file is usable when
// exactly one entry of the folder has its name without regard to case, and that entry is a regular
// file that is not empty and that this user may read, and when its path fits the copy's buffer in
// the ANSI code page. A folder or a file whose symbolic links lead back into themselves is said to
// be that, not missing. Returns 1 with the files, or 0 with the reason naming the first that is not
// usable. The copy reads the very entries found here (PinHostFile, job/HostFiles.h), so what this
// accepts is what the copy reads.
int ResolveSystemFiles(const CString& folder, SystemFileSet* files, CFailureReason* reason);

// The folder as a reason names it (the system's own form of the path).
CString FolderText(const CString& folder);

// Whether the files fit the start disk made on a card of deviceSectors; 0 with the reason when not.
int CheckSystemFilesFit(const SystemFileSet& files, std::uint32_t deviceSectors, CFailureReason* reason);

// The entries of the folder of path (Windows form) whose names are its last component without
// regard to case, as file names match on the design's platform: returns 0 when there is none, 1 with
// that entry's path in *found (Windows form) and whether it is a folder, 2 when there are more than
// one (the name is ambiguous on this file system). With 0 the last error says why: the folder
// cannot be reached (ERROR_CANT_RESOLVE_FILENAME for a loop of links) or holds no such entry. With
// 1, *linkLoop (when given) says whether the entry is a link that leads back into itself.
int MatchFolderEntry(const CString& path, CString* found, bool* directory, bool* linkLoop = nullptr);
