// SPDX-License-Identifier: GPL-3.0-or-later
// CWnd: window state access, timers, messages, message boxes and default message processing.
#include "platform/CWnd.h"

#include "WindowState.h"
#include "platform/CDataExchange.h"
#include "platform/CMenu.h"
#include "platform/CWinApp.h"
#include "platform/Handles.h"

using platform::Aspect;
using platform::WindowState;

namespace {
// Windows raises shorter timer periods to this minimum (USER_TIMER_MINIMUM).
constexpr UINT kTimerMinimum = 10;
}  // namespace

CWnd::CWnd() = default;

CWnd::~CWnd()
{
    WindowState* state = State();
    if (!state) return;
    if (state->IsDialog() && state->cwnd == this) {
        // The derived parts are gone already: the window goes without reaching their handlers.
        DestroyWindow();
    } else if (state->cwnd == this) {
        // A control's state is owned by its dialog, so only the link to this object is cut and the
        // control itself stays.
        state->cwnd = nullptr;
    }
    m_hWnd = nullptr;
}

// The state is looked up by handle on each call and not cached, so an object whose window has been
// unregistered gets null and no dangling pointer. Callers have to test the result.
WindowState* CWnd::State() const { return m_hWnd ? platform::FindWindowState(m_hWnd) : nullptr; }

CWnd* CWnd::FromHandle(HWND hwnd)
{
    WindowState* state = platform::FindWindowState(hwnd);
    return state ? state->Object() : nullptr;
}

// Fails for an unknown handle and also when this object already holds one, even the same one;
// Detach has to come first. An object that loses its window here has its handle cleared, so its
// destructor will find no state to touch.
BOOL CWnd::Attach(HWND hwnd)
{
    WindowState* state = platform::FindWindowState(hwnd);
    if (!state || m_hWnd) return FALSE;
    if (state->cwnd && state->cwnd != this) state->cwnd->m_hWnd = nullptr;  // rebinding takes the window over
    m_hWnd = hwnd;
    state->cwnd = this;
    return TRUE;
}

// The state's back pointer is cleared only if it still names this object, since another one may
// have taken the window over. The handle is returned even when no state is registered for it.
HWND CWnd::Detach()
{
    HWND hwnd = m_hWnd;
    if (WindowState* state = State(); state && state->cwnd == this) state->cwnd = nullptr;
    m_hWnd = nullptr;
    return hwnd;
}

// Attach takes the control away from the object GetDlgItem found and clears that object's m_hWnd.
// The handle is passed by value, so it survives this.
BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent)
{
    CWnd* item = pParent ? pParent->GetDlgItem(static_cast<int>(nID)) : nullptr;
    return item ? Attach(item->m_hWnd) : FALSE;
}

CWnd* CWnd::GetDlgItem(int nID) const
{
    WindowState* state = State();
    WindowState* child = state ? state->Child(nID) : nullptr;
    return child ? child->Object() : nullptr;
}

int CWnd::GetDlgCtrlID() const
{
    WindowState* state = State();
    return state ? state->id : 0;
}

CWnd* CWnd::GetParent() const
{
    WindowState* state = State();
    return state && state->parent ? state->parent->Object() : nullptr;
}

void CWnd::SetDlgItemText(int nID, LPCWSTR text)
{
    if (CWnd* item = GetDlgItem(nID)) item->SetWindowText(text);
}

int CWnd::GetDlgItemText(int nID, CString& text) const
{
    text.Empty();
    if (CWnd* item = GetDlgItem(nID)) item->GetWindowText(text);
    return text.GetLength();
}

void CWnd::SetWindowText(LPCWSTR text)
{
    WindowState* state = State();
    if (!state) return;
    CString value(text);
    // Equal text raises no Aspect::Text, which spares the backend a needless update.
    if (state->text == value) return;
    state->text = value;
    state->Changed(Aspect::Text);
}

void CWnd::GetWindowText(CString& text) const
{
    text.Empty();
    // The handle is copied because the lambda may run on another thread. It looks the state up
    // there by handle, since the window can be gone by then; in that case the text is simply empty
    // and no error is set.
    HWND hwnd = m_hWnd;
    platform::MessageQueue* queue = hwnd ? platform::QueueOfWindow(hwnd) : nullptr;
    if (!queue) return;
    // Off the window's thread this waits for that thread's loop to answer, as WM_GETTEXT does.
    CString answer;
    const bool answered = queue->Invoke([&] {
        if (WindowState* state = platform::FindWindowState(hwnd)) answer = state->text;
    });
    if (!answered) {
        // The window's thread has ended: there is no text to be had.
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return;
    }
    text = answer;
}

int CWnd::GetWindowText(LPWSTR buffer, int maxCount) const
{
    if (!buffer || maxCount <= 0) return 0;
    CString text;
    GetWindowText(text);
    // One place is kept for the terminating null. With maxCount 5, "Settings" gives min(8, 4) = 4:
    // "Sett" plus the null, and the returned 4 does not count the null.
    int count = std::min(text.GetLength(), maxCount - 1);
    for (int i = 0; i < count; ++i) buffer[i] = text[i];
    buffer[count] = 0;
    return count;
}

int CWnd::GetWindowTextLength() const
{
    CString text;
    GetWindowText(text);
    return text.GetLength();
}

// Returns TRUE if the window was disabled before the call, not whether the call succeeded; FALSE
// also stands for a missing window.
BOOL CWnd::EnableWindow(BOOL bEnable)
{
    WindowState* state = State();
    if (!state) return FALSE;
    BOOL wasDisabled = state->enabled ? FALSE : TRUE;
    bool enable = bEnable != FALSE;
    if (state->enabled != enable) {
        state->enabled = enable;
        state->Changed(Aspect::Enabled);
    }
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const
{
    WindowState* state = State();
    return state && state->enabled ? TRUE : FALSE;
}

BOOL CWnd::ShowWindow(int nCmdShow)
{
    WindowState* state = State();
    if (!state) return FALSE;
    BOOL wasVisible = state->visible ? TRUE : FALSE;
    // Every command other than SW_HIDE counts as showing; minimizing goes through WM_SYSCOMMAND
    // instead.
    bool show = nCmdShow != SW_HIDE;
    if (state->visible != show) {
        state->visible = show;
        state->Changed(Aspect::Visible);
    }
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const
{
    WindowState* state = State();
    return state && state->visible ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const
{
    WindowState* state = State();
    return state && platform::Backend().IsIconic(*state) ? TRUE : FALSE;
}

void CWnd::GetClientRect(LPRECT rect) const
{
    if (!rect) return;
    *rect = RECT{0, 0, 0, 0};
    WindowState* state = State();
    if (!state) return;
    // Base units belong to the dialog's font, so a control has to climb to its topmost parent
    // before its size can be converted.
    WindowState* dialog = state;
    while (dialog->parent) dialog = dialog->parent;
    int baseX = 0, baseY = 0;
    platform::Backend().BaseUnits(*dialog, &baseX, &baseY);
    // The rectangle is moved to the origin before conversion: a control spanning 10 to 60 units
    // across becomes 0 to 50, because client coordinates start at zero.
    RECT size{0, 0, state->dlu.right - state->dlu.left, state->dlu.bottom - state->dlu.top};
    *rect = platform::DialogUnitsToPixels(size, baseX, baseY);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer)
{
    WindowState* state = State();
    if (!state || lpfnTimer != nullptr) {
        // Timer procedures are not supported, only WM_TIMER messages. A missing window is the
        // other way to get here, and it takes precedence in the error code.
        SetLastError(state ? ERROR_NOT_SUPPORTED : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (nElapse < kTimerMinimum) nElapse = kTimerMinimum;
    return platform::Backend().SetTimer(*state, nIDEvent, nElapse) ? nIDEvent : 0;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent)
{
    WindowState* state = State();
    return state && platform::Backend().KillTimer(*state, nIDEvent) ? TRUE : FALSE;
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return PostMessageW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return platform::SendToWindow(m_hWnd, message, wParam, lParam);
}

int CWnd::MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption, UINT nType)
{
    return MessageBox(lpszText, lpszCaption, nType, nullptr);
}

// The caption is the one passed in, else the application's name, else a fixed word. The box then
// runs on the owner's thread through its queue, or directly when there is no owner window or no
// queue for it, and the caller waits for the answer.
int CWnd::MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption, UINT nType, LPCWSTR lpszSecondary)
{
    CString text(lpszText);
    const CString secondary = lpszSecondary ? CString(lpszSecondary) : CString();
    CString caption;
    if (lpszCaption) {
        caption = lpszCaption;
    } else if (CWinApp* app = AfxGetApp(); app && app->m_pszAppName) {
        caption = app->m_pszAppName;
    } else {
        caption = u"Error";  // the system's caption for a box that names none
    }
    HWND hwnd = m_hWnd;
    platform::MessageQueue* queue = hwnd ? platform::QueueOfWindow(hwnd) : nullptr;
    // Stays 0 unless show actually runs, so 0 tells the caller that no box was answered.
    int answer = 0;
    auto show = [&] {
        // Created inside the lambda, the lock is taken on the thread that shows the box and let go
        // as soon as the box has closed.
        platform::ModalOwnerLock lock(hwnd);
        answer = platform::Backend().MessageBox(platform::FindWindowState(hwnd), text, caption, nType, secondary);
    };
    // A box belongs to its owner's thread; called from elsewhere it is shown there.
    if (queue) queue->Invoke(show);
    else show();
    return answer;
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) const
{
    WindowState* state = State();
    if (!state || !state->systemMenu) return nullptr;
    if (bRevert) {
        // Back to the standard items; the call then returns no menu, as the real one does.
        state->systemMenu = platform::DefaultSystemMenu(*state);
        // The menu object has been replaced, so a CMenu pointer obtained before the revert must
        // not be used afterwards.
        state->Changed(Aspect::Menu);
        return nullptr;
    }
    // The menu stays owned by the window state; callers append to it but do not delete it.
    return state->systemMenu.get();
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    WindowState* state = State();
    if (!state) return nullptr;
    HICON& slot = bBigIcon ? state->iconBig : state->iconSmall;
    HICON previous = slot;
    slot = hIcon;
    state->Changed(Aspect::Icon);
    return previous;
}

HICON CWnd::GetIcon(BOOL bBigIcon) const
{
    WindowState* state = State();
    return state ? (bBigIcon ? state->iconBig : state->iconSmall) : nullptr;
}

// TRUE copies from the controls into the members, FALSE from the members into the controls.
// DoDataExchange of the derived class names the pairs; without a window nothing is exchanged.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate)
{
    if (!m_hWnd) return FALSE;
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::DestroyWindow()
{
    WindowState* state = State();
    if (!state) return FALSE;
    if (!state->IsDialog()) return FALSE;  // controls go with their dialog
    // Kept in a local because a WM_DESTROY handler can destroy the dialog and clear m_hWnd; the
    // state is then looked up again by this copy.
    HWND hwnd = m_hWnd;
    state->HandleMessage(WM_DESTROY, 0, 0);
    state = platform::FindWindowState(hwnd);  // a WM_DESTROY handler may have destroyed it already
    if (!state) return TRUE;
    auto& backend = platform::Backend();
    backend.KillTimers(*state);
    backend.DestroyView(*state);
    // Control objects may outlive the dialog as members of its class. Clearing their handles here,
    // before the states are freed, keeps their later calls and destructors from reaching a dead
    // window.
    for (auto& child : state->children) {
        if (child->cwnd) child->cwnd->m_hWnd = nullptr;
        platform::UnregisterWindowState(*child);
    }
    // Unregistered before the delete, so that no lookup by handle can return freed memory.
    // Deleting the dialog's state also frees its children, which it owns.
    platform::UnregisterWindowState(*state);
    m_hWnd = nullptr;
    delete state;
    return TRUE;
}

// These handlers pass the message on to default processing; an override that still wants that has
// to call the base version or Default itself.
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnPaint() { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnClose() { Default(); }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

// WM_COMMAND takes its own route through OnCommand and OnCmdMsg, where the control id and
// notification code select the handler. Other messages are matched in the message map. FALSE makes
// WindowProc fall back to DefWindowProc.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam)) return FALSE;
        *pResult = 0;
        return TRUE;
    }
    const platform::MessageMapEntry* entry = platform::FindMessageEntry(GetMessageMap(), message, 0, 0);
    if (!entry) return FALSE;
    *pResult = entry->thunk(this, wParam, lParam);
    return TRUE;
}

// The low word holds the command id and the high word the notification code. OnCmdMsg is
// overridden by CDialog, which offers unhandled commands to the application.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) { return OnCmdMsg(LOWORD(wParam), HIWORD(wParam)); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of a system command internally, so they are masked off:
        // 0xF062 still compares equal to SC_CLOSE, 0xF060.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            // Sent as WM_CLOSE and not destroyed directly, so that a derived class decides;
            // CDialog turns it into Cancel.
            return SendMessage(WM_CLOSE);
        case SC_MINIMIZE:
            if (WindowState* state = State()) platform::Backend().Iconify(*state);
            return 0;
        default:
            return 0;  // moving and sizing are the window manager's under GTK
        }
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    case WM_SETICON:
        return reinterpret_cast<LRESULT>(SetIcon(reinterpret_cast<HICON>(lParam), wParam == ICON_BIG));
    case WM_SETTEXT:
        SetWindowText(reinterpret_cast<LPCWSTR>(lParam));
        return TRUE;
    default:
        // WM_PAINT, WM_ICONERASEBKGND, WM_QUERYDRAGICON, WM_TIMER without a procedure, WM_DESTROY:
        // nothing to do by default.
        return 0;
    }
}

// Replays the message recorded in m_current with its own parameters, so a handler that changes its
// arguments does not affect the default processing.
LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

void AfxEnableControlContainer() {}
BOOL Enable3dControls() { return TRUE; }

int GetSystemMetrics(int nIndex)
{
    switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    default:
        return 0;
    }
}
