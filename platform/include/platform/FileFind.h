// SPDX-License-Identifier: GPL-3.0-or-later
// CFileFind: the class library's enumeration of the files that match a name with wildcards.
//
// The name is a path in the Windows form of Process.h ('\' separators); '*' and '?' may appear in its
// last component only, which is matched without regard to case, as the Windows file system does.
// The entries "." and ".." are reported for a pattern that matches them, as on Windows. A folder that
// cannot be listed because its symbolic links lead back into themselves fails with
// ERROR_CANT_RESOLVE_FILENAME, as Windows fails such a name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/WinTypes.h"

class CFileFind {
public:
    CFileFind();
    virtual ~CFileFind();
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Starts an enumeration ("*.*" in the current folder when pstrName is null); nonzero when at
    // least one entry matches. Call FindNextFile before reading the first entry.
    BOOL FindFile(LPCWSTR pstrName = nullptr, DWORD dwUnused = 0);
    // Moves to the next entry; zero when that entry is the last one (it can still be read).
    BOOL FindNextFile();
    void Close();

    CString GetFilePath() const;  // folder and name, '\' separated
    CString GetFileName() const;
    BOOL IsDirectory() const;
    BOOL IsDots() const;
    // The entry is a symbolic link that leads back into itself: it names neither a file nor a folder.
    BOOL IsLinkLoop() const { return m_bHaveCurrent && m_entries[m_nNext - 1].linkLoop ? TRUE : FALSE; }

private:
    struct Entry {
        std::string name;
        bool directory;
        bool linkLoop = false;
    };
    std::string m_strFolder;  // Linux form, with trailing '/'
    std::vector<Entry> m_entries;
    std::size_t m_nNext = 0;  // index of the entry the next FindNextFile moves to
    bool m_bHaveCurrent = false;
};
