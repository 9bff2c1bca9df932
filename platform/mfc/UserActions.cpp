// SPDX-License-Identifier: GPL-3.0-or-later
// User actions on controls, shared by the GTK signal handlers and the test driver.
#include "UserActions.h"

#include "platform/CMenu.h"
#include "platform/UiDriver.h"

namespace platform {

namespace {
// A control with no parent depends on its own flags alone.
bool Usable(const WindowState& control)
{
    if (!control.enabled || !control.visible) return false;
    // A dialog disabled under a modal box or dialog takes no input either.
    return !control.parent || control.parent->enabled;
}

// The message is sent, not posted, so the parent's handler has finished when this returns and may
// have destroyed the control by then. The id goes in the low word and the code in the high word:
// id 5 with code 0x300 gives 0x03000005.
void Notify(WindowState& control, WORD code)
{
    if (!control.parent) return;
    SendToWindow(control.parent->hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control.id), code),
                 reinterpret_cast<LPARAM>(control.hwnd));
}
}  // namespace

// True means the click was delivered; the handler's result is not reported.
bool UserClick(WindowState& control)
{
    if (!Usable(control) || !control.Is(kButtonClass)) return false;
    DWORD type = control.ButtonType();
    if (type == BS_GROUPBOX) return false;
    if (type == BS_AUTOCHECKBOX) {
        // Any state other than checked becomes checked. The toggle comes before the notification
        // so that a handler reading the box sees the new state.
        control.check = control.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        control.Changed(Aspect::Check);
    }
    Notify(control, BN_CLICKED);
    return true;
}

bool UserSelect(WindowState& combo, int index)
{
    if (!Usable(combo) || !combo.Is(kComboBoxClass)) return false;
    // The negative test must come first, since -1 cast to size_t would be a huge number.
    if (index < 0 || static_cast<std::size_t>(index) >= combo.items.size()) return false;
    // The handle is copied while the combo surely exists; after the first notification the
    // reference may dangle.
    HWND hwnd = combo.hwnd;
    // Choosing the current item again changes nothing and skips CBN_SELCHANGE, but CBN_SELENDOK is
    // still sent.
    if (combo.curSel != index) {
        combo.curSel = index;
        combo.Changed(Aspect::Selection);
        Notify(combo, CBN_SELCHANGE);
    }
    // The handler of the first notification may have destroyed the dialog.
    if (WindowState* still = FindWindowState(hwnd)) Notify(*still, CBN_SELENDOK);
    return true;
}

bool UserType(WindowState& edit, const CString& text)
{
    if (!Usable(edit) || !edit.Is(kEditClass)) return false;
    CString value = text;
    // A limit of 0 means no limit; with a limit of 3, "MYCARD" is cut to "MYC".
    if (edit.limitText > 0 && value.GetLength() > static_cast<int>(edit.limitText))
        value = value.Left(static_cast<int>(edit.limitText));
    if (!(edit.text == value)) {
        edit.text = value;
        edit.Changed(Aspect::Text);
    }
    // Sent even when the text came out the same, as when typing past the limit leaves the old
    // text.
    Notify(edit, EN_CHANGE);
    return true;
}

bool UserKey(WindowState& dialog, UINT vk)
{
    if (!dialog.IsDialog() || !dialog.enabled) return false;
    if (vk == VK_ESCAPE) {
        // Esc sends IDCANCEL even if the dialog has no such button or it is disabled; the button
        // only supplies the handle in lParam.
        WindowState* cancel = dialog.Child(IDCANCEL);
        SendToWindow(dialog.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(cancel ? cancel->hwnd : nullptr));
        return true;
    }
    if (vk == VK_RETURN) {
        WindowState* button = dialog.DefaultButton();
        // A disabled default button takes no Enter (the dialog manager only beeps).
        if (button && !button->enabled) return false;
        // With neither a default button nor an IDOK child, Enter still sends IDOK, with a null
        // handle.
        int id = button ? button->id : IDOK;
        SendToWindow(dialog.hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button ? button->hwnd : nullptr));
        return true;
    }
    return false;
}

bool UserSysCommand(WindowState& window, UINT_PTR id)
{
    if (!window.enabled) return false;
    // Closing needs no menu entry, so it works for a window without a system menu. Other ids must
    // belong to an item that is neither a separator nor greyed or disabled.
    if (id != SC_CLOSE) {
        if (!window.systemMenu) return false;
        bool found = false;
        for (const CMenu::Item& item : window.systemMenu->Items())
            if (!(item.flags & MF_SEPARATOR) && item.id == id && !(item.flags & (MF_GRAYED | MF_DISABLED))) found = true;
        if (!found) return false;
    }
    SendToWindow(window.hwnd, WM_SYSCOMMAND, id, 0);
    return true;
}

}  // namespace platform

namespace platform::driver {

namespace {
// An unknown dialog handle and an unknown control id both give null, which the driver functions
// report as false.
WindowState* ControlOf(HWND dialog, int id)
{
    WindowState* state = FindWindowState(dialog);
    return state ? state->Child(id) : nullptr;
}
}  // namespace

bool Click(HWND dialog, int id)
{
    WindowState* control = ControlOf(dialog, id);
    return control && UserClick(*control);
}

bool SelectItem(HWND dialog, int comboId, int index)
{
    WindowState* control = ControlOf(dialog, comboId);
    return control && UserSelect(*control, index);
}

bool TypeText(HWND dialog, int editId, LPCWSTR text)
{
    WindowState* control = ControlOf(dialog, editId);
    return control && UserType(*control, CString(text));
}

bool PressKey(HWND dialog, UINT vk)
{
    WindowState* state = FindWindowState(dialog);
    return state && UserKey(*state, vk);
}

bool ChooseSystemMenuItem(HWND window, UINT_PTR id)
{
    WindowState* state = FindWindowState(window);
    return state && UserSysCommand(*state, id);
}

// Takes the same path as choosing SC_CLOSE from the menu; true means the command was sent, not
// that the window closed.
bool CloseWindow(HWND window)
{
    WindowState* state = FindWindowState(window);
    return state && UserSysCommand(*state, SC_CLOSE);
}

}  // namespace platform::driver
