// SPDX-License-Identifier: GPL-3.0-or-later
// The GTK 3 backend: real windows laid out from the templates' dialog units, native message boxes, the
// system menu as a header-bar menu, GLib timeouts as WM_TIMER, and the posted-message queue drained by
// the GLib main loop.
#include <gtk/gtk.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "UserActions.h"
#include "WindowState.h"
#include "platform/CDialog.h"
#include "platform/Locale.h"
#include "platform/UiBackend.h"
#include "platform/UiDriver.h"

namespace platform {

namespace {

constexpr const char* kHwndKey = "miravel-hwnd";
constexpr const char* kMenuButtonKey = "miravel-menu-button";

// The template font "MS Sans Serif" does not exist here; the desktop's sans-serif face at the same
// point size stands in for it (Chinese text falls back to a CJK face through fontconfig).
std::string FontFamilyFor(const char16_t* templateFont)
{
    std::string name = templateFont ? Utf16ToUtf8(templateFont) : std::string();
    if (name.empty() || name == "MS Sans Serif" || name == "MS Shell Dlg" || name == "MS Shell Dlg 2") return "Sans";
    return name;
}

// Widgets sized from dialog units would not fit GTK's default paddings; these rules make the
// controls as compact as the dialog manager's, in the template's font.
constexpr const char* kCss =
    "window.miravel-dialog button { padding: 0 4px; min-height: 0; min-width: 0; }\n"
    "window.miravel-dialog entry { padding: 0 3px; min-height: 0; }\n"
    "window.miravel-dialog combobox button { padding: 0 4px; min-height: 0; }\n"
    "window.miravel-dialog checkbutton { padding: 0; min-height: 0; }\n"
    "window.miravel-dialog check { min-width: 12px; min-height: 12px; margin: 0 4px 0 0; }\n"
    "window.miravel-dialog progressbar trough { min-height: 14px; border-radius: 0; }\n"
    "window.miravel-dialog progressbar progress { min-height: 14px; border-radius: 0; }\n"
    "window.miravel-dialog frame > border { border-radius: 0; }\n";

// The template's font for a window and everything in it.
void SetWindowFont(GtkWidget* window, const std::string& font)
{
    // Split at the last space because a family name may contain spaces: "Noto Sans 9pt" gives
    // "Noto Sans" and "9pt".
    std::string family = font.substr(0, font.rfind(' '));
    std::string size = font.substr(font.rfind(' ') + 1);
    std::string css = "* { font-family: \"" + family + "\"; font-size: " + size + "; }";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    // Applied to the window and, through the rule's *, inherited by the controls it holds.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The window takes over the creation reference, so the provider is released together with the
    // window.
    g_object_set_data_full(G_OBJECT(window), "miravel-font", provider, g_object_unref);
}

// What a dialog's WindowState::view points to. A control's view is a bare GtkWidget in the same
// untyped field, so IsDialog() has to be checked before casting. The base units are measured once
// in CreateView and used for the whole layout.
struct DialogView {
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;
    GtkWidget* header = nullptr;
    GtkWidget* menuButton = nullptr;
    int baseX = 6;
    int baseY = 13;
};

// Travels with a GLib timeout and is freed by that source's destroy callback. It holds the handle
// and not the state, so that a tick can check whether the window still exists.
struct TimerData {
    HWND hwnd;
    UINT_PTR id;
};

int g_syncing = 0;  // set while the layer writes widgets, so that their signals are not taken as the user's
// Maps a window and timer id to the GLib source id, which is what removing the source needs.
std::map<std::pair<HWND, UINT_PTR>, guint> g_timers;
// Message boxes now running, innermost last. A box can open from a message handled inside another
// box's loop.
std::vector<GtkWidget*> g_openBoxes;
// Keyed by the address of the XPM data, so the same image is decoded once and shared by windows
// and controls. The map keeps its reference; users must not release it.
std::map<const char* const*, GdkPixbuf*> g_pixbufs;

// Counts instead of setting a flag, because guards nest: leaving an inner one takes the count from
// 2 to 1 and signals stay ignored until the outer one ends.
struct SyncGuard {
    SyncGuard() { ++g_syncing; }
    ~SyncGuard() { --g_syncing; }
};

WindowState* StateOf(gpointer widget)
{
    auto hwnd = static_cast<HWND>(g_object_get_data(G_OBJECT(widget), kHwndKey));
    return hwnd ? FindWindowState(hwnd) : nullptr;
}

// "&Start" becomes "_Start"; underscores of the text itself are doubled.
std::string Mnemonic(const CString& text, bool prefix)
{
    std::string utf8 = text.ToUtf8();
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        char c = utf8[i];
        if (c == '\t') break;  // an accelerator column ("\tAlt+F4") is the window manager's
        if (c == '_') {
            out += "__";
        } else if (prefix && c == '&') {
            // A doubled ampersand is one literal character, and its second half is skipped: "A &&
            // B_1" becomes "A & B__1". A single one marks the mnemonic.
            if (i + 1 < utf8.size() && utf8[i + 1] == '&') {
                out += '&';
                ++i;
            } else {
                out += '_';
            }
        } else {
            out += c;
        }
    }
    return out;
}

GdkPixbuf* PixbufOf(const IconImage& image)
{
    auto it = g_pixbufs.find(image.xpm.data());
    if (it != g_pixbufs.end()) return it->second;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_xpm_data(const_cast<const char**>(image.xpm.data()));
    g_pixbufs[image.xpm.data()] = pixbuf;
    return pixbuf;
}

// Picks the image whose width is nearest to the size asked for; on a tie the earlier one stays, so
// with 16 and 48 listed in that order, a request for 32 gives 16.
const IconImage* ImageOfSize(const IconResource* icon, int size)
{
    if (!icon) return nullptr;
    const IconImage* best = nullptr;
    for (const IconImage& image : icon->images)
        if (!best || std::abs(image.width - size) < std::abs(best->width - size)) best = &image;
    return best;
}

// Base units of the font the dialog's widgets are drawn in (the template's face and size through the
// style rules), in the language Pango renders them in: the dialog manager's average width (the 52
// letters' width over 26, halved with rounding) and the font's height.
void MeasureFont(GtkWidget* window, int* baseX, int* baseY)
{
    // Keyed by the resolved font and the language, since both affect the glyphs chosen. Later
    // dialogs in the same font skip the layout work.
    static std::map<std::string, std::pair<int, int>> cache;
    PangoContext* context = gtk_widget_get_pango_context(window);
    PangoFontDescription* desc = nullptr;
    gtk_style_context_get(gtk_widget_get_style_context(window), GTK_STATE_FLAG_NORMAL, "font", &desc, nullptr);
    char* name = desc ? pango_font_description_to_string(desc) : g_strdup("Sans 8");
    std::string key = std::string(name) + "|" + pango_language_to_string(pango_context_get_language(context));
    g_free(name);
    auto it = cache.find(key);
    if (it == cache.end()) {
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, desc);
        pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        g_object_unref(layout);
        PangoFontMetrics* metrics = pango_context_get_metrics(context, desc, nullptr);
        // Pango reports ascent and descent in its own units, 1024 to a pixel; the macro rounds
        // their sum to whole pixels.
        int lineHeight = PANGO_PIXELS(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics));
        pango_font_metrics_unref(metrics);
        // Average width with rounding: 338 pixels for the 52 letters give 338 / 26 = 13, then (13
        // + 1) / 2 = 7. The divisor is 26 and not 52, so the halving can round up.
        int x = (width / 26 + 1) / 2;
        int y = lineHeight > 0 ? lineHeight : height;
        it = cache.emplace(key, std::make_pair(x > 0 ? x : 6, y > 0 ? y : 13)).first;
    }
    // The style context hands out a copy of the description, which the caller has to free; it is
    // still needed while measuring above.
    if (desc) pango_font_description_free(desc);
    *baseX = it->second.first;
    *baseY = it->second.second;
}

// The posted-message queue of the UI thread as a GLib source. It may recurse, so that a handler that
// runs a nested loop (a message box) still gets the messages behind its own.
gboolean QueuePrepare(GSource*, gint* timeout)
{
    *timeout = -1;
    // The timeout of -1 lets the loop sleep without limit when the queue is empty. A message
    // posted meanwhile ends the sleep through the wake callback installed in Start.
    return MessageQueue::ForCurrentThread().HasPending() ? TRUE : FALSE;
}
gboolean QueueCheck(GSource*) { return MessageQueue::ForCurrentThread().HasPending() ? TRUE : FALSE; }
gboolean QueueDispatch(GSource*, GSourceFunc, gpointer)
{
    MessageQueue::ForCurrentThread().DispatchPending();
    return G_SOURCE_CONTINUE;
}
GSourceFuncs g_queueFuncs = {QueuePrepare, QueueCheck, QueueDispatch, nullptr, nullptr, nullptr};

// One WM_TIMER per tick, sent directly and not queued. The handler may kill this timer or destroy
// its window; GLib then drops the source whatever is returned, and the timer data is not read
// again after the send.
gboolean OnTimeout(gpointer data)
{
    auto* timer = static_cast<TimerData*>(data);
    if (!FindWindowState(timer->hwnd)) return G_SOURCE_REMOVE;
    SendToWindow(timer->hwnd, WM_TIMER, timer->id, 0);
    return G_SOURCE_CONTINUE;
}

void OnButtonClicked(GtkButton* button, gpointer)
{
    // Setting a check button from Sync emits "clicked" as well; without this test the layer's own
    // write would reach the dialog as a user's click.
    if (g_syncing) return;
    WindowState* state = StateOf(button);
    if (!state) return;
    // Only the automatic check box changes its state by itself. A plain BS_CHECKBOX goes to
    // UserClick like a push button, although it uses the same widget.
    if (state->ButtonType() == BS_AUTOCHECKBOX) {
        // GTK has toggled the box already; the state follows it, then the dialog hears of the click.
        SyncGuard guard;
        state->check = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) ? BST_CHECKED : BST_UNCHECKED;
        if (state->parent)
            SendToWindow(state->parent->hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(state->id), BN_CLICKED),
                         reinterpret_cast<LPARAM>(state->hwnd));
        return;
    }
    UserClick(*state);
}

void OnComboChanged(GtkComboBox* combo, gpointer)
{
    if (g_syncing) return;
    WindowState* state = StateOf(combo);
    int index = gtk_combo_box_get_active(combo);
    // The index is -1 when nothing is selected, which is no choice the dialog could be told about.
    if (state && index >= 0) UserSelect(*state, index);
}

void OnEntryChanged(GtkEditable* entry, gpointer)
{
    if (g_syncing) return;
    WindowState* state = StateOf(entry);
    if (state) UserType(*state, CString::FromUtf8(gtk_entry_get_text(GTK_ENTRY(entry))));
}

gboolean OnDelete(GtkWidget* window, GdkEvent*, gpointer)
{
    // Closing is the dialog's decision (Cancel may be busy or disabled): the window never goes by itself.
    if (WindowState* state = StateOf(window)) UserSysCommand(*state, SC_CLOSE);
    // TRUE stops GTK's default handler, which would destroy the window behind the back of its
    // state.
    return TRUE;
}

gboolean OnKeyPress(GtkWidget* window, GdkEventKey* event, gpointer)
{
    WindowState* state = StateOf(window);
    if (!state) return FALSE;
    if (event->keyval == GDK_KEY_Escape) {
        UserKey(*state, VK_ESCAPE);
        return TRUE;
    }
    // Alt+Space opens the window menu, as it opens the system menu on Windows.
    if (event->keyval == GDK_KEY_space && (event->state & GDK_MOD1_MASK) != 0) {
        auto* button = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kMenuButtonKey));
        if (!button || !gtk_widget_get_sensitive(button)) return FALSE;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
        return TRUE;
    }
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
        // A focused push button takes Enter itself; anywhere else Enter means the default button.
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        if (focus && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus) &&
            !gtk_widget_get_ancestor(focus, GTK_TYPE_COMBO_BOX))
            return FALSE;
        UserKey(*state, VK_RETURN);
        return TRUE;
    }
    return FALSE;
}

gboolean OnWindowState(GtkWidget* window, GdkEventWindowState* event, gpointer)
{
    // GTK reports minimizing asynchronously, so the flag is recorded from the event, and IsIconic
    // only reads it.
    if (WindowState* state = StateOf(window)) state->iconic = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

void OnMenuItem(GtkMenuItem* item, gpointer)
{
    auto id = static_cast<UINT_PTR>(reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(item), "miravel-id")));
    if (WindowState* state = StateOf(item)) UserSysCommand(*state, id);
}

class GtkUi final : public IUiBackend {
public:
    // Can be called repeatedly; once started it returns at once. CreateView and MessageBox call it
    // too, with null arguments, in case nothing has started GTK yet. After a failure m_started
    // stays false, so the next call tries again.
    bool Start(int* argc, char*** argv) override
    {
        if (m_started) return true;
        if (!gtk_init_check(argc, argv)) return false;
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        GSource* source = g_source_new(&g_queueFuncs, sizeof(GSource));
        g_source_set_can_recurse(source, TRUE);
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_attach(source, nullptr);
        g_source_unref(source);
        // A message may be posted from another thread while the loop sleeps in its poll. Waking
        // the default context makes it ask QueuePrepare again; otherwise the message would wait
        // for some unrelated event.
        MessageQueue::ForCurrentThread().SetWakeCallback([] { g_main_context_wakeup(nullptr); });
        m_started = true;
        return true;
    }

    void CreateView(WindowState& dialog, WindowState* owner) override
    {
        if (!m_started && !Start(nullptr, nullptr)) return;
        auto* view = new DialogView;
        dialog.view = view;

        view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(view->window);
        g_object_set_data(G_OBJECT(view->window), kHwndKey, dialog.hwnd);
        gtk_style_context_add_class(gtk_widget_get_style_context(view->window), "miravel-dialog");
        std::string font = FontFamilyFor(dialog.tmpl ? dialog.tmpl->fontName : nullptr) + " " +
                           std::to_string(dialog.tmpl && dialog.tmpl->pointSize ? dialog.tmpl->pointSize : 8) + "pt";
        SetWindowFont(view->window, font);
        MeasureFont(view->window, &view->baseX, &view->baseY);
        gtk_window_set_resizable(window, FALSE);
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        if (owner && owner->view) {
            gtk_window_set_transient_for(window, GTK_WINDOW(static_cast<DialogView*>(owner->view)->window));
            gtk_window_set_modal(window, TRUE);
            gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
        }
        // Only an application window gets a taskbar entry.
        gtk_window_set_skip_taskbar_hint(window, (dialog.exStyle & WS_EX_APPWINDOW) ? FALSE : (owner != nullptr));

        view->header = gtk_header_bar_new();
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(view->header), (dialog.style & WS_SYSMENU) ? TRUE : FALSE);
        gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(view->header), "menu:close");
        gtk_window_set_titlebar(window, view->header);
        if (dialog.systemMenu) {
            // The system menu is the header bar's window menu, as GNOME places it.
            view->menuButton = gtk_menu_button_new();
            gtk_button_set_image(GTK_BUTTON(view->menuButton),
                                 gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_MENU));
            gtk_widget_set_tooltip_text(view->menuButton, "Window menu");
            gtk_header_bar_pack_start(GTK_HEADER_BAR(view->header), view->menuButton);
            g_object_set_data(G_OBJECT(window), kMenuButtonKey, view->menuButton);
        }

        view->fixed = gtk_fixed_new();
        RECT size = DialogUnitsToPixels(dialog.dlu, view->baseX, view->baseY);
        gtk_widget_set_size_request(view->fixed, size.right, size.bottom);
        gtk_container_add(GTK_CONTAINER(view->window), view->fixed);

        for (auto& child : dialog.children) CreateControl(*view, *child);

        g_signal_connect(view->window, "delete-event", G_CALLBACK(OnDelete), nullptr);
        g_signal_connect(view->window, "key-press-event", G_CALLBACK(OnKeyPress), nullptr);
        g_signal_connect(view->window, "window-state-event", G_CALLBACK(OnWindowState), nullptr);

        Sync(dialog, Aspect::Text);
        Sync(dialog, Aspect::Menu);
        Sync(dialog, Aspect::Icon);
        for (auto& child : dialog.children)
            for (Aspect a : {Aspect::Text, Aspect::Enabled, Aspect::Check, Aspect::Items, Aspect::Progress})
                Sync(*child, a);
    }

    void ShowView(WindowState& dialog) override
    {
        auto* view = static_cast<DialogView*>(dialog.view);
        if (!view) return;
        // Shows every widget in the window, hidden controls included, so those are hidden again
        // right after it.
        gtk_widget_show_all(view->window);
        for (auto& child : dialog.children)
            if (!child->visible && child->view) gtk_widget_hide(static_cast<GtkWidget*>(child->view));
        // As after an OnInitDialog that returns TRUE, the first tab stop has the focus.
        for (auto& child : dialog.children) {
            // Children are kept in template order, which is also the tab order. Hidden and
            // disabled controls are passed over because they cannot take the focus.
            if (child->view && child->visible && child->enabled && (child->style & WS_TABSTOP)) {
                gtk_widget_grab_focus(static_cast<GtkWidget*>(child->view));
                break;
            }
        }
        gtk_window_present(GTK_WINDOW(view->window));
    }

    // The view pointers are cleared before the widgets go, so that a Sync arriving during the
    // teardown finds nothing to write to. Destroying the window destroys the controls in it as
    // well.
    void DestroyView(WindowState& dialog) override
    {
        auto* view = static_cast<DialogView*>(dialog.view);
        if (!view) return;
        for (auto& child : dialog.children) child->view = nullptr;
        dialog.view = nullptr;
        gtk_widget_destroy(view->window);
        delete view;
    }

    void Sync(WindowState& state, Aspect aspect) override
    {
        // A change made before CreateView or after DestroyView stays in the state alone;
        // CreateView copies it into the widgets if a view is built later.
        if (!state.view) return;
        // The setters below emit the same signals as the user's actions; the guard makes the
        // handlers ignore them.
        SyncGuard guard;
        if (state.IsDialog()) {
            SyncDialog(state, aspect);
            return;
        }
        auto* widget = static_cast<GtkWidget*>(state.view);
        switch (aspect) {
        case Aspect::Text:
            if (GTK_IS_LABEL(widget)) {
                // With SS_NOPREFIX an ampersand is ordinary text, so the label is set without
                // looking for mnemonics.
                if (state.style & SS_NOPREFIX) gtk_label_set_text(GTK_LABEL(widget), state.text.ToUtf8().c_str());
                else gtk_label_set_text_with_mnemonic(GTK_LABEL(widget), Mnemonic(state.text, true).c_str());
            } else if (GTK_IS_FRAME(widget)) {
                gtk_frame_set_label(GTK_FRAME(widget), Mnemonic(state.text, false).c_str());
            } else if (GTK_IS_ENTRY(widget)) {
                std::string text = state.text.ToUtf8();
                // Setting an entry's text moves the cursor to the start, so a write-back of what
                // the user has just typed must not touch the widget.
                if (text != gtk_entry_get_text(GTK_ENTRY(widget))) gtk_entry_set_text(GTK_ENTRY(widget), text.c_str());
            } else if (GTK_IS_BUTTON(widget) && !GTK_IS_COMBO_BOX(widget)) {
                gtk_button_set_label(GTK_BUTTON(widget), Mnemonic(state.text, true).c_str());
                gtk_button_set_use_underline(GTK_BUTTON(widget), TRUE);
            }
            break;
        case Aspect::Enabled:
            gtk_widget_set_sensitive(widget, state.enabled ? TRUE : FALSE);
            break;
        case Aspect::Visible:
            if (state.visible) gtk_widget_show(widget);
            else gtk_widget_hide(widget);
            break;
        case Aspect::Check:
            if (GTK_IS_TOGGLE_BUTTON(widget))
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), state.check == BST_CHECKED);
            break;
        case Aspect::Items:
            if (GTK_IS_COMBO_BOX_TEXT(widget)) {
                GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(widget);
                // Clearing the list also drops the selection, so curSel is applied again once the
                // items are back; -1 selects nothing.
                gtk_combo_box_text_remove_all(combo);
                for (const ComboItem& item : state.items) gtk_combo_box_text_append_text(combo, item.text.ToUtf8().c_str());
                gtk_combo_box_set_active(GTK_COMBO_BOX(widget), state.curSel);
            }
            break;
        case Aspect::Selection:
            if (GTK_IS_COMBO_BOX(widget)) gtk_combo_box_set_active(GTK_COMBO_BOX(widget), state.curSel);
            break;
        case Aspect::Progress:
            if (GTK_IS_PROGRESS_BAR(widget)) {
                // The difference is signed, so a reversed range works as well: 100..0 at position
                // 75 gives -25 / -100 = 0.25. Equal bounds would divide by zero and show an empty
                // bar instead.
                int span = state.rangeUpper - state.rangeLower;
                double fraction = span != 0 ? static_cast<double>(state.pos - state.rangeLower) / span : 0.0;
                gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget), fraction);
            }
            break;
        case Aspect::Icon:
        case Aspect::Menu:
            break;
        }
    }

    int MessageBox(WindowState* owner, const CString& text, const CString& caption, UINT type,
                   const CString& secondary) override
    {
        // Without a display no box can be shown, and the caller gets IDCANCEL, even for a box that
        // would have had only an OK button.
        if (!m_started && !Start(nullptr, nullptr)) return IDCANCEL;
        // The owner may be a control, whose view is no window; only the topmost parent has one to
        // attach the box to.
        WindowState* top = owner;
        while (top && top->parent) top = top->parent;
        GtkWindow* parent = top && top->view ? GTK_WINDOW(static_cast<DialogView*>(top->view)->window) : nullptr;
        // A box raised before its owner is on screen (during OnInitDialog) stands on its own, centred.
        if (parent && !gtk_widget_get_mapped(GTK_WIDGET(parent))) parent = nullptr;
        GtkMessageType kind = GTK_MESSAGE_OTHER;
        switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            kind = GTK_MESSAGE_ERROR;
            break;
        case MB_ICONQUESTION:
            kind = GTK_MESSAGE_QUESTION;
            break;
        case MB_ICONEXCLAMATION:
            kind = GTK_MESSAGE_WARNING;
            break;
        case MB_ICONINFORMATION:
            kind = GTK_MESSAGE_INFO;
            break;
        default:
            break;
        }
        // The text goes in as an argument to "%s" because GTK treats this parameter as a printf
        // format; a percent sign in a message would otherwise be taken as a directive. The buttons
        // are added later with their own labels.
        GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), kind,
                                                GTK_BUTTONS_NONE, "%s", text.ToUtf8().c_str());
        gtk_window_set_title(GTK_WINDOW(box), caption.ToUtf8().c_str());
        if (!secondary.IsEmpty())
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", secondary.ToUtf8().c_str());
        // GTK 3 message dialogs show no icon of their own; the box's icon goes left of the text.
        const char* iconName = kind == GTK_MESSAGE_ERROR      ? "dialog-error"
                               : kind == GTK_MESSAGE_WARNING  ? "dialog-warning"
                               : kind == GTK_MESSAGE_INFO     ? "dialog-information"
                               : kind == GTK_MESSAGE_QUESTION ? "dialog-question"
                                                              : nullptr;
        GtkWidget* textArea = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
        // The icon relies on the message area sitting in a box. If a GTK theme or release arranges
        // it differently, the message is shown without an icon.
        GtkWidget* row = textArea ? gtk_widget_get_parent(textArea) : nullptr;
        if (iconName && row && GTK_IS_BOX(row)) {
            GtkWidget* image = gtk_image_new_from_icon_name(iconName, GTK_ICON_SIZE_DIALOG);
            gtk_widget_set_valign(image, GTK_ALIGN_START);
            gtk_widget_show(image);
            gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
            gtk_box_reorder_child(GTK_BOX(row), image, 0);
        }
        // The caption is drawn by the box itself, like the dialogs' titles, so that it shows with or
        // without a window manager.
        GtkWidget* header = gtk_header_bar_new();
        gtk_header_bar_set_title(GTK_HEADER_BAR(header), caption.ToUtf8().c_str());
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
        gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":close");
        gtk_widget_show(header);
        gtk_window_set_titlebar(GTK_WINDOW(box), header);
        gtk_window_set_position(GTK_WINDOW(box), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
        bool chinese = UiLanguageIsChinese();
        // Only MB_OKCANCEL gets a second button; the other box types are shown with OK alone, and
        // their answer is IDOK.
        bool okCancel = (type & MB_TYPEMASK) == MB_OKCANCEL;
        gtk_dialog_add_button(GTK_DIALOG(box), chinese ? "确定" : "_OK", GTK_RESPONSE_OK);
        if (okCancel) gtk_dialog_add_button(GTK_DIALOG(box), chinese ? "取消" : "_Cancel", GTK_RESPONSE_CANCEL);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        // Registered before the nested loop starts, so that AnswerOpenBox can reach the box from
        // inside that loop. An inner box has to return before the outer one can, so pop_back
        // removes this very box.
        g_openBoxes.push_back(box);
        // gtk_dialog_run spins a nested main loop; the message queue and the timeouts keep running in it.
        gint response = gtk_dialog_run(GTK_DIALOG(box));
        g_openBoxes.pop_back();
        gtk_widget_destroy(box);
        if (response == GTK_RESPONSE_OK) return IDOK;
        // Esc or the close button: Cancel where there is one, else the OK box's only answer.
        return okCancel ? IDCANCEL : IDOK;
    }

    // An existing timer with the same id is removed first, so setting it again restarts it with
    // the new period and does not leave two sources ticking.
    bool SetTimer(WindowState& window, UINT_PTR id, UINT elapse) override
    {
        KillTimer(window, id);
        auto* data = new TimerData{window.hwnd, id};
        // A larger number means lower priority in GLib. Timers at default + 10 therefore give way
        // to input and posted messages, much as WM_TIMER does on Windows, yet still run before
        // GTK's redrawing. The lambda frees the data when the source is removed.
        guint source = g_timeout_add_full(G_PRIORITY_DEFAULT + 10, elapse, OnTimeout, data,
                                          [](gpointer p) { delete static_cast<TimerData*>(p); });
        g_timers[{window.hwnd, id}] = source;
        return true;
    }

    bool KillTimer(WindowState& window, UINT_PTR id) override
    {
        auto it = g_timers.find({window.hwnd, id});
        if (it == g_timers.end()) return false;
        // This also runs the source's destroy callback, which frees the TimerData; the map entry
        // holds just the number.
        g_source_remove(it->second);
        g_timers.erase(it);
        return true;
    }

    void KillTimers(WindowState& window) override
    {
        for (auto it = g_timers.begin(); it != g_timers.end();) {
            if (it->first.first == window.hwnd) {
                g_source_remove(it->second);
                // erase returns the next valid position, so the loop header does not advance by
                // itself.
                it = g_timers.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Blocks until an event is handled and then asks again, so EndDialog, which only sets a flag,
    // takes effect once the handler that called it has returned. The test comes first: a dialog
    // already ended never enters the loop.
    void RunModal(CDialog&, WindowState&, const std::function<bool()>& ended) override
    {
        while (!ended()) g_main_context_iteration(nullptr, TRUE);
    }

    bool IsIconic(const WindowState& window) override { return window.iconic; }

    void Iconify(WindowState& window) override
    {
        if (auto* view = static_cast<DialogView*>(window.view)) gtk_window_iconify(GTK_WINDOW(view->window));
    }

    void BaseUnits(const WindowState& dialog, int* baseX, int* baseY) override
    {
        // A dialog without widgets (none is shown yet) uses the template font's usual metrics.
        auto* view = static_cast<const DialogView*>(dialog.view);
        *baseX = view ? view->baseX : 6;
        *baseY = view ? view->baseY : 13;
    }

    // Answers the innermost box, whose gtk_dialog_run then returns in MessageBox. Anything but
    // IDOK is sent as Cancel, which a box with only an OK button still reports as IDOK. False
    // means no box is open.
    static bool AnswerOpenBox(int answer)
    {
        if (g_openBoxes.empty()) return false;
        gtk_dialog_response(GTK_DIALOG(g_openBoxes.back()), answer == IDOK ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
        return true;
    }

private:
    // Builds the widget for the control's class and places it. Text, check state, items and
    // progress are left to the Sync calls at the end of CreateView, and signals connected here
    // stay quiet during those because of the guard.
    void CreateControl(DialogView& view, WindowState& control)
    {
        GtkWidget* widget = nullptr;
        if (control.Is(kStaticClass)) {
            // The low five bits of a static control's style are its type and the higher ones are
            // flags: 0x103 & 0x1F = 3, which is SS_ICON with SS_NOTIFY set.
            if ((control.style & 0x1F) == SS_ICON) {
                const IconImage* image = ImageOfSize(FindIcon(control.imageId), 32);
                widget = image ? gtk_image_new_from_pixbuf(PixbufOf(*image)) : gtk_image_new();
            } else {
                widget = gtk_label_new(nullptr);
                gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
                gtk_label_set_yalign(GTK_LABEL(widget), 0.0f);
                gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
            }
        } else if (control.Is(kButtonClass)) {
            switch (control.ButtonType()) {
            case BS_GROUPBOX:
                widget = gtk_frame_new(nullptr);
                break;
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
                widget = gtk_check_button_new();
                g_signal_connect(widget, "clicked", G_CALLBACK(OnButtonClicked), nullptr);
                break;
            default:
                widget = gtk_button_new();
                g_signal_connect(widget, "clicked", G_CALLBACK(OnButtonClicked), nullptr);
                if (control.ButtonType() == BS_DEFPUSHBUTTON) {
                    // The widget must be able to be the default before the window accepts it as
                    // such.
                    gtk_widget_set_can_default(widget, TRUE);
                    gtk_window_set_default(GTK_WINDOW(view.window), widget);
                }
                break;
            }
        } else if (control.Is(kEditClass)) {
            widget = gtk_entry_new();
            gtk_entry_set_has_frame(GTK_ENTRY(widget), (control.style & WS_BORDER) ? TRUE : FALSE);
            g_signal_connect(widget, "changed", G_CALLBACK(OnEntryChanged), nullptr);
        } else if (control.Is(kComboBoxClass)) {
            widget = gtk_combo_box_text_new();
            g_signal_connect(widget, "changed", G_CALLBACK(OnComboChanged), nullptr);
        } else if (control.Is(kProgressClass)) {
            widget = gtk_progress_bar_new();
        } else {
            // An unknown class is reported and gets an empty label in its place, so the rest of
            // the dialog is still built and each control has a view.
            std::fprintf(stderr, "miravel: unknown control class %s\n", Utf16ToUtf8(control.className).c_str());
            widget = gtk_label_new(nullptr);
        }
        g_object_set_data(G_OBJECT(widget), kHwndKey, control.hwnd);
        RECT r = DialogUnitsToPixels(control.dlu, view.baseX, view.baseY);
        int width = r.right - r.left;
        int height = r.bottom - r.top;
        // A drop-down list's template height includes its open list; closed, it is one line high.
        if (control.Is(kComboBoxClass)) height = std::min(height, view.baseY + 8);
        // GTK takes this as a minimum, so a widget that needs more room grows beyond its template
        // size. For a combo box with a base height of 13, the height asked for is at most 21
        // pixels.
        gtk_widget_set_size_request(widget, width, height);
        gtk_fixed_put(GTK_FIXED(view.fixed), widget, r.left, r.top);
        control.view = widget;
    }

    void SyncDialog(WindowState& dialog, Aspect aspect)
    {
        auto* view = static_cast<DialogView*>(dialog.view);
        switch (aspect) {
        case Aspect::Text: {
            std::string title = dialog.text.ToUtf8();
            // Set twice because the two have different readers: the window manager and task lists
            // use the window's title, while the header bar draws its own.
            gtk_window_set_title(GTK_WINDOW(view->window), title.c_str());
            gtk_header_bar_set_title(GTK_HEADER_BAR(view->header), title.c_str());
            break;
        }
        case Aspect::Icon: {
            GList* list = nullptr;
            for (HICON icon : {dialog.iconSmall, dialog.iconBig}) {
                // An HICON is a pointer to an IconResource, as CWinApp::LoadIcon returns it. A
                // null icon yields no image and is left out of the list.
                auto* resource = reinterpret_cast<const IconResource*>(icon);
                const IconImage* image = ImageOfSize(resource, icon == dialog.iconSmall ? 16 : 32);
                if (image) list = g_list_append(list, PixbufOf(*image));
            }
            gtk_window_set_icon_list(GTK_WINDOW(view->window), list);
            // Frees the list cells only; the pixbufs belong to the cache in PixbufOf.
            g_list_free(list);
            break;
        }
        case Aspect::Menu:
            RebuildMenu(dialog, *view);
            break;
        case Aspect::Visible:
            if (dialog.visible) gtk_widget_show(view->window);
            else gtk_widget_hide(view->window);
            break;
        default:
            // A dialog disabled under a modal box needs nothing here: GTK's modality keeps input away,
            // and the controls keep their look, as on Windows.
            break;
        }
    }

    // Builds the whole menu anew from the system menu's items, whatever has changed. Dialogs
    // without WS_SYSMENU have neither button nor menu and return at once.
    void RebuildMenu(WindowState& dialog, DialogView& view)
    {
        if (!view.menuButton || !dialog.systemMenu) return;
        GtkWidget* menu = gtk_menu_new();
        bool pendingSeparator = false;
        int shown = 0;
        for (const CMenu::Item& item : dialog.systemMenu->Items()) {
            if (item.flags & MF_SEPARATOR) {
                // A separator is only remembered here and drawn when another item follows. So
                // leading, trailing and doubled ones vanish: with Move, Size, separator, Close the
                // first two are skipped, nothing has been shown yet, and Close stands alone.
                pendingSeparator = shown > 0;
                continue;
            }
            // Moving and sizing belong to the window manager's own title-bar menu.
            if (item.id == SC_MOVE || item.id == SC_SIZE) continue;
            if (pendingSeparator) gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            pendingSeparator = false;
            GtkWidget* entry = gtk_menu_item_new_with_mnemonic(Mnemonic(item.text, true).c_str());
            // The "activate" handler receives the menu item and not the window, so the item itself
            // carries the dialog's handle.
            g_object_set_data(G_OBJECT(entry), kHwndKey, dialog.hwnd);
            g_object_set_data(G_OBJECT(entry), "miravel-id", reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(item.id)));
            gtk_widget_set_sensitive(entry, (item.flags & (MF_GRAYED | MF_DISABLED)) ? FALSE : TRUE);
            g_signal_connect(entry, "activate", G_CALLBACK(OnMenuItem), nullptr);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
            ++shown;
        }
        gtk_widget_show_all(menu);
        // The button drops its former menu when it gets the new one, so nothing has to be
        // destroyed here.
        gtk_menu_button_set_popup(GTK_MENU_BUTTON(view.menuButton), menu);
    }

    bool m_started = false;
};

// Created on first use and shared from then on, so that the started flag holds for the whole
// program.
GtkUi& Instance()
{
    static GtkUi backend;
    return backend;
}

}  // namespace

void UseGtkBackend() { SetWindowBackend(&Instance()); }
void UseWindowBackend() { UseGtkBackend(); }

}  // namespace platform

namespace platform::driver {

bool AnswerOpenMessageBox(int answer) { return GtkUi::AnswerOpenBox(answer); }

void* NativeWidget(HWND hwnd)
{
    WindowState* state = FindWindowState(hwnd);
    if (!state || !state->view) return nullptr;
    // A dialog's view is the DialogView structure and not a widget, so its window is taken out of
    // it; a control's view already is the widget.
    return state->IsDialog() ? static_cast<DialogView*>(state->view)->window : state->view;
}

}  // namespace platform::driver
