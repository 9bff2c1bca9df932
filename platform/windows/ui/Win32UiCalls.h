// SPDX-License-Identifier: GPL-3.0-or-later
// The window-system calls of the Win32 dialog backend, as one table of standard-typed entries.
//
// Win32Backend.cpp sees the dialog layer's own Windows names (WinUser.h) and must never see
// <windows.h>; Win32UiCalls.cpp sees only <windows.h>. This table is the boundary: handles are the
// system's as void*, text is UTF-16 as char16_t, and every window message the system sends to a
// dialog comes back as one of the UiEvents below, tagged with the dialog layer's own handle.
// A test swaps entries (UiCalls() is writable) to make a call fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::win32 {

// One control of a dialog, in pixels of the dialog's client area.
struct ControlSpec {
    const char16_t* className;
    const char16_t* text;  // null for none
    int id;
    std::uint32_t style;
    std::uint32_t exStyle;
    int x;
    int y;
    int cx;
    int cy;
};

// What the system tells a dialog window. tag is what createDialog was given.
struct UiEvents {
    // WM_COMMAND: from a control (control is its handle) or from the dialog manager's keys (Enter,
    // Esc; control is null or the button's handle).
    void (*command)(void* tag, int id, int code, void* control);
    // WM_SYSCOMMAND items of ours and SC_CLOSE (Alt+F4, the close button); WM_CLOSE as SC_CLOSE.
    void (*sysCommand)(void* tag, std::uint32_t id);
    void (*timer)(void* tag, std::uintptr_t id);
    // The posted-message queue of the UI thread has work (after postWake).
    void (*wake)();
};

// Styles, message-box types and answers are the system's own numbers on both sides.
struct UiCallTable {
    // Registers the dialog window class, the wake window and the common controls; events are the
    // receivers of everything the windows hear.
    std::uint32_t (*start)(const UiEvents* events);
    // A dialog font by face and point size at the screen's resolution, and the dialog manager's base
    // units for it (average character width of the 52 letters, the font's height).
    std::uint32_t (*createFont)(const char16_t* face, int pointSize, void** font, int* baseX, int* baseY);
    void (*deleteFont)(void* font);
    // A top-level dialog window whose client area is width x height pixels, centred on owner (or the
    // work area), hidden until showDialog.
    std::uint32_t (*createDialog)(const char16_t* title, std::uint32_t style, std::uint32_t exStyle, int width,
                                  int height, void* owner, void* tag, void** window);
    std::uint32_t (*createControl)(void* dialog, const ControlSpec* spec, void* font, void** control);
    void (*destroyWindow)(void* window);
    // Shows a dialog, brings it to the front and gives the focus to control (if not null).
    void (*showDialog)(void* dialog, void* focus);
    void (*setDefaultButton)(void* dialog, int id);

    void (*setText)(void* window, const char16_t* text);
    void (*getText)(void* window, std::u16string* text);
    void (*enable)(void* window, bool enabled);
    void (*show)(void* window, bool visible);
    void (*setCheck)(void* button, bool checked);
    bool (*getCheck)(void* button);
    void (*setComboItems)(void* combo, const std::vector<std::u16string>* items, int selected);
    void (*setComboSelection)(void* combo, int selected);
    int (*getComboSelection)(void* combo);
    void (*setProgress)(void* bar, int lower, int upper, int pos);
    void (*setLimitText)(void* edit, unsigned limit);
    // The program's icon resource resourceId: as a window's big and small icon, or in an icon static.
    void (*setWindowIcon)(void* window, unsigned resourceId);
    void (*setStaticIcon)(void* control, unsigned resourceId);
    // The window menu: the system's own items, then ours (a separator when text is null).
    void (*resetSystemMenu)(void* window);
    void (*appendSystemMenu)(void* window, std::uint32_t id, const char16_t* text, bool grayed);

    std::uint32_t (*setTimer)(void* window, std::uintptr_t id, unsigned milliseconds);
    void (*killTimer)(void* window, std::uintptr_t id);
    std::uint32_t (*messageBox)(void* owner, const char16_t* text, const char16_t* caption, std::uint32_t type,
                                int* answer);
    // Waits for one message and dispatches it, with the dialog manager's keys for dialog. False when
    // the message was WM_QUIT (it is posted again for the loops outside).
    bool (*pumpOne)(void* dialog);
    // Makes the wake event come on the UI thread's loop; may be called from any thread.
    void (*postWake)();
    bool (*isIconic)(void* window);
    void (*minimize)(void* window);
};

UiCallTable& UiCalls();
const UiCallTable& DefaultUiCalls();

}  // namespace platform::win32
