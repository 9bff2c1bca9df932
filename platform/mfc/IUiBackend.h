// SPDX-License-Identifier: GPL-3.0-or-later
// The table of window-system calls the dialog layer makes, one implementation per backend.
#pragma once

#include <functional>

#include "platform/CString.h"
#include "platform/DialogTemplate.h"
#include "platform/WinUser.h"

class CDialog;

namespace platform {

struct WindowState;

// What changed in a window's state, so that a backend with real widgets can follow.
enum class Aspect { Text, Enabled, Visible, Check, Items, Selection, Progress, Icon, Menu };

class IUiBackend {
public:
    virtual ~IUiBackend() = default;

    virtual bool Start(int* argc, char*** argv) = 0;
    // Widgets for a dialog and its controls, built after the state tree and before OnInitDialog.
    virtual void CreateView(WindowState& dialog, WindowState* owner) = 0;
    virtual void ShowView(WindowState& dialog) = 0;
    virtual void DestroyView(WindowState& dialog) = 0;
    virtual void Sync(WindowState& window, Aspect aspect) = 0;

    // secondary: a smaller text below the main one (GTK's secondary text); empty for none.
    virtual int MessageBox(WindowState* owner, const CString& text, const CString& caption, UINT type,
                           const CString& secondary) = 0;

    // A timer with the same id on the same window is replaced.
    virtual bool SetTimer(WindowState& window, UINT_PTR id, UINT elapse) = 0;
    virtual bool KillTimer(WindowState& window, UINT_PTR id) = 0;
    virtual void KillTimers(WindowState& window) = 0;

    // Runs the loop of a modal dialog until ended() is true.
    virtual void RunModal(CDialog& dialog, WindowState& state, const std::function<bool()>& ended) = 0;

    virtual bool IsIconic(const WindowState& window) = 0;
    virtual void Iconify(WindowState& window) = 0;
    // Average character width and height of a dialog's font, in pixels.
    virtual void BaseUnits(const WindowState& dialog, int* baseX, int* baseY) = 0;
};

IUiBackend& Backend();
IUiBackend& HeadlessBackend();
// The window backend a program installed (UseGtkBackend), or null.
void SetWindowBackend(IUiBackend* backend);

}  // namespace platform
