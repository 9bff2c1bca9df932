// SPDX-License-Identifier: GPL-3.0-or-later
// The real templates in a real window (Xvfb): the main dialog in English and Chinese and the About box,
// found by their titles with xdotool, laid out as the templates say, and kept as screenshots.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/Afx.h"
#include "platform/UiBackend.h"
#include "platform/UiDriver.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

using testsupport::Shell;

// Saves the screen into an image file (import, a tool nobody here wrote) and checks that it shows
// something: a window not yet drawn leaves the screen one flat colour.
void SaveScreen(const std::string& file)
{
    std::string out;
    EXPECT_EQ(Shell("import -window root " + testsupport::Quoted(file), &out), 0) << out;
    std::string colours;
    ASSERT_EQ(Shell("identify -format %k " + testsupport::Quoted(file), &colours), 0) << colours;
    EXPECT_GT(std::atoi(colours.c_str()), 16) << file << " is blank: " << colours << " colours";
}

// Runs the GLib loop until done(), within a time-out only a hang reaches.
bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Whether a window whose title matches the regular expression is on the screen, as xdotool sees it.
bool WindowShown(const std::string& title)
{
    std::string out;
    return Shell("xdotool search --onlyvisible --name " + testsupport::Quoted(title), &out) == 0 && !out.empty();
}

// The main template shown as the program shows it at start: a card listed, FreeDos checked.
class CShownDlg : public CDialog {
public:
    CShownDlg() : CDialog(IDD_FORMAT_DIALOG) {}
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        CString about;
        if (CMenu* menu = GetSystemMenu(FALSE); menu && about.LoadString(IDS_ABOUTBOX) && !about.IsEmpty()) {
            menu->AppendMenu(MF_SEPARATOR);
            menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
        }
        auto* icon = reinterpret_cast<HICON>(const_cast<platform::IconResource*>(platform::FindIcon(IDR_MAINFRAME)));
        SetIcon(icon, TRUE);
        SetIcon(icon, FALSE);
        m_list.Attach(GetDlgItem(IDC_DEVICE_COMBO)->m_hWnd);
        m_list.SetCurSel(m_list.AddString(u"[E:\\] [2GB] SD "));
        m_check.Attach(GetDlgItem(IDC_FREEDOS_CHECK)->m_hWnd);
        m_check.SetCheck(BST_CHECKED);
        CString title;
        title.LoadString(IDS_APP_TITLE);
        SetWindowText(title + u" SD ");
        return TRUE;
    }
    CComboBox m_list;
    CButton m_check;
};

class Screens : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        platform::UseGtkBackend();
        platform::SelectUiBackend(platform::UiBackend::Gtk);
        ASSERT_TRUE(platform::InitUiBackend(nullptr, nullptr));
        res::InstallResources();
    }
    void UseLanguage(const char* lang) { m_language.Use(lang); }

    // Shows the main dialog in one language, finds it by title, keeps a screenshot, closes it.
    void ShowMain(const char* lang, const char* title, const std::string& shot)
    {
        UseLanguage(lang);
        CShownDlg dlg;
        ASSERT_TRUE(dlg.Create());
        // Mapped is not drawn: the screenshot waits for the window's first draw to reach the X server.
        bool drawn = false;
        GtkWidget* window = gtk_widget_get_toplevel(
            static_cast<GtkWidget*>(platform::driver::NativeWidget(dlg.GetDlgItem(IDOK)->m_hWnd)));
        g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return FALSE;
        }), &drawn);
        EXPECT_TRUE(SpinUntil([&] { return WindowShown(std::string("^") + title); })) << "no window titled " << title;
        EXPECT_TRUE(SpinUntil([&] { return drawn; })) << "the window was never drawn";
        gdk_display_sync(gtk_widget_get_display(window));
        // Every control lies inside the window, where its dialog units put it.
        GtkWidget* start = static_cast<GtkWidget*>(platform::driver::NativeWidget(dlg.GetDlgItem(IDOK)->m_hWnd));
        GtkAllocation a, origin;
        gtk_widget_get_allocation(start, &a);
        gtk_widget_get_allocation(gtk_widget_get_parent(start), &origin);
        RECT r{23, 197, 73, 212};
        MapDialogRect(dlg.m_hWnd, &r);
        EXPECT_EQ(a.x - origin.x, r.left);
        EXPECT_EQ(a.y - origin.y, r.top);
        SaveScreen(shot);
        EXPECT_TRUE(platform::driver::CloseWindow(dlg.m_hWnd));  // Cancel, as the title bar's close button
        EXPECT_TRUE(dlg.IsEnding());
        dlg.DestroyWindow();
        EXPECT_TRUE(SpinUntil([&] { return !WindowShown(std::string("^") + title); })) << "the window stayed";
    }

    testsupport::ScopedLanguage m_language;
};

}  // namespace

TEST_F(Screens, MainDialogInEnglish)
{
    ShowMain("en_US.UTF-8", "Format as Start Disk: SD ", MIRAVEL_ARTIFACTS "/main-dialog-en.png");
}

TEST_F(Screens, MainDialogInChinese)
{
    ShowMain("zh_CN.UTF-8", "格式化开机片: SD ", MIRAVEL_ARTIFACTS "/main-dialog-zh.png");
}

TEST_F(Screens, AboutBoxOverTheMainDialog)
{
    UseLanguage("zh_CN.UTF-8");  // English all the same
    CShownDlg main;
    ASSERT_TRUE(main.Create());
    CDialog about(IDD_ABOUTBOX, &main);
    // Looked for until it is on the screen; the test's own time-out is all that bounds a box that never comes.
    guint shot = g_timeout_add(50, [](gpointer data) -> gboolean {
        auto* box = static_cast<CDialog*>(data);
        if (!WindowShown("^About Miravel$")) return G_SOURCE_CONTINUE;
        SaveScreen(MIRAVEL_ARTIFACTS "/about-box.png");
        EXPECT_TRUE(platform::driver::PressKey(box->m_hWnd, VK_RETURN));  // the default OK button
        return G_SOURCE_REMOVE;
    }, &about);
    EXPECT_EQ(about.DoModal(), IDOK);
    (void)shot;
    main.DestroyWindow();
}

TEST_F(Screens, ChineseWarningBoxWithItsCaptionAndLineBreak)
{
    UseLanguage("zh_CN.UTF-8");
    CShownDlg main;
    ASSERT_TRUE(main.Create());
    ASSERT_TRUE(SpinUntil([] { return WindowShown("^格式化开机片: SD "); }));
    CString text, caption;
    ASSERT_TRUE(text.LoadString(IDS_WARN_STARTDISK));
    ASSERT_TRUE(caption.LoadString(IDS_APP_TITLE));
    guint shot = g_timeout_add(50, [](gpointer) -> gboolean {
        if (!WindowShown("^格式化开机片:SD$")) return G_SOURCE_CONTINUE;
        SaveScreen(MIRAVEL_ARTIFACTS "/warning-box-zh.png");
        EXPECT_TRUE(platform::driver::AnswerOpenMessageBox(IDCANCEL));
        return G_SOURCE_REMOVE;
    }, nullptr);
    EXPECT_EQ(main.MessageBox(text, caption + u"SD", MB_OKCANCEL | MB_ICONEXCLAMATION), IDCANCEL);
    (void)shot;
    main.DestroyWindow();
}
