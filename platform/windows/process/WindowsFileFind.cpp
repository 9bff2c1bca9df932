// SPDX-License-Identifier: GPL-3.0-or-later
// CFileFind on Windows: the system's own enumeration (FindFirstFileW), which already matches names
// without regard to case and reports "." and "..".
#include "platform/FileFind.h"

#include "platform/Handles.h"
#include "../Win32Calls.h"

// Reads a whole folder listing at once and hands it out entry by entry. FindFile fills the list,
// then FindNextFile must run before the getters, as it makes the first entry current. m_nNext is
// one past the current entry, hence the getters' m_nNext - 1.
CFileFind::CFileFind() = default;
CFileFind::~CFileFind() = default;

BOOL CFileFind::FindFile(LPCWSTR pstrName, DWORD)
{
    Close();
    const std::u16string pattern = pstrName ? std::u16string(pstrName) : std::u16string(u"*.*");
    const std::size_t slash = pattern.find_last_of(u"\\/");
    // The slash is kept, so that GetFilePath can simply append the name. A pattern without one
    // leaves the folder empty.
    m_strFolder = slash == std::u16string::npos ? std::string() : platform::Utf16ToUtf8(pattern.substr(0, slash + 1));
    std::vector<std::u16string> names;
    std::vector<bool> folders;
    if (std::uint32_t error = platform::win32::Win32().listFolder(pattern.c_str(), &names, &folders)) {
        SetLastError(error);
        return FALSE;
    }
    for (std::size_t i = 0; i < names.size(); ++i) m_entries.push_back({platform::Utf16ToUtf8(names[i]), folders[i]});
    if (m_entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL CFileFind::FindNextFile()
{
    if (m_nNext >= m_entries.size()) return FALSE;
    m_bHaveCurrent = true;
    ++m_nNext;
    // Tells whether more entries follow, not whether this one is valid: with two entries the
    // second call returns FALSE, yet the second entry is current and still has to be handled.
    return m_nNext < m_entries.size() ? TRUE : FALSE;
}

void CFileFind::Close()
{
    m_strFolder.clear();
    m_entries.clear();
    m_nNext = 0;
    m_bHaveCurrent = false;
}

CString CFileFind::GetFilePath() const
{
    if (!m_bHaveCurrent) return CString();
    return CString::FromUtf8(m_strFolder + m_entries[m_nNext - 1].name);
}

CString CFileFind::GetFileName() const
{
    return m_bHaveCurrent ? CString::FromUtf8(m_entries[m_nNext - 1].name) : CString();
}

BOOL CFileFind::IsDirectory() const { return m_bHaveCurrent && m_entries[m_nNext - 1].directory ? TRUE : FALSE; }

BOOL CFileFind::IsDots() const
{
    if (!m_bHaveCurrent) return FALSE;
    const std::string& name = m_entries[m_nNext - 1].name;
    return name == "." || name == ".." ? TRUE : FALSE;
}
