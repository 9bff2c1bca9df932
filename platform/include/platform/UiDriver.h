// SPDX-License-Identifier: GPL-3.0-or-later
// Driving the dialog layer from a test: the fake clock, message-box answers, modal loops and simulated
// user actions (a click, a choice in a list, typing, a key, a system-menu item).
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "platform/CString.h"
#include "platform/WinUser.h"

class CDialog;

namespace platform::driver {

// Every message box shown, in order, with the answer it got.
struct MessageBoxRecord {
    HWND owner;
    CString text;
    CString caption;
    UINT type;
    int answer;
    CString secondary;  // the smaller text below the main one; empty when the box has none
};

// Headless message boxes take the next queued answer; with none queued the handler decides; with no
// handler an OK box answers IDOK and an OK/Cancel box IDCANCEL (the answer that changes nothing).
// The handler runs while the box is "open": it may pump messages or advance the clock.
void QueueMessageBoxAnswer(int answer);
void SetMessageBoxHandler(std::function<int(const MessageBoxRecord&)> handler);
const std::vector<MessageBoxRecord>& MessageBoxes();
void ClearMessageBoxes();

// The headless clock, in milliseconds since the backend started. AdvanceTime moves it forward and
// delivers WM_TIMER for every timer that falls due, in time order (ties in the order the timers were
// set); messages already posted are dispatched before each WM_TIMER, as a real queue does.
void AdvanceTime(std::chrono::milliseconds duration);
std::chrono::milliseconds Now();
// Period of a running timer of hwnd, 0 when none runs with that id.
UINT TimerPeriod(HWND hwnd, UINT_PTR id);

// Dispatches posted messages (and calls sent from other threads) until none is left; returns how many.
int PumpMessages();
// Pumps, waiting in real time for messages from other threads, until done() is true or timeout
// passes; returns done().
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Headless DoModal calls the hook once the dialog is initialised; the hook acts like the user
// (and usually ends the dialog). After it returns, the loop pumps posted messages until the dialog
// ends or the modal timeout passes, which ends it with -1 so that a test never hangs.
void SetModalHook(std::function<void(CDialog&)> hook);
void SetModalTimeout(std::chrono::milliseconds timeout);

// Simulated user actions on a dialog's controls. Each raises what the real action raises (a click on
// an automatic check box toggles it, then BN_CLICKED; a choice in a list selects, then CBN_SELCHANGE
// and CBN_SELENDOK). They fail, changing nothing, on a missing, disabled or hidden control.
bool Click(HWND dialog, int id);
bool SelectItem(HWND dialog, int comboId, int index);
bool TypeText(HWND dialog, int editId, LPCWSTR text);
// VK_RETURN: the default button (nothing when it is disabled); VK_ESCAPE: IDCANCEL.
bool PressKey(HWND dialog, UINT vk);
// A system-menu item (WM_SYSCOMMAND with its id); false when the menu has no such item.
bool ChooseSystemMenuItem(HWND window, UINT_PTR id);
// The title bar's close button (WM_SYSCOMMAND SC_CLOSE).
bool CloseWindow(HWND window);

// GTK only: answers the innermost open message box as a click on its button would (IDOK or IDCANCEL);
// false when none is open.
bool AnswerOpenMessageBox(int answer);
// GTK only: the widget that shows a window (a GtkWindow for a dialog), null when none does.
void* NativeWidget(HWND hwnd);

// Forgets answers, records, hook, and timers of windows that are gone; the clock keeps its time.
void Reset();

}  // namespace platform::driver
