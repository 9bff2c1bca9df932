// SPDX-License-Identifier: GPL-3.0-or-later
// The state of one window of the dialog layer, kept the same way whichever backend shows it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "IUiBackend.h"
#include "platform/CMenu.h"
#include "platform/CString.h"
#include "platform/DialogTemplate.h"
#include "platform/Messages.h"

class CWnd;

namespace platform {

struct ComboItem {
    CString text;
    DWORD_PTR data = 0;
};

struct WindowState final : IMessageTarget {
    HWND hwnd = nullptr;
    int id = 0;
    std::u16string className;  // empty for a dialog
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT dlu{};  // dialog units: the control's rectangle, or 0,0,cx,cy for a dialog
    UINT imageId = 0;
    const DialogTemplate* tmpl = nullptr;

    CString text;
    bool enabled = true;
    bool visible = false;
    bool iconic = false;  // minimized (kept current by the backend)
    int check = BST_UNCHECKED;
    std::vector<ComboItem> items;
    int curSel = -1;
    int rangeLower = 0;
    int rangeUpper = 100;
    int pos = 0;
    UINT limitText = 0;
    HICON iconBig = nullptr;
    HICON iconSmall = nullptr;
    std::unique_ptr<CMenu> systemMenu;

    WindowState* parent = nullptr;
    std::vector<std::unique_ptr<WindowState>> children;
    CWnd* cwnd = nullptr;              // the object bound to this window
    std::unique_ptr<CWnd> standIn;     // what GetDlgItem returns when no object is bound
    void* view = nullptr;              // the backend's widget

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    bool IsDialog() const { return parent == nullptr; }
    bool Is(const char16_t* cls) const;
    DWORD ButtonType() const { return style & BS_TYPEMASK; }
    WindowState* Child(int childId) const;
    WindowState* DefaultButton() const;
    CWnd* Object();  // bound object, else the stand-in
    void Changed(Aspect aspect);
    void AttachMenu(CMenu& menu) { menu.m_pOwner = this; }
    static WindowState* OwnerOf(const CMenu& menu) { return menu.m_pOwner; }
};

// UI-thread registry of live windows.
WindowState* FindWindowState(HWND hwnd);
void RegisterWindowState(WindowState& state);
void UnregisterWindowState(WindowState& state);

// Sends a message on the window's own thread (directly when already there).
LRESULT SendToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The standard system menu of a dialog window, attached to it.
std::unique_ptr<CMenu> DefaultSystemMenu(WindowState& owner);

// Converts dialog units to pixels with a template's base units (rounded as MulDiv rounds).
RECT DialogUnitsToPixels(const RECT& dlu, int baseX, int baseY);

}  // namespace platform

namespace platform {

// Disables the top-level window of owner while a modal box or dialog it owns is open, as the system
// does, and enables it again afterwards (if it still exists and was enabled before).
class ModalOwnerLock {
public:
    explicit ModalOwnerLock(HWND owner);
    ~ModalOwnerLock();
    ModalOwnerLock(const ModalOwnerLock&) = delete;
    ModalOwnerLock& operator=(const ModalOwnerLock&) = delete;

private:
    HWND m_owner = nullptr;
};

}  // namespace platform
