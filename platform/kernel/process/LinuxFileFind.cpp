// SPDX-License-Identifier: GPL-3.0-or-later
// CFileFind over opendir and fnmatch: entries of one folder whose names match the last path component.
#include "platform/FileFind.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/Process.h"
#include "platform/SystemCalls.h"

// Searches a folder by reading it whole at once: FindFile splits the path into folder and pattern,
// lists the folder and keeps the matching names in sorted order, with a note of which are
// directories. FindNextFile then steps through that list, and the getters answer for the entry
// last stepped onto, m_entries[m_nNext - 1]. FindNextFile must therefore be called once before the
// first entry can be read, and changes in the folder after FindFile do not show.
CFileFind::CFileFind() = default;
CFileFind::~CFileFind() { Close(); }

void CFileFind::Close()
{
    m_entries.clear();
    m_strFolder.clear();
    m_nNext = 0;
    m_bHaveCurrent = false;
}

BOOL CFileFind::FindFile(LPCWSTR pstrName, DWORD)
{
    Close();
    std::string path = platform::ToLinuxPath(pstrName && *pstrName ? pstrName : u"*.*");
    std::size_t slash = path.rfind('/');
    std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    // The folder keeps its trailing slash so that a name can be appended directly. A path that
    // ends in a slash leaves the pattern empty and is refused below.
    m_strFolder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // "*.*" matches every name on Windows, also those without a dot.
    if (pattern == "*.*") pattern = "*";

    const platform::SystemCalls& calls = platform::Sys();
    std::vector<std::string> names;
    if (!calls.listFolder(m_strFolder.empty() ? "." : m_strFolder.c_str(), &names)) {
        const int error = platform::SystemError();
        SetLastError(error == ELOOP                      ? ERROR_CANT_RESOLVE_FILENAME
                     : error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED  // a folder this user may not list
                                                         : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    for (const std::string& name : names) {
        // Without FNM_PERIOD a leading dot is nothing special, so * also takes hidden names and
        // the two dot entries.
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0)
            continue;
        struct stat info {};
        std::string full = m_strFolder + name;
        // An entry whose stat fails stays in the list as a non-directory, with ELOOP noted
        // separately.
        const bool reached = calls.stat(full.c_str(), &info) == 0;
        const bool loop = !reached && platform::SystemError() == ELOOP;
        m_entries.push_back({name, reached && S_ISDIR(info.st_mode), loop});
    }
    // Windows lists "." and ".." first and the rest in the folder's order; a sorted order is stable.
    std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    if (m_entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL CFileFind::FindNextFile()
{
    if (m_nNext >= m_entries.size()) {
        SetLastError(18 /* ERROR_NO_MORE_FILES */);
        return FALSE;
    }
    ++m_nNext;
    m_bHaveCurrent = true;
    // FALSE still leaves an entry to read: with two entries the second call returns FALSE while
    // the second entry is current.
    return m_nNext < m_entries.size();
}

CString CFileFind::GetFilePath() const
{
    if (!m_bHaveCurrent) return CString();
    return CString(platform::ToWindowsPath(m_strFolder + m_entries[m_nNext - 1].name));
}

CString CFileFind::GetFileName() const
{
    if (!m_bHaveCurrent) return CString();
    return CString::FromUtf8(m_entries[m_nNext - 1].name);
}

BOOL CFileFind::IsDirectory() const { return m_bHaveCurrent && m_entries[m_nNext - 1].directory; }

BOOL CFileFind::IsDots() const
{
    if (!m_bHaveCurrent) return FALSE;
    const std::string& name = m_entries[m_nNext - 1].name;
    return name == "." || name == "..";
}
