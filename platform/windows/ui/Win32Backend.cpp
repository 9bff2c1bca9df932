// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 backend of the dialog layer: each dialog a window of the system's dialog manager laid out
// from its template's dialog units in the template's font, its controls the system's own (BUTTON,
// COMBOBOX, EDIT, STATIC, msctls_progress32), MessageBoxW for the boxes, the system's timers as
// WM_TIMER, and the posted-message queue drained from the thread's message loop. The system calls are
// behind the table of Win32UiCalls.h; this file sees only the dialog layer's names.
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "UserActions.h"
#include "WindowState.h"
#include "Win32UiCalls.h"
#include "platform/CDialog.h"
#include "platform/UiBackend.h"

namespace platform {

namespace {

using win32::UiCalls;

struct DialogView {
    void* window = nullptr;
    void* font = nullptr;
    void* owner = nullptr;  // the owner's window, for a dialog opened over another
    int baseX = 6;
    int baseY = 13;
};

int g_syncing = 0;  // set while the layer writes controls, so that their notifications are not taken as the user's
std::set<std::pair<HWND, UINT_PTR>> g_timers;

struct SyncGuard {
    SyncGuard() { ++g_syncing; }
    ~SyncGuard() { --g_syncing; }
};

DialogView* ViewOf(const WindowState& dialog) { return static_cast<DialogView*>(dialog.view); }

WindowState* TopOf(WindowState* state)
{
    while (state && state->parent) state = state->parent;
    return state;
}

// The template font "MS Sans Serif" is a bitmap face without most scripts; the dialog manager's
// logical face stands in for it, which the system maps to the UI language's own dialog font.
std::u16string FaceFor(const char16_t* templateFont)
{
    std::u16string name = templateFont ? templateFont : u"";
    if (name.empty() || name == u"MS Sans Serif" || name == u"MS Shell Dlg 2") return u"MS Shell Dlg";
    return name;
}

const char16_t* Text(const CString& text) { return text; }

const IconResource* IconOf(HICON icon) { return reinterpret_cast<const IconResource*>(icon); }

WindowState* ControlOf(WindowState& dialog, void* native)
{
    if (!native) return nullptr;
    for (auto& child : dialog.children)
        if (child->view == native) return child.get();
    return nullptr;
}

void OnCommand(void* tag, int id, int code, void* native)
{
    if (g_syncing) return;
    WindowState* dialog = FindWindowState(static_cast<HWND>(tag));
    if (!dialog) return;
    WindowState* control = ControlOf(*dialog, native);
    if (!control) {
        // Enter or Esc through the dialog manager, without a button behind it.
        if (id == IDOK) UserKey(*dialog, VK_RETURN);
        else if (id == IDCANCEL) UserKey(*dialog, VK_ESCAPE);
        return;
    }
    if (control->Is(kButtonClass) && code == BN_CLICKED) {
        if (control->id == IDCANCEL) {
            // Esc comes as a click on Cancel, even on a disabled one: the dialog decides, as with Esc.
            UserKey(*dialog, VK_ESCAPE);
        } else if (control->ButtonType() == BS_AUTOCHECKBOX) {
            // The system has toggled the box already; the state follows it, then the dialog hears of it.
            control->check = UiCalls().getCheck(native) ? BST_CHECKED : BST_UNCHECKED;
            SendToWindow(dialog->hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control->id), BN_CLICKED),
                         reinterpret_cast<LPARAM>(control->hwnd));
        } else {
            UserClick(*control);
        }
    } else if (control->Is(kComboBoxClass) && code == CBN_SELCHANGE) {
        const int index = UiCalls().getComboSelection(native);
        // A choice the layer refuses (a disabled list) puts the list back as the layer has it.
        if (!UserSelect(*control, index))
            if (WindowState* still = FindWindowState(control->hwnd)) still->Changed(Aspect::Selection);
    } else if (control->Is(kEditClass) && code == EN_CHANGE) {
        std::u16string text;
        UiCalls().getText(native, &text);
        UserType(*control, CString(text.c_str()));
    }
}

void OnSysCommand(void* tag, std::uint32_t id)
{
    if (WindowState* dialog = FindWindowState(static_cast<HWND>(tag))) UserSysCommand(*dialog, id);
}

void OnTimer(void* tag, std::uintptr_t id)
{
    auto hwnd = static_cast<HWND>(tag);
    if (FindWindowState(hwnd) && g_timers.count({hwnd, id})) SendToWindow(hwnd, WM_TIMER, id, 0);
}

void OnWake() { MessageQueue::ForCurrentThread().DispatchPending(); }

const win32::UiEvents kEvents = {OnCommand, OnSysCommand, OnTimer, OnWake};

class Win32Ui final : public IUiBackend {
public:
    bool Start(int*, char***) override
    {
        if (m_started) return true;
        if (std::uint32_t error = UiCalls().start(&kEvents)) {
            std::fprintf(stderr, "miravel: cannot set up the windows (error %u)\n", static_cast<unsigned>(error));
            return false;
        }
        MessageQueue& queue = MessageQueue::ForCurrentThread();
        queue.SetWakeCallback([] { UiCalls().postWake(); });
        if (queue.HasPending()) UiCalls().postWake();
        m_started = true;
        return true;
    }

    void CreateView(WindowState& dialog, WindowState* owner) override
    {
        if (!m_started && !Start(nullptr, nullptr)) return;
        auto view = std::make_unique<DialogView>();
        const std::u16string face = FaceFor(dialog.tmpl ? dialog.tmpl->fontName : nullptr);
        const int points = dialog.tmpl && dialog.tmpl->pointSize ? dialog.tmpl->pointSize : 8;
        if (UiCalls().createFont(face.c_str(), points, &view->font, &view->baseX, &view->baseY) != 0) {
            // The controls keep the system font; the layout keeps the template font's usual units.
            view->font = nullptr;
            view->baseX = 6;
            view->baseY = 13;
        }
        WindowState* top = TopOf(owner);
        view->owner = top && top->view ? ViewOf(*top)->window : nullptr;
        const RECT size = DialogUnitsToPixels(dialog.dlu, view->baseX, view->baseY);
        SyncGuard guard;
        if (std::uint32_t error = UiCalls().createDialog(Text(dialog.text), dialog.style, dialog.exStyle,
                                                         size.right, size.bottom, view->owner, dialog.hwnd, &view->window)) {
            std::fprintf(stderr, "miravel: cannot create the window of dialog %u (error %u)\n",
                         dialog.tmpl ? dialog.tmpl->id : 0u, static_cast<unsigned>(error));
            UiCalls().deleteFont(view->font);
            return;
        }
        dialog.view = view.release();
        DialogView& made = *ViewOf(dialog);
        for (auto& child : dialog.children) CreateControl(made, *child);
        if (WindowState* button = dialog.DefaultButton()) UiCalls().setDefaultButton(made.window, button->id);

        for (Aspect a : {Aspect::Text, Aspect::Enabled, Aspect::Menu, Aspect::Icon}) Sync(dialog, a);
        for (auto& child : dialog.children)
            for (Aspect a : {Aspect::Text, Aspect::Enabled, Aspect::Check, Aspect::Items, Aspect::Progress})
                Sync(*child, a);
    }

    void ShowView(WindowState& dialog) override
    {
        DialogView* view = ViewOf(dialog);
        if (!view) return;
        // As after an OnInitDialog that returns TRUE, the first tab stop has the focus.
        void* focus = nullptr;
        for (auto& child : dialog.children) {
            if (child->view && child->visible && child->enabled && (child->style & WS_TABSTOP)) {
                focus = child->view;
                break;
            }
        }
        UiCalls().showDialog(view->window, focus);
    }

    void DestroyView(WindowState& dialog) override
    {
        DialogView* view = ViewOf(dialog);
        if (!view) return;
        SyncGuard guard;
        for (auto& child : dialog.children) child->view = nullptr;
        dialog.view = nullptr;
        // The owner is enabled before its modal dialog goes, as the dialog manager's EndDialog does, so
        // that the system gives the activation back to it and not to another program's window.
        if (view->owner) UiCalls().enable(view->owner, true);
        UiCalls().destroyWindow(view->window);
        UiCalls().deleteFont(view->font);
        delete view;
    }

    void Sync(WindowState& state, Aspect aspect) override
    {
        if (!state.view) return;
        SyncGuard guard;
        if (state.IsDialog()) {
            SyncDialog(state, aspect);
            return;
        }
        void* native = state.view;
        auto& calls = UiCalls();
        switch (aspect) {
        case Aspect::Text:
            if (state.Is(kEditClass)) {
                std::u16string shown;
                calls.getText(native, &shown);
                // Rewriting an unchanged field would move the caret under the user's hands.
                if (shown != Text(state.text)) calls.setText(native, Text(state.text));
                calls.setLimitText(native, state.limitText);
            } else if (!state.Is(kComboBoxClass) && !state.Is(kProgressClass)) {
                if (!(state.Is(kStaticClass) && (state.style & 0x1F) == SS_ICON)) calls.setText(native, Text(state.text));
            }
            break;
        case Aspect::Enabled:
            calls.enable(native, state.enabled);
            break;
        case Aspect::Visible:
            calls.show(native, state.visible);
            break;
        case Aspect::Check:
            if (state.Is(kButtonClass)) calls.setCheck(native, state.check == BST_CHECKED);
            break;
        case Aspect::Items:
            if (state.Is(kComboBoxClass)) {
                std::vector<std::u16string> texts;
                texts.reserve(state.items.size());
                for (const ComboItem& item : state.items) texts.emplace_back(Text(item.text));
                calls.setComboItems(native, &texts, state.curSel);
            }
            break;
        case Aspect::Selection:
            if (state.Is(kComboBoxClass)) calls.setComboSelection(native, state.curSel);
            break;
        case Aspect::Progress:
            if (state.Is(kProgressClass)) calls.setProgress(native, state.rangeLower, state.rangeUpper, state.pos);
            break;
        case Aspect::Icon:
        case Aspect::Menu:
            break;
        }
    }

    int MessageBox(WindowState* owner, const CString& text, const CString& caption, UINT type,
                   const CString& secondary) override
    {
        if (!m_started && !Start(nullptr, nullptr)) return 0;
        WindowState* top = TopOf(owner);
        // A box raised before its owner is on screen (during OnInitDialog) stands on its own.
        void* ownerWindow = top && top->visible && top->view ? ViewOf(*top)->window : nullptr;
        // The system's box disables its owner and enables it again before it goes, which gives the
        // activation back to the owner; the layer has disabled it already, so it is enabled here for
        // the box to do that itself. The layer's own state stays disabled while the box is open.
        if (ownerWindow) UiCalls().enable(ownerWindow, true);
        CString body = text;
        if (!secondary.IsEmpty()) {
            body += u"\n\n";
            body += secondary;
        }
        int answer = 0;
        if (std::uint32_t error = UiCalls().messageBox(ownerWindow, Text(body), Text(caption), type, &answer)) {
            std::fprintf(stderr, "miravel: cannot show a message box (error %u)\n", static_cast<unsigned>(error));
            return 0;
        }
        return answer;
    }

    bool SetTimer(WindowState& window, UINT_PTR id, UINT elapse) override
    {
        DialogView* view = window.IsDialog() ? ViewOf(window) : nullptr;
        if (!view) return false;
        // The system replaces a timer of the same window and id itself.
        if (UiCalls().setTimer(view->window, id, elapse) != 0) {
            g_timers.erase({window.hwnd, id});
            return false;
        }
        g_timers.insert({window.hwnd, id});
        return true;
    }

    bool KillTimer(WindowState& window, UINT_PTR id) override
    {
        if (!g_timers.erase({window.hwnd, id})) return false;
        if (DialogView* view = ViewOf(window)) UiCalls().killTimer(view->window, id);
        return true;
    }

    void KillTimers(WindowState& window) override
    {
        for (auto it = g_timers.begin(); it != g_timers.end();) {
            if (it->first == window.hwnd) {
                if (DialogView* view = ViewOf(window)) UiCalls().killTimer(view->window, it->second);
                it = g_timers.erase(it);
            } else {
                ++it;
            }
        }
    }

    void RunModal(CDialog& dialog, WindowState& state, const std::function<bool()>& ended) override
    {
        const HWND hwnd = state.hwnd;
        while (!ended()) {
            WindowState* now = FindWindowState(hwnd);
            DialogView* view = now ? ViewOf(*now) : nullptr;
            if (!view) {
                // A dialog without a window could never be answered: it ends at once with -1, as the
                // system's DialogBox fails when it cannot make the window.
                dialog.EndDialog(-1);
                break;
            }
            if (!UiCalls().pumpOne(view->window)) {
                // The program is asked to quit: the dialog ends as if cancelled.
                dialog.EndDialog(IDCANCEL);
                break;
            }
        }
    }

    bool IsIconic(const WindowState& window) override
    {
        const DialogView* view = window.IsDialog() ? ViewOf(window) : nullptr;
        return view && UiCalls().isIconic(view->window);
    }

    void Iconify(WindowState& window) override
    {
        if (DialogView* view = window.IsDialog() ? ViewOf(window) : nullptr) UiCalls().minimize(view->window);
    }

    void BaseUnits(const WindowState& dialog, int* baseX, int* baseY) override
    {
        const DialogView* view = ViewOf(dialog);
        *baseX = view ? view->baseX : 6;
        *baseY = view ? view->baseY : 13;
    }

private:
    void CreateControl(DialogView& view, WindowState& control)
    {
        const RECT r = DialogUnitsToPixels(control.dlu, view.baseX, view.baseY);
        const std::u16string text = Text(control.text);
        const bool icon = control.Is(kStaticClass) && (control.style & 0x1F) == SS_ICON;
        DWORD style = control.style & ~WS_VISIBLE;
        if (control.visible) style |= WS_VISIBLE;
        const win32::ControlSpec spec{control.className.c_str(), icon ? nullptr : text.c_str(), control.id, style, 0,
                                      r.left, r.top, r.right - r.left, r.bottom - r.top};
        void* native = nullptr;
        if (std::uint32_t error = UiCalls().createControl(view.window, &spec, view.font, &native)) {
            std::fprintf(stderr, "miravel: cannot create control %d (error %u)\n", control.id, static_cast<unsigned>(error));
            return;
        }
        control.view = native;
        if (icon && control.imageId) UiCalls().setStaticIcon(native, control.imageId);
    }

    void SyncDialog(WindowState& dialog, Aspect aspect)
    {
        DialogView* view = ViewOf(dialog);
        auto& calls = UiCalls();
        switch (aspect) {
        case Aspect::Text:
            calls.setText(view->window, Text(dialog.text));
            break;
        case Aspect::Enabled:
            calls.enable(view->window, dialog.enabled);
            break;
        case Aspect::Visible:
            calls.show(view->window, dialog.visible);
            break;
        case Aspect::Icon:
            // The icons are the program's own icon resource of the same id.
            if (const IconResource* icon = IconOf(dialog.iconBig ? dialog.iconBig : dialog.iconSmall))
                calls.setWindowIcon(view->window, icon->id);
            break;
        case Aspect::Menu:
            RebuildMenu(dialog, *view);
            break;
        default:
            break;
        }
    }

    // The system's window menu keeps its own items (Move, Close and the rest, as the frame allows);
    // the dialog's items follow them in the order it added them.
    static void RebuildMenu(WindowState& dialog, DialogView& view)
    {
        if (!dialog.systemMenu) return;
        UiCalls().resetSystemMenu(view.window);
        for (const CMenu::Item& item : dialog.systemMenu->Items()) {
            if (item.flags & MF_SEPARATOR) {
                UiCalls().appendSystemMenu(view.window, 0, nullptr, false);
                continue;
            }
            if (item.id >= kSystemCommands) continue;
            UiCalls().appendSystemMenu(view.window, static_cast<std::uint32_t>(item.id), Text(item.text),
                                       (item.flags & (MF_GRAYED | MF_DISABLED)) != 0);
        }
    }

    static constexpr UINT_PTR kSystemCommands = 0xF000;  // SC_SIZE and up: the system's own items
    bool m_started = false;
};

Win32Ui& Instance()
{
    static Win32Ui backend;
    return backend;
}

}  // namespace

void UseWindowBackend() { SetWindowBackend(&Instance()); }

}  // namespace platform
