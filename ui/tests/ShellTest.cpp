// SPDX-License-Identifier: GPL-3.0-or-later
// The main dialog's start-up and shutdown order, its system menu and About box, and both UI languages.
#include "UiTestSupport.h"

#include "platform/CMenu.h"
#include "res/resource.h"
#include "service/CardServiceWire.h"
#include "ui/AboutDlg.h"

namespace uitest {
namespace {

using platform::driver::MessageBoxes;
using platform::driver::TimerPeriod;

// What the dialog looked like when the service was asked for something.
struct Snapshot {
    std::string method;
    // Zero covers two states: the dialog has no window yet, or the window exists and the refresh
    // timer is not running.
    UINT refreshPeriod;
    // Stays -1 while the list control has no window, so 0 means a list that exists and is empty.
    // progressLow, progressHigh and freeDosCheck use -1 the same way.
    int items;
    int progressLow;
    int progressHigh;
    int freeDosCheck;
    int preselected;
};

// The service hook records a Snapshot from inside the calls start-up makes, so the order of
// entries in seen gives the order of the steps, and their values show how far the dialog had got
// at that moment.
TEST_F(DialogTest, StartUpConnectsThenStartsTimerThenEmptiesThenFills)
{
    // Drives count from A: as 0, so 5 is F: and 3 is D:. The higher letter goes in first, so the
    // sorted list checked below cannot come from insertion order.
    m_service.Insert(5, 8, 62720);   // F: MMC
    m_service.Insert(3, 2, 3932160);  // D: SD
    std::vector<Snapshot> seen;
    m_service.onCall = [&](const std::string& method) {
        // An item already in the list while the service connects must be gone once the list is
        // filled: the controls are emptied in between.
        if (method == cardwire::kStartPolling.name) m_dlg.m_comboDevice.AddString(u"stale");
        // The service can be called before the controls exist, hence the m_hWnd tests here and
        // below. A range left at -1 cannot be mistaken for the expected 0 to 100.
        int low = -1, high = -1;
        if (m_dlg.m_ctlProgress.m_hWnd) m_dlg.m_ctlProgress.GetRange(low, high);
        seen.push_back({method, m_dlg.m_hWnd ? TimerPeriod(m_dlg.m_hWnd, TIMER_REFRESH) : 0,
                        m_dlg.m_comboDevice.m_hWnd ? m_dlg.m_comboDevice.GetCount() : -1, low, high,
                        m_dlg.m_btnFreeDos.m_hWnd ? m_dlg.m_btnFreeDos.GetCheck() : -1,
                        m_dlg.m_nPreselectedDrive});
    };
    Open();

    // Connecting, the ready query and the fill make at least three calls. Further calls between
    // the second and the last are tolerated, because the fill is taken from the end.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, cardwire::kStartPolling.name);
    EXPECT_EQ(seen[0].refreshPeriod, 0u) << "the timer starts after the service is connected";
    EXPECT_EQ(seen[1].method, cardwire::kQueryReady.name);
    // A reference into the vector, valid as long as no further service call makes the hook append
    // to seen.
    const Snapshot& fill = seen.back();
    EXPECT_EQ(fill.method, cardwire::kGetCardTable.name);
    EXPECT_EQ(m_service.Calls(cardwire::kGetCardTable.name), 1) << "one fill during start-up";
    EXPECT_EQ(fill.refreshPeriod, REFRESH_PERIOD_MS);
    EXPECT_EQ(fill.items, 0) << "emptied before the fill";
    EXPECT_EQ(fill.progressLow, 0);
    EXPECT_EQ(fill.progressHigh, 100);
    EXPECT_EQ(fill.freeDosCheck, BST_CHECKED);

    // Filled: both cards sorted by letter, the lower drive (added first) selected, the title naming it.
    EXPECT_EQ(m_dlg.ItemTexts(), (std::vector<std::u16string>{u"[D:\\] [2GB SDSC] SD ", u"[F:\\] [32MB] MMC "}));
    EXPECT_EQ(m_dlg.SelectedDrive(), 3);
    // The window title has a blank on both sides of the type name; the caption of the warning box,
    // checked in LanguageTest, has none.
    EXPECT_EQ(m_dlg.Title(), Text(IDS_APP_TITLE) + u" SD ");
    EXPECT_EQ(m_dlg.m_ctlProgress.GetPos(), 0);
    EXPECT_EQ(m_dlg.m_nPreselectedDrive, -1);
    EXPECT_TRUE(MessageBoxes().empty()) << "a connected start shows nothing";
}

TEST_F(DialogTest, WithoutCardsTheTitleIsTheAppTitle)
{
    Open();
    EXPECT_EQ(m_dlg.m_comboDevice.GetCount(), 0);
    EXPECT_EQ(m_dlg.SelectedDrive(), -1);
    // Compared with the literal text instead of the resource, so this also pins the wording and
    // shows that no card type is appended.
    EXPECT_EQ(m_dlg.Title(), u"Format as Start Disk:");
    EXPECT_EQ(m_dlg.m_btnFreeDos.GetCheck(), BST_CHECKED);
    EXPECT_EQ(m_dlg.m_bFreeDos, 1);
}

TEST_F(DialogTest, ShutdownStopsTimerEndsPollingAndFreesTheClient)
{
    m_service.Insert(4, 2, 3932160);
    Open();
    // Copied beforehand, so that the timer can still be looked up by the old handle once the
    // window is destroyed.
    HWND hwnd = m_dlg.m_hWnd;
    ASSERT_NE(m_dlg.m_pCardTable, nullptr);
    // Both pointers must be set here, or the null checks after DestroyWindow would prove nothing.
    // Index 4 is drive E:.
    ASSERT_NE(m_dlg.m_pRecords[4], nullptr);

    m_dlg.DestroyWindow();
    EXPECT_EQ(TimerPeriod(hwnd, TIMER_REFRESH), 0u);
    EXPECT_EQ(m_service.Calls(cardwire::kEndPolling.name), 1);
    EXPECT_EQ(m_dlg.m_pService, nullptr);
    EXPECT_EQ(m_dlg.m_pCardTable, nullptr);
    EXPECT_EQ(m_dlg.m_pRecords[4], nullptr);
    // Time going on after the window is gone delivers no refresh to it.
    int tables = m_service.Calls(cardwire::kGetCardTable.name);
    Tick();
    EXPECT_EQ(m_service.Calls(cardwire::kGetCardTable.name), tables);
}

TEST_F(DialogTest, SystemMenuEndsWithSeparatorAndAboutItem)
{
    Open();
    // FALSE asks for the window's current menu; TRUE would reset it to the default and lose the
    // added items.
    CMenu* menu = m_dlg.GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    const auto& items = menu->Items();
    // Also keeps the unsigned size() - 2 below from wrapping round on a short menu.
    ASSERT_GE(items.size(), 3u) << "the standard commands come first";
    EXPECT_EQ(items[items.size() - 2].flags & MF_SEPARATOR, MF_SEPARATOR);
    EXPECT_EQ(items.back().id, static_cast<UINT_PTR>(IDM_ABOUTBOX));
    EXPECT_EQ(items.back().text.str(), u"&About Quillon...");
    EXPECT_EQ(m_dlg.GetIcon(TRUE), m_dlg.m_hIcon);
    EXPECT_EQ(m_dlg.GetIcon(FALSE), m_dlg.m_hIcon);
}

// Windows uses the low four bits of a WM_SYSCOMMAND command internally, so a handler has to ignore
// them when comparing. IDM_ABOUTBOX | 0xF must therefore still open the box, while IDM_ABOUTBOX +
// 16 differs above those bits and must not.
TEST_F(DialogTest, AboutCommandAlsoWithItsLowFourBitsSet)
{
    Open();
    struct Case {
        UINT command;
        bool opensAbout;
    } const cases[] = {{IDM_ABOUTBOX, true}, {IDM_ABOUTBOX | 1, true}, {IDM_ABOUTBOX | 0xF, true},
                       {IDM_ABOUTBOX + 16, false}, {SC_MOVE, false}};
    for (const Case& c : cases) {
        int opened = 0;
        std::u16string title, buildLine;
        // The hook acts as the user of the modal box: it reads the texts while the window exists,
        // then ends the dialog so that SendMessage can return.
        platform::driver::SetModalHook([&](CDialog& about) {
            ++opened;
            CString text;
            about.GetWindowText(text);
            title = text.str();
            about.GetDlgItemText(IDC_BUILD_TEXT, text);
            buildLine = text.str();
            about.EndDialog(IDOK);
        });
        // Sent, not posted, so the handler and a box it opens are finished before opened is
        // checked.
        m_dlg.SendMessage(WM_SYSCOMMAND, c.command, 0);
        EXPECT_EQ(opened, c.opensAbout ? 1 : 0) << "command " << c.command;
        if (c.opensAbout) {
            EXPECT_EQ(title, u"About Miravel");
            EXPECT_EQ(buildLine, CAboutDlg::BuildLine().str());
        }
        EXPECT_FALSE(m_dlg.IsEnding()) << "command " << c.command;
    }
    // The last hook holds references to locals of the loop body that no longer exist, so it has to
    // be removed before another modal dialog can run.
    platform::driver::SetModalHook(nullptr);
    // The standard commands keep their default processing: Close ends the dialog.
    EXPECT_TRUE(platform::driver::CloseWindow(m_dlg.m_hWnd));
    EXPECT_TRUE(m_dlg.IsEnding());
}

// Goes through the menu item itself, where the test above sends the command directly; this ties
// the item's id to the handler.
TEST_F(DialogTest, AboutItemOfTheMenuOpensTheAboutBox)
{
    Open();
    int opened = 0;
    platform::driver::SetModalHook([&](CDialog& about) {
        ++opened;
        about.EndDialog(IDOK);
    });
    EXPECT_TRUE(platform::driver::ChooseSystemMenuItem(m_dlg.m_hWnd, IDM_ABOUTBOX));
    EXPECT_EQ(opened, 1);
}

// The texts expected in one UI language. They are written out as literals, so a wrong or missing
// translation fails instead of being compared with itself.
struct LanguageCase {
    const char* language;
    const char16_t* title;
    const char16_t* start;
    const char16_t* cancel;
    const char16_t* aboutItem;
    const char16_t* noCard;
    const char16_t* warnFormat;
    const char16_t* closeItem;
};

// GoogleTest finds this by argument-dependent lookup and prints the language in failure messages
// instead of the struct's raw bytes.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.language; }

// DialogTest serves plain TEST_F tests and has no parameter of its own; the second base adds
// GetParam for TEST_P.
class LanguageTest : public DialogTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageTest, DialogMenuAndBoxesFollowTheUiLanguageAboutStaysEnglish)
{
    const LanguageCase& c = GetParam();
    // Set before Open, so that the dialog and its system menu are built in this language.
    UseLanguage(c.language);
    Open();
    EXPECT_EQ(m_dlg.Title(), c.title);
    CString text;
    m_dlg.GetDlgItemText(IDOK, text);
    EXPECT_EQ(text.str(), c.start);
    m_dlg.GetDlgItemText(IDCANCEL, text);
    EXPECT_EQ(text.str(), c.cancel);
    EXPECT_EQ(m_dlg.GetSystemMenu(FALSE)->Items().back().text.str(), c.aboutItem);
    // The window menu's own Close item speaks the same language.
    std::u16string closeItem;
    // Found by id because Close is not the last item. If it were missing, closeItem would stay
    // empty and the comparison would fail.
    for (const auto& item : m_dlg.GetSystemMenu(FALSE)->Items())
        if (item.id == SC_CLOSE) closeItem = item.text.str();
    EXPECT_EQ(closeItem, c.closeItem);

    // Start with no card: the no-card box in the same language, the title as its caption.
    m_dlg.OnOK();
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text.str(), c.noCard);
    EXPECT_EQ(MessageBoxes()[0].caption.str(), c.title);

    // A card and the plain-format warning, word for word with its line break and trailing space.
    m_service.Insert(4, 2, 3932160);
    // Lets a refresh list the new card; without it Start would still find none and show the
    // no-card box again.
    Tick();
    m_dlg.m_bFreeDos = 0;
    // Copies m_bFreeDos into the check box. OnOK reads the option back from the box, which is
    // checked at start-up, so without this line the start-disk warning would appear instead.
    m_dlg.UpdateData(FALSE);
    m_dlg.OnOK();
    // The records add up: the no-card box is still entry 0 and the warning is entry 1. No answer
    // was queued, so the warning counts as cancelled and no job starts.
    ASSERT_EQ(MessageBoxes().size(), 2u);
    EXPECT_EQ(MessageBoxes()[1].text.str(), c.warnFormat);
    EXPECT_EQ(MessageBoxes()[1].caption.str(), std::u16string(c.title) + u"SD");

    std::u16string aboutTitle;
    platform::driver::SetModalHook([&](CDialog& about) {
        CString t;
        about.GetWindowText(t);
        aboutTitle = t.str();
        about.EndDialog(IDOK);
    });
    m_dlg.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    // The same literal for both parameters: the About box keeps its English title under the
    // Chinese UI too.
    EXPECT_EQ(aboutTitle, u"About Miravel");
}

// The lambda names the instances by language, so they end in /en and /zh instead of an index.
// GoogleTest needs these names to be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    BothLanguages, LanguageTest,
    ::testing::Values(
        LanguageCase{"en", u"Format as Start Disk:", u"Start", u"Cancel", u"&About Quillon...", u"No Card Select!",
                     u"Warning: The procedure of Formatting will eliminate entire data on memory card.\n"
                     u"Press 'OK' to continue or 'Cancel' to abort. ",
                     u"&Close\tAlt+F4"},
        LanguageCase{"zh", u"格式化开机片:", u"开始", u"关闭", u"关于 Quillon...", u"没有选择卡片!",
                     u"警告: 格式化将会消除记忆卡上的所有资料。 \n"
                     u"请按“确定”继续格式化，或按“取消”取消格式化。", u"关闭(&C)\tAlt+F4"}),
    [](const auto& param) { return std::string(param.param.language); });

}  // namespace
}  // namespace uitest
