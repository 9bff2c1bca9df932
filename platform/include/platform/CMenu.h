// SPDX-License-Identifier: GPL-3.0-or-later
// CMenu: a window's system menu, to which the program appends its own items.
#pragma once

#include <vector>

#include "platform/CString.h"
#include "platform/WinUser.h"

namespace platform {
struct WindowState;
}

class CMenu {
public:
    struct Item {
        UINT flags;
        UINT_PTR id;
        CString text;
    };

    // MF_SEPARATOR, or MF_STRING with a command id and text; choosing the item sends WM_SYSCOMMAND
    // with that id to the window. FALSE for a string item without text.
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCWSTR lpszNewItem = nullptr);
    UINT GetMenuItemCount() const { return static_cast<UINT>(m_items.size()); }
    const std::vector<Item>& Items() const { return m_items; }

private:
    friend struct platform::WindowState;
    std::vector<Item> m_items;
    platform::WindowState* m_pOwner = nullptr;
};
