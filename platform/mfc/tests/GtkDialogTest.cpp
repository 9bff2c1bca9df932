// SPDX-License-Identifier: GPL-3.0-or-later
// The GTK backend under a real X server (Xvfb): widgets laid out from the template, user input through
// GTK signals, and messages and timers handled while a native message box is open.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "TestDialog.h"

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

namespace {

class Gtk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        platform::UseGtkBackend();
        platform::SelectUiBackend(platform::UiBackend::Gtk);
        ASSERT_TRUE(platform::InitUiBackend(nullptr, nullptr));
        InstallTestTemplates();
    }
    // Runs the GLib loop until done() or timeout.
    static bool Spin(const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    static GtkWidget* Widget(CWnd& wnd) { return static_cast<GtkWidget*>(platform::driver::NativeWidget(wnd.m_hWnd)); }
};

GtkWidget* FindMessageDialog(const char* title)
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        GtkWidget* w = GTK_WIDGET(it->data);
        if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(w) &&
            g_strcmp0(gtk_window_get_title(GTK_WINDOW(w)), title) == 0)
            found = w;
    }
    g_list_free(windows);
    return found;
}

}  // namespace

TEST_F(Gtk, MessagesAndTimersAreHandledWhileANativeMessageBoxIsOpen)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    bool boxSeen = false;
    std::atomic<bool> timerSeen{false};
    dlg.onFirst = [&](CTestDlg& d, WPARAM wParam, LPARAM) {
        if (wParam == 1) {
            // Set only now, so that it can only fire inside the box's own loop.
            d.SetTimer(18, 150, nullptr);
            int answer = d.MessageBox(u"Format Successfully.", u"Caption", MB_OK | MB_ICONINFORMATION);
            d.log.push_back("box answered " + std::to_string(answer));
        } else if (wParam == 4) {
            boxSeen = FindMessageDialog("Caption") != nullptr;
            EXPECT_TRUE(platform::driver::AnswerOpenMessageBox(IDOK));
        }
    };
    dlg.onTimer = [&](CTestDlg& d, UINT_PTR) {
        d.KillTimer(18);
        timerSeen = true;
    };
    HWND hwnd = dlg.m_hWnd;
    std::thread worker([hwnd, &timerSeen] {
        PostMessageW(hwnd, WM_TEST_FIRST, 1, 0);
        // The timer has fired inside the box: the box's loop runs and takes the worker's messages.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!timerSeen.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        PostMessageW(hwnd, WM_TEST_SECOND, 2, 0);
        PostMessageW(hwnd, WM_TEST_SECOND, 3, 0);
        PostMessageW(hwnd, WM_TEST_FIRST, 4, 0);
    });
    ASSERT_TRUE(Spin([&] { return dlg.log.back().rfind("box answered", 0) == 0; }, 10s));
    worker.join();
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(dlg.log, (Log{"init", "first 1", "timer 18", "second 2", "second 3", "first 4", "box answered 1"}));
    dlg.DestroyWindow();
}

TEST_F(Gtk, WidgetsFollowTheStateAndUserInputReachesTheHandlers)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    GtkWidget* window = static_cast<GtkWidget*>(platform::driver::NativeWidget(dlg.m_hWnd));
    ASSERT_NE(window, nullptr);
    // The layout is read once the window is on the screen and its controls have their places.
    ASSERT_TRUE(Spin([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_mapped(Widget(dlg.m_ok)); }, 10s));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Test dialog");
    dlg.SetWindowText(u"格式化开机片: SD ");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "格式化开机片: SD ");

    // Layout: each control sits where its dialog units say, in pixels of the measured font.
    GtkWidget* ok = Widget(dlg.m_ok);
    GtkAllocation a, origin;
    gtk_widget_get_allocation(ok, &a);
    gtk_widget_get_allocation(gtk_widget_get_parent(ok), &origin);  // the fixed layout of the dialog
    a.x -= origin.x;
    a.y -= origin.y;
    RECT r{23, 147, 23 + 50, 147 + 15};
    MapDialogRect(dlg.m_hWnd, &r);
    EXPECT_EQ(a.x, r.left);
    EXPECT_EQ(a.y, r.top);
    EXPECT_EQ(a.width, r.right - r.left);
    EXPECT_EQ(a.height, r.bottom - r.top);

    // The list: the program's changes show; a choice in the widget reaches the handler.
    dlg.m_combo.AddString(u"[F:\\] [8GB] MS ");
    dlg.m_combo.AddString(u"[E:\\] [2GB] SD ");
    dlg.m_combo.SetCurSel(0);
    GtkWidget* combo = Widget(dlg.m_combo);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(combo)), 0);
    gchar* first = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
    EXPECT_STREQ(first, "[E:\\] [2GB] SD ");
    g_free(first);
    EXPECT_EQ(dlg.log, (Log{"init"}));  // selections by the program raise nothing
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 1);
    EXPECT_EQ(dlg.log.back(), "selendok 1");

    // The check box: a click toggles it, then BN_CLICKED; the edit's text is read back from the widget.
    gtk_button_clicked(GTK_BUTTON(Widget(dlg.m_check)));
    EXPECT_EQ(dlg.log.back(), "check 0");
    gtk_entry_set_text(GTK_ENTRY(Widget(dlg.m_edit)), "MYCARD");
    CString label;
    dlg.m_edit.GetWindowText(label);
    EXPECT_EQ(label, u"MYCARD");

    dlg.m_ok.EnableWindow(FALSE);
    EXPECT_FALSE(gtk_widget_get_sensitive(ok));
    dlg.m_progress.SetRange(0, 100);
    dlg.m_progress.SetPos(50);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(Widget(dlg.m_progress))), 0.5);
    dlg.DestroyWindow();
}

TEST_F(Gtk, ClosingTheWindowCancelsTheModalDialog)
{
    CTestDlg dlg;
    dlg.SetTimer(1, 10, nullptr);  // no window yet: fails
    // Once the loop runs and the window is on the screen, it is closed as the title bar's close button would.
    guint source = g_timeout_add(10, [](gpointer) -> gboolean {
        bool closed = false;
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it; it = it->next)
            if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(it->data)), "Test dialog") == 0 &&
                gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
                gtk_window_close(GTK_WINDOW(it->data));
                closed = true;
            }
        g_list_free(windows);
        return closed ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }, nullptr);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.log, (Log{"init", "syscommand default", "cancel", "destroy"}));
    (void)source;
}

TEST_F(Gtk, SystemMenuItemsAreTheHeaderBarsWindowMenu)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    CMenu* menu = dlg.GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, IDM_TEST_ABOUT, u"&About Test...");

    GtkWidget* window = Widget(dlg);
    GtkWidget* header = gtk_window_get_titlebar(GTK_WINDOW(window));
    ASSERT_TRUE(header && GTK_IS_HEADER_BAR(header));
    GtkWidget* button = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(header));
    for (GList* it = children; it; it = it->next)
        if (GTK_IS_MENU_BUTTON(it->data)) button = GTK_WIDGET(it->data);
    g_list_free(children);
    ASSERT_NE(button, nullptr);
    GtkMenu* popup = gtk_menu_button_get_popup(GTK_MENU_BUTTON(button));
    ASSERT_NE(popup, nullptr);
    // Close, a separator, then the program's item, its & shown as GTK's mnemonic underscore.
    std::vector<std::string> labels;
    GtkWidget* about = nullptr;
    GList* items = gtk_container_get_children(GTK_CONTAINER(popup));
    for (GList* it = items; it; it = it->next) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(it->data)) {
            labels.push_back("-");
            continue;
        }
        labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(it->data)));
        about = GTK_WIDGET(it->data);
    }
    g_list_free(items);
    EXPECT_EQ(labels, (std::vector<std::string>{"_Close", "-", "_About Test..."}));
    // Alt+Space opens it from the keyboard, as the system menu opens on Windows.
    auto press = [&](GdkModifierType state) {
        GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
        key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        key->key.keyval = GDK_KEY_space;
        key->key.state = state;
        gboolean handled = FALSE;
        g_signal_emit_by_name(window, "key-press-event", key, &handled);
        gdk_event_free(key);
        return handled != FALSE;
    };
    ASSERT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)));
    EXPECT_TRUE(press(GDK_MOD1_MASK));
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))) << "Alt+Space did not open the window menu";
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), FALSE);
    gtk_menu_item_activate(GTK_MENU_ITEM(about));
    EXPECT_EQ(dlg.log.back(), "about 16");
    dlg.DestroyWindow();
}
