// SPDX-License-Identifier: GPL-3.0-or-later
// Window registry, message delivery to the bound object, and unit conversion.
#include "WindowState.h"

#include <mutex>
#include <unordered_map>

#include "platform/CWnd.h"
#include "platform/Handles.h"
#include "platform/Locale.h"

namespace platform {

namespace {
struct StateRegistry {
    std::mutex lock;
    std::unordered_map<HWND, WindowState*> windows;
};
StateRegistry& States()
{
    static StateRegistry registry;
    return registry;
}

int MulDivRound(int value, int numerator, int denominator)
{
    long long product = static_cast<long long>(value) * numerator;
    long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}
}  // namespace

WindowState* FindWindowState(HWND hwnd)
{
    auto& reg = States();
    std::lock_guard guard(reg.lock);
    auto it = reg.windows.find(hwnd);
    return it == reg.windows.end() ? nullptr : it->second;
}

void RegisterWindowState(WindowState& state)
{
    state.hwnd = RegisterWindow(&state);
    auto& reg = States();
    std::lock_guard guard(reg.lock);
    reg.windows[state.hwnd] = &state;
}

void UnregisterWindowState(WindowState& state)
{
    UnregisterWindow(state.hwnd);
    auto& reg = States();
    std::lock_guard guard(reg.lock);
    reg.windows.erase(state.hwnd);
}

LRESULT WindowState::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* target = cwnd;
    if (!target) return 0;  // a control nobody bound: no default behaviour needed for messages
    CWnd::CurrentMessage saved = target->m_current;
    target->m_current = {message, wParam, lParam};
    LRESULT result = target->WindowProc(message, wParam, lParam);
    // The handler may have destroyed the window and with it the binding; the object itself lives on.
    target->m_current = saved;
    return result;
}

bool WindowState::Is(const char16_t* cls) const
{
    if (className.size() != std::char_traits<char16_t>::length(cls)) return false;
    for (std::size_t i = 0; i < className.size(); ++i) {
        char16_t a = className[i], b = cls[i];
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
        if (a != b) return false;
    }
    return true;
}

WindowState* WindowState::Child(int childId) const
{
    for (const auto& child : children)
        if (child->id == childId) return child.get();
    return nullptr;
}

WindowState* WindowState::DefaultButton() const
{
    for (const auto& child : children)
        if (child->Is(kButtonClass) && child->ButtonType() == BS_DEFPUSHBUTTON) return child.get();
    return Child(IDOK);
}

CWnd* WindowState::Object()
{
    if (cwnd) return cwnd;
    if (!standIn) {
        standIn = std::make_unique<CWnd>();
        standIn->m_hWnd = hwnd;  // not bound: messages keep going to the bound object, if one comes
    }
    return standIn.get();
}

void WindowState::Changed(Aspect aspect) { Backend().Sync(*this, aspect); }

LRESULT SendToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MessageQueue* queue = QueueOfWindow(hwnd);
    if (!queue) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LRESULT result = 0;
    if (!queue->Invoke([&] {
            if (WindowState* state = FindWindowState(hwnd)) result = state->HandleMessage(message, wParam, lParam);
        }))
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return result;
}

RECT DialogUnitsToPixels(const RECT& dlu, int baseX, int baseY)
{
    return RECT{MulDivRound(dlu.left, baseX, 4), MulDivRound(dlu.top, baseY, 8), MulDivRound(dlu.right, baseX, 4),
                MulDivRound(dlu.bottom, baseY, 8)};
}

}  // namespace platform

namespace platform {

ModalOwnerLock::ModalOwnerLock(HWND owner)
{
    WindowState* state = FindWindowState(owner);
    while (state && state->parent) state = state->parent;
    if (!state || !state->enabled) return;
    state->enabled = false;
    state->Changed(Aspect::Enabled);
    m_owner = state->hwnd;
}

ModalOwnerLock::~ModalOwnerLock()
{
    if (WindowState* state = FindWindowState(m_owner); state && !state->enabled) {
        state->enabled = true;
        state->Changed(Aspect::Enabled);
    }
}

}  // namespace platform

namespace platform {

std::unique_ptr<CMenu> DefaultSystemMenu(WindowState& owner)
{
    // The system menu of a dialog with a modal frame: it can be moved and closed, not sized.
    // Its items are the system's own and so in the system's language, as a Chinese system names them.
    const bool chinese = UiLanguageIsChinese();
    auto menu = std::make_unique<CMenu>();
    menu->AppendMenu(MF_STRING, SC_MOVE, chinese ? u"移动(&M)" : u"&Move");
    menu->AppendMenu(MF_STRING, SC_CLOSE, chinese ? u"关闭(&C)\tAlt+F4" : u"&Close\tAlt+F4");
    owner.AttachMenu(*menu);
    return menu;
}

}  // namespace platform
