// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 dialog backend over a window system of the test's own (the backend's call table swapped
// for a fake that records what the backend asks for and plays back what a user does): the layout in
// dialog units of the measured font, what the controls tell the dialog, timers, messages posted from
// another thread, the owner given back the activation, and the calls made to fail. The UI language
// when the environment names none comes from the system's display language.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/mfc/tests/TestDialog.h"
#include "IUiBackend.h"
#include "Win32Calls.h"
#include "Win32UiCalls.h"
#include "platform/Locale.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::win32::ControlSpec;
using platform::win32::UiCalls;
using platform::win32::UiEvents;

struct FakeWindow {
    std::u16string className;  // empty for a dialog
    std::u16string text;
    int id = 0;
    std::uint32_t style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    FakeWindow* owner = nullptr;
    bool enabled = true;
    bool check = false;
    std::vector<std::u16string> items;
    int selected = -1;
    void* tag = nullptr;
};

// The window system the backend sees. Each pumpOne plays the next user step; a wake from any thread
// is delivered first. With nothing left to do the fake quits, so that no test can hang.
struct FakeSystem {
    const UiEvents* events = nullptr;
    std::vector<std::unique_ptr<FakeWindow>> windows;
    std::vector<std::string> log;
    std::deque<std::function<void()>> steps;
    std::atomic<bool> wake{false};
    std::uint32_t createDialogError = 0;
    std::uint32_t messageBoxError = 0;
    int baseX = 8;
    int baseY = 16;
    void* focus = nullptr;
    int defaultButton = 0;
    std::vector<std::pair<std::uint32_t, std::u16string>> menu;
    std::vector<std::uintptr_t> timers;

    FakeWindow* Dialog(const std::u16string& title)
    {
        for (auto& w : windows)
            if (w->className.empty() && w->text == title) return w.get();
        return nullptr;
    }
    FakeWindow* Control(FakeWindow* dialog, int id)
    {
        for (auto& w : windows)
            if (w->owner == dialog && !w->className.empty() && w->id == id) return w.get();
        return nullptr;
    }
    // "main" for the first dialog made, "dialog" for any other, "control N" for a control.
    std::string Name(void* window)
    {
        auto* w = static_cast<FakeWindow*>(window);
        if (!w->className.empty()) return "control " + std::to_string(w->id);
        return !windows.empty() && windows.front().get() == w ? "main" : "dialog";
    }
    // What a user's action makes the system send: WM_COMMAND from a control to its dialog.
    void Command(FakeWindow* control, int code)
    {
        events->command(control->owner->tag, control->id, code, control);
    }
};

FakeSystem* g_fake = nullptr;
const UiEvents* g_events = nullptr;  // the backend starts once per process

FakeSystem& F() { return *g_fake; }

platform::win32::UiCallTable FakeTable()
{
    platform::win32::UiCallTable t{};
    t.start = [](const UiEvents* events) -> std::uint32_t {
        g_events = events;
        return 0;
    };
    t.createFont = [](const char16_t* face, int points, void** font, int* baseX, int* baseY) -> std::uint32_t {
        F().log.push_back("font " + platform::Utf16ToUtf8(face) + " " + std::to_string(points));
        *font = &F();
        *baseX = F().baseX;
        *baseY = F().baseY;
        return 0;
    };
    t.deleteFont = [](void*) {};
    t.createDialog = [](const char16_t* title, std::uint32_t style, std::uint32_t, int width, int height, void* owner,
                        void* tag, void** window) -> std::uint32_t {
        if (F().createDialogError) return F().createDialogError;
        auto w = std::make_unique<FakeWindow>();
        w->text = title;
        w->style = style;
        w->cx = width;
        w->cy = height;
        w->owner = static_cast<FakeWindow*>(owner);
        w->tag = tag;
        *window = w.get();
        F().windows.push_back(std::move(w));
        return 0;
    };
    t.createControl = [](void* dialog, const ControlSpec* spec, void*, void** control) -> std::uint32_t {
        auto w = std::make_unique<FakeWindow>();
        w->className = spec->className;
        w->text = spec->text ? spec->text : u"";
        w->id = spec->id;
        w->style = spec->style;
        w->x = spec->x;
        w->y = spec->y;
        w->cx = spec->cx;
        w->cy = spec->cy;
        w->owner = static_cast<FakeWindow*>(dialog);
        *control = w.get();
        F().windows.push_back(std::move(w));
        return 0;
    };
    t.destroyWindow = [](void* window) { F().log.push_back("destroy " + F().Name(window)); };
    t.showDialog = [](void* dialog, void* focus) {
        F().log.push_back("show " + F().Name(dialog));
        F().focus = focus;
    };
    t.setDefaultButton = [](void*, int id) { F().defaultButton = id; };
    t.setText = [](void* window, const char16_t* text) { static_cast<FakeWindow*>(window)->text = text; };
    t.getText = [](void* window, std::u16string* text) { *text = static_cast<FakeWindow*>(window)->text; };
    t.enable = [](void* window, bool enabled) {
        static_cast<FakeWindow*>(window)->enabled = enabled;
        F().log.push_back((enabled ? "enable " : "disable ") + F().Name(window));
    };
    t.show = [](void*, bool) {};
    t.setCheck = [](void* button, bool checked) { static_cast<FakeWindow*>(button)->check = checked; };
    t.getCheck = [](void* button) { return static_cast<FakeWindow*>(button)->check; };
    t.setComboItems = [](void* combo, const std::vector<std::u16string>* items, int selected) {
        static_cast<FakeWindow*>(combo)->items = *items;
        static_cast<FakeWindow*>(combo)->selected = selected;
    };
    t.setComboSelection = [](void* combo, int selected) { static_cast<FakeWindow*>(combo)->selected = selected; };
    t.getComboSelection = [](void* combo) { return static_cast<FakeWindow*>(combo)->selected; };
    t.setProgress = [](void*, int, int, int) {};
    t.setLimitText = [](void*, unsigned) {};
    t.setWindowIcon = [](void*, unsigned) {};
    t.setStaticIcon = [](void*, unsigned) {};
    t.resetSystemMenu = [](void*) { F().menu.clear(); };
    t.appendSystemMenu = [](void*, std::uint32_t id, const char16_t* text, bool) {
        F().menu.emplace_back(id, text ? text : u"-");
    };
    t.setTimer = [](void*, std::uintptr_t id, unsigned) -> std::uint32_t {
        F().timers.push_back(id);
        return 0;
    };
    t.killTimer = [](void*, std::uintptr_t id) { std::erase(F().timers, id); };
    t.messageBox = [](void* owner, const char16_t* text, const char16_t*, std::uint32_t, int* answer) -> std::uint32_t {
        F().log.push_back("box " + platform::Utf16ToUtf8(text) + (owner ? " over " + F().Name(owner) : ""));
        if (F().messageBoxError) return F().messageBoxError;
        *answer = IDOK;
        return 0;
    };
    t.pumpOne = [](void*) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            if (F().wake.exchange(false)) {
                F().events->wake();
                return true;
            }
            if (!F().steps.empty()) {
                auto step = std::move(F().steps.front());
                F().steps.pop_front();
                step();
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;  // WM_QUIT
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    t.postWake = [] { F().wake = true; };
    t.isIconic = [](void*) { return false; };
    t.minimize = [](void*) {};
    return t;
}

class Win32BackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_fake = &m_fake;
        UiCalls() = FakeTable();
        InstallTestTemplates();
        platform::SelectUiBackend(platform::UiBackend::Gtk);  // the window backend, not the headless one
        platform::UseWindowBackend();
        ASSERT_TRUE(platform::InitUiBackend(nullptr, nullptr));
        m_fake.events = g_events;
        ASSERT_NE(m_fake.events, nullptr);
    }
    void TearDown() override
    {
        platform::SetWindowBackend(nullptr);
        UiCalls() = platform::win32::DefaultUiCalls();
        g_fake = nullptr;
    }
    FakeWindow* Main() { return m_fake.Dialog(u"Test dialog"); }
    FakeWindow* Control(int id) { return m_fake.Control(Main(), id); }

    FakeSystem m_fake;
};

TEST_F(Win32BackendTest, LaysTheTemplateOutInUnitsOfTheMeasuredFontAndClosesOnEsc)
{
    CTestDlg dlg;
    m_fake.steps.push_back([&] {
        // 8 x 16 base units: a dialog unit is 2 pixels across and 2 down.
        ASSERT_NE(Main(), nullptr);
        EXPECT_EQ(Main()->cx, 328);
        EXPECT_EQ(Main()->cy, 364);
        FakeWindow* combo = Control(IDC_TEST_COMBO);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->className, u"ComboBox");
        EXPECT_EQ((std::vector<int>{combo->x, combo->y, combo->cx, combo->cy}), (std::vector<int>{14, 44, 298, 120}));
        FakeWindow* start = Control(IDOK);
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->text, u"Start");
        EXPECT_EQ(start->style & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        EXPECT_EQ(m_fake.defaultButton, IDOK);
        // The first tab stop has the keyboard; the template's check box state is shown.
        EXPECT_EQ(m_fake.focus, combo);
        EXPECT_TRUE(Control(IDC_TEST_CHECK)->check);
        // Esc comes from the dialog manager as a click on Cancel.
        m_fake.Command(Control(IDCANCEL), BN_CLICKED);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(m_fake.log.front(), "font MS Shell Dlg 8");
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"init", "cancel", "destroy"}));
    EXPECT_EQ(m_fake.log.back(), "destroy main");
}

TEST_F(Win32BackendTest, WhatTheUserDoesInTheControlsReachesTheDialog)
{
    CTestDlg dlg;
    m_fake.steps.push_back([&] {
        // The system has toggled the check box itself before it tells.
        Control(IDC_TEST_CHECK)->check = false;
        m_fake.Command(Control(IDC_TEST_CHECK), BN_CLICKED);
    });
    m_fake.steps.push_back([&] {
        dlg.m_combo.AddString(u"beta");
        dlg.m_combo.AddString(u"alpha");
        // The list is shown in the layer's sorted order, so that an index means the same on both sides.
        EXPECT_EQ(Control(IDC_TEST_COMBO)->items, (std::vector<std::u16string>{u"alpha", u"beta"}));
        Control(IDC_TEST_COMBO)->selected = 1;
        m_fake.Command(Control(IDC_TEST_COMBO), CBN_SELCHANGE);
    });
    m_fake.steps.push_back([&] {
        Control(IDC_TEST_EDIT)->text = u"typed";
        m_fake.Command(Control(IDC_TEST_EDIT), EN_CHANGE);
        CString text;
        dlg.m_edit.GetWindowText(text);
        EXPECT_EQ(text, CString(u"typed"));
    });
    m_fake.steps.push_back([&] {
        // A disabled Start takes no Enter; enabled, Enter is Start.
        dlg.m_ok.EnableWindow(FALSE);
        EXPECT_FALSE(Control(IDOK)->enabled);
        m_fake.events->command(Main()->tag, IDOK, BN_CLICKED, nullptr);
        EXPECT_EQ(dlg.log.back(), "selendok 1");
        dlg.m_ok.EnableWindow(TRUE);
        m_fake.events->command(Main()->tag, IDOK, BN_CLICKED, nullptr);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"init", "check 0", "selendok 1", "ok", "destroy"}));
}

TEST_F(Win32BackendTest, TimersMenuAndMessagesFromAnotherThreadArrive)
{
    CTestDlg dlg;
    std::thread worker;
    m_fake.steps.push_back([&] {
        dlg.GetSystemMenu(FALSE)->AppendMenu(MF_STRING, IDM_TEST_ABOUT, u"About");
        // The system keeps its own Move and Close; the dialog's item follows them.
        EXPECT_EQ(m_fake.menu, (std::vector<std::pair<std::uint32_t, std::u16string>>{{IDM_TEST_ABOUT, u"About"}}));
        m_fake.events->sysCommand(Main()->tag, IDM_TEST_ABOUT);
        dlg.SetTimer(5, 100, nullptr);
        m_fake.events->timer(Main()->tag, 5);
        dlg.KillTimer(5);
        EXPECT_TRUE(m_fake.timers.empty());
        // A WM_TIMER already in the system's queue when the timer was killed is not delivered.
        m_fake.events->timer(Main()->tag, 5);
    });
    m_fake.steps.push_back([&] {
        dlg.onFirst = [](CTestDlg& d, WPARAM, LPARAM) { d.EndDialog(IDOK); };
        HWND hwnd = dlg.m_hWnd;
        worker = std::thread([hwnd] { PostMessageW(hwnd, WM_TEST_FIRST, 7, 0); });
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    worker.join();
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"init", "about 16", "timer 5", "first 7", "destroy"}));
}

TEST_F(Win32BackendTest, AModalDialogOrBoxGivesItsOwnerTheActivationBack)
{
    CTestDlg dlg;
    m_fake.steps.push_back([&] {
        m_fake.log.clear();
        EXPECT_EQ(dlg.MessageBox(u"Sure?", u"Test", MB_OKCANCEL), IDOK);
        // The layer disables the owner; it is enabled again for the system's box to disable and
        // enable it itself, so that the activation comes back to it when the box goes.
        EXPECT_EQ(m_fake.log, (std::vector<std::string>{"disable main", "enable main", "box Sure? over main", "enable main"}));
        m_fake.log.clear();
        CTestDlg inner(&dlg);
        m_fake.steps.push_front([&] { m_fake.events->command(inner.m_hWnd, IDOK, BN_CLICKED, nullptr); });
        EXPECT_EQ(inner.DoModal(), IDOK);
        // The owner is disabled while the inner dialog is open and enabled before that window goes.
        auto at = [&](const char* entry) { return std::find(m_fake.log.begin(), m_fake.log.end(), entry) - m_fake.log.begin(); };
        const auto end = static_cast<std::ptrdiff_t>(m_fake.log.size());
        ASSERT_LT(at("disable main"), end);
        ASSERT_LT(at("enable main"), end);
        ASSERT_LT(at("destroy dialog"), end);
        EXPECT_LT(at("disable main"), at("enable main"));
        EXPECT_LT(at("enable main"), at("destroy dialog")) << "owner enabled only after its modal dialog went";
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(Win32BackendTest, CallsThatFailEndTheDialogOrTheBoxInsteadOfHanging)
{
    {
        // No window: the dialog ends at once with -1, as DialogBox does, and nothing waits for input.
        m_fake.createDialogError = 1400;
        CTestDlg dlg;
        bool played = false;
        m_fake.steps.push_back([&] { played = true; });
        EXPECT_EQ(dlg.DoModal(), -1);
        EXPECT_FALSE(played);
        EXPECT_FALSE(dlg.m_hWnd);
    }
    m_fake.createDialogError = 0;
    m_fake.steps.clear();
    {
        // A box the system cannot show answers 0: neither OK nor Cancel, so nothing is agreed to.
        m_fake.messageBoxError = 8;
        CTestDlg dlg;
        int answer = -2;
        m_fake.steps.push_back([&] {
            answer = dlg.MessageBox(u"Erase?", u"Test", MB_OKCANCEL);
            dlg.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(answer, 0);
    }
}

TEST(WindowsUiLanguage, TheDisplayLanguageDecides)
{
    testsupport::ScopedEnvironment env;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) env.Set(name, nullptr);
    static std::uint16_t language = 0;
    platform::win32::ScopedWin32Call call(&platform::win32::Win32CallTable::uiLanguage, [](std::uint16_t* out) -> std::uint32_t {
        *out = language;
        return 0;
    });
    const struct {
        std::uint16_t id;
        bool chinese;
    } cases[] = {{0x0804, true},  {0x1004, true},  {0x0004, true},  {0x7804, true},  // zh-CN, zh-SG, zh-Hans, zh
                 {0x0404, false}, {0x0C04, false}, {0x7C04, false},                   // zh-TW, zh-HK, zh-Hant
                 {0x0409, false}, {0x0411, false}};                                    // en-US, ja-JP
    for (const auto& c : cases) {
        language = c.id;
        EXPECT_EQ(platform::UiLanguageIsChinese(), c.chinese) << std::hex << c.id;
    }
    // The locale variables a Linux program follows change nothing: the system's language decides.
    language = 0x0804;
    env.Set("LANG", "en_US.UTF-8");
    EXPECT_TRUE(platform::UiLanguageIsChinese());
    language = 0x0409;
    env.Set("LANG", "zh_CN.UTF-8");
    EXPECT_FALSE(platform::UiLanguageIsChinese());
}

}  // namespace
