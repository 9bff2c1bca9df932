// SPDX-License-Identifier: GPL-3.0-or-later
// Dialog behaviour headless: message maps, posted messages, timers, message boxes, modal loops, threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HeadlessFixture.h"
#include "platform/Handles.h"

using namespace platform::driver;
using namespace std::chrono_literals;
using Log = std::vector<std::string>;

namespace {
// An application object for the command routing test; only one may exist at a time.
class CTestApp : public CWinApp {
public:
    int helpCalls = 0;
    void OnTestHelp() { ++helpCalls; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
    ON_COMMAND(ID_HELP, &CTestApp::OnTestHelp)
END_MESSAGE_MAP()
}  // namespace

TEST_F(Headless, PostedMessagesFromAWorkerReachTheirHandlersInPostingOrder)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    HWND hwnd = dlg.m_hWnd;
    std::thread worker([hwnd] {
        for (WPARAM i = 0; i < 50; ++i) PostMessageW(hwnd, (i % 2) ? WM_TEST_SECOND : WM_TEST_FIRST, i, 0);
    });
    ASSERT_TRUE(PumpUntil([&] { return dlg.log.size() == 51; }, 5s));
    worker.join();
    for (std::size_t i = 0; i < 50; ++i)
        EXPECT_EQ(dlg.log[i + 1], std::string(i % 2 ? "second " : "first ") + std::to_string(i));
    dlg.DestroyWindow();
    // Once the window is gone, posting fails and nothing reaches the old object.
    EXPECT_FALSE(PostMessageW(hwnd, WM_TEST_FIRST, 99, 0));
    EXPECT_EQ(dlg.log.back(), "destroy");
}

TEST_F(Headless, GetWindowTextFromAWorkerWaitsForTheUiThreadToAnswer)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.m_edit.SetWindowText(u"LABEL");
    platform::MessageQueue& queue = platform::MessageQueue::ForCurrentThread();
    queue.DispatchPending();  // whatever the window queued for itself, so that the next one is the worker's
    std::atomic<bool> done{false};
    CString seen;
    std::thread worker([&] {
        dlg.m_edit.GetWindowText(seen);
        done = true;
    });
    // The worker's request is waiting in this thread's queue, and the worker with it until the loop runs.
    EXPECT_TRUE(queue.WaitForMessage(5s));
    EXPECT_FALSE(done.load());
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 5s));
    worker.join();
    EXPECT_EQ(seen, u"LABEL");
    dlg.DestroyWindow();
}

TEST_F(Headless, TimersFireOnTheTestClockInTimeOrderAfterPostedMessages)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.SetTimer(17, 512, nullptr), 17u);
    EXPECT_EQ(dlg.SetTimer(18, 200, nullptr), 18u);
    EXPECT_EQ(TimerPeriod(dlg.m_hWnd, 17), 512u);
    dlg.PostMessage(WM_TEST_FIRST, 1);
    AdvanceTime(511ms);
    EXPECT_EQ(dlg.log, (Log{"init", "first 1", "timer 18", "timer 18"}));  // at 200 and 400
    AdvanceTime(1ms);
    EXPECT_EQ(dlg.log.back(), "timer 17");
    // A handler may kill its own timer; resetting an id restarts its period.
    dlg.onTimer = [](CTestDlg& d, UINT_PTR id) {
        if (id == 18) d.KillTimer(18);
    };
    AdvanceTime(100ms);  // 18 falls due at 600
    EXPECT_EQ(dlg.log.back(), "timer 18");
    EXPECT_EQ(TimerPeriod(dlg.m_hWnd, 18), 0u);
    EXPECT_FALSE(dlg.KillTimer(18));
    dlg.SetTimer(17, 512, nullptr);  // now due at 612 + 512
    AdvanceTime(1000ms);
    EXPECT_EQ(std::count(dlg.log.begin(), dlg.log.end(), "timer 17"), 2);
    // A timer procedure is not supported and says so.
    EXPECT_EQ(dlg.SetTimer(20, 10, reinterpret_cast<void*>(&InstallTestTemplates)), 0u);
    HWND hwnd = dlg.m_hWnd;
    dlg.DestroyWindow();
    EXPECT_EQ(TimerPeriod(hwnd, 17), 0u);  // the window's timers went with it
    std::size_t before = dlg.log.size();
    AdvanceTime(2000ms);
    EXPECT_EQ(dlg.log.size(), before);
}

TEST_F(Headless, MessageBoxesAreRecordedAndAnsweredByTheTest)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    QueueMessageBoxAnswer(IDOK);
    EXPECT_EQ(dlg.MessageBox(u"first", u"Caption", MB_OKCANCEL | MB_ICONEXCLAMATION), IDOK);
    // With no answer queued: OK for an OK box, Cancel (changing nothing) for an OK/Cancel box.
    EXPECT_EQ(dlg.MessageBox(u"second", u"Caption", MB_OK | MB_ICONHAND), IDOK);
    EXPECT_EQ(dlg.MessageBox(u"third", u"Caption", MB_OKCANCEL | MB_ICONEXCLAMATION), IDCANCEL);
    SetMessageBoxHandler([](const MessageBoxRecord& box) { return box.text == u"fourth" ? IDOK : IDCANCEL; });
    EXPECT_EQ(dlg.MessageBox(u"fourth", nullptr, MB_OKCANCEL), IDOK);
    const auto& boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].owner, dlg.m_hWnd);
    EXPECT_EQ(boxes[0].type, 0x31u);
    EXPECT_EQ(boxes[1].type, 0x10u);
    EXPECT_EQ(boxes[2].answer, IDCANCEL);
    EXPECT_EQ(boxes[3].caption, u"Error");  // no caption and no application name
    EXPECT_TRUE(dlg.IsWindowEnabled());     // the owner is enabled again after each box
    dlg.DestroyWindow();
}

TEST_F(Headless, MessagesAndTimersAreHandledWhileAMessageBoxIsOpen)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // The first message opens a box; the messages queued behind it, and a timer, run while it is open.
    dlg.onFirst = [](CTestDlg& d, WPARAM wParam, LPARAM) {
        if (wParam == 1) d.MessageBox(u"result", u"Caption", MB_OK);
    };
    bool ownerDisabled = false;
    SetMessageBoxHandler([&](const MessageBoxRecord&) {
        ownerDisabled = !dlg.IsWindowEnabled();
        PumpMessages();
        AdvanceTime(20ms);
        dlg.log.push_back("box closed");
        return IDOK;
    });
    dlg.SetTimer(18, 16, nullptr);
    dlg.PostMessage(WM_TEST_FIRST, 1);
    dlg.PostMessage(WM_TEST_SECOND, 2);
    dlg.PostMessage(WM_TEST_FIRST, 3);
    PumpMessages();
    EXPECT_EQ(dlg.log, (Log{"init", "first 1", "second 2", "first 3", "timer 18", "box closed"}));
    EXPECT_TRUE(ownerDisabled);
    dlg.DestroyWindow();
}

TEST_F(Headless, ModalDialogRunsUntilEndDialogAndIsDestroyedBeforeItReturns)
{
    CTestDlg dlg;
    HWND during = nullptr;
    SetModalHook([&](CDialog& d) {
        during = d.m_hWnd;
        EXPECT_EQ(&d, &dlg);
        EXPECT_TRUE(TypeText(d.m_hWnd, IDC_TEST_EDIT, u"X"));
        EXPECT_TRUE(Click(d.m_hWnd, IDOK));  // OnOK: data exchange, then EndDialog(IDOK)
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.initCalls, 1);
    EXPECT_EQ(dlg.log, (Log{"init", "ok", "destroy"}));
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_edit.m_hWnd, nullptr);  // bound controls are released with the window
    EXPECT_FALSE(IsWindow(during));
}

TEST_F(Headless, CloseEscAndTheSystemMenuReachOnCancel)
{
    struct Case {
        const char* name;
        std::function<bool(HWND)> act;
    };
    const Case cases[] = {
        {"close button", [](HWND h) { return CloseWindow(h); }},
        {"escape", [](HWND h) { return PressKey(h, VK_ESCAPE); }},
        {"cancel button", [](HWND h) { return Click(h, IDCANCEL); }},
        {"posted WM_CLOSE", [](HWND h) { return PostMessageW(h, WM_CLOSE, 0, 0) != FALSE; }},
    };
    for (const Case& c : cases) {
        CTestDlg dlg;
        SetModalHook([&](CDialog& d) { EXPECT_TRUE(c.act(d.m_hWnd)) << c.name; });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << c.name;
        EXPECT_EQ(std::count(dlg.log.begin(), dlg.log.end(), "cancel"), 1) << c.name;
    }
}

TEST_F(Headless, ClosingDoesNothingWhileCancelIsDisabled)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.GetDlgItem(IDCANCEL)->EnableWindow(FALSE);
    EXPECT_TRUE(CloseWindow(dlg.m_hWnd));
    EXPECT_FALSE(dlg.IsEnding());
    EXPECT_EQ(dlg.log, (Log{"init", "syscommand default"}));
    dlg.DestroyWindow();
}

TEST_F(Headless, SystemMenuItemsAndCommandsWithTheLowBitsSet)
{
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    CMenu* menu = dlg.GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    UINT before = menu->GetMenuItemCount();
    EXPECT_FALSE(ChooseSystemMenuItem(dlg.m_hWnd, IDM_TEST_ABOUT));  // not in the menu yet
    EXPECT_TRUE(menu->AppendMenu(MF_SEPARATOR));
    EXPECT_TRUE(menu->AppendMenu(MF_STRING, IDM_TEST_ABOUT, u"&About..."));
    EXPECT_FALSE(menu->AppendMenu(MF_STRING, 0x20, nullptr));
    ASSERT_EQ(menu->GetMenuItemCount(), before + 2);
    EXPECT_TRUE(menu->Items().back().text == u"&About...");
    EXPECT_TRUE(ChooseSystemMenuItem(dlg.m_hWnd, IDM_TEST_ABOUT));
    dlg.SendMessage(WM_SYSCOMMAND, IDM_TEST_ABOUT | 0xF);
    EXPECT_EQ(dlg.log, (Log{"init", "about 16", "about 31"}));
    // Default processing of the standard commands: move is the window manager's, close cancels.
    EXPECT_TRUE(ChooseSystemMenuItem(dlg.m_hWnd, SC_MOVE));
    EXPECT_FALSE(dlg.IsEnding());
    EXPECT_TRUE(ChooseSystemMenuItem(dlg.m_hWnd, SC_CLOSE));
    EXPECT_TRUE(dlg.IsEnding());
    EXPECT_EQ(dlg.log.back(), "cancel");
    // Reverting gives back the standard menu (and no menu pointer).
    EXPECT_EQ(dlg.GetSystemMenu(TRUE), nullptr);
    EXPECT_EQ(dlg.GetSystemMenu(FALSE)->GetMenuItemCount(), before);
    dlg.DestroyWindow();
}

TEST_F(Headless, NestedModalDialogDisablesItsOwnerAndCommandsReachTheApplication)
{
    CTestApp app;
    CTestDlg main;
    app.m_pMainWnd = &main;
    bool ownerDisabled = false;
    SetModalHook([&](CDialog& d) {
        if (&d == &main) {
            // The inner dialog has no parent given: it is owned by the main window.
            CTestDlg inner;
            EXPECT_EQ(inner.DoModal(), IDOK);
            EXPECT_TRUE(main.IsWindowEnabled());
            main.SendMessage(WM_COMMAND, ID_HELP);  // not the dialog's: routed to the application
            main.EndDialog(5);
        } else {
            ownerDisabled = !main.IsWindowEnabled();
            EXPECT_FALSE(Click(main.m_hWnd, IDOK));  // the owner takes no input meanwhile
            EXPECT_TRUE(Click(d.m_hWnd, IDOK));
        }
    });
    EXPECT_EQ(main.DoModal(), 5);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_EQ(app.helpCalls, 1);
    EXPECT_EQ(main.log, (Log{"init", "destroy"}));
}

TEST_F(Headless, ModalDialogNobodyEndsGivesUpAfterTheTimeout)
{
    CTestDlg dlg;
    SetModalTimeout(100ms);
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST_F(Headless, MissingTemplateFailsCleanly)
{
    CDialog dlg(4711);
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_EQ(GetLastError(), 1814u);  // ERROR_RESOURCE_NAME_NOT_FOUND
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST_F(Headless, RunApplicationRunsInitInstanceAndItsExitCode)
{
    struct CExitApp : CWinApp {
        bool ran = false;
        BOOL InitInstance() override
        {
            ran = true;
            return FALSE;
        }
        int ExitInstance() override { return 3; }
    } app;
    char name[] = "miravel";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(platform::RunApplication(1, argv), 3);
    EXPECT_TRUE(app.ran);
}
