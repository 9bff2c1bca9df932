// SPDX-License-Identifier: GPL-3.0-or-later
// CMenu: appending items to a window's system menu.
#include "platform/CMenu.h"

#include "WindowState.h"

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCWSTR lpszNewItem)
{
    if (nFlags & MF_SEPARATOR) {
        m_items.push_back(Item{nFlags, 0, CString()});
    } else {
        if (!lpszNewItem) return FALSE;
        m_items.push_back(Item{nFlags, nIDNewItem, CString(lpszNewItem)});
    }
    if (m_pOwner) m_pOwner->Changed(platform::Aspect::Menu);
    return TRUE;
}
