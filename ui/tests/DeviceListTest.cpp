// SPDX-License-Identifier: GPL-3.0-or-later
// The device list through insertions, removals and choices: items, selection and title after each step.
#include "UiTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/Process.h"
#include "platform/SystemCalls.h"
#include "res/resource.h"
#include "service/CardServiceIds.h"
#include "service/CardServiceWire.h"

namespace uitest {
namespace {

enum class Act { Insert, Remove, Tick, Choose };

struct Step {
    Act act;
    int drive;  // Choose: the drive whose item the user picks
    BYTE type;
    DWORD capacity;
    // Expected after the step (and the refresh it causes).
    std::vector<char> letters;
    int selected;        // drive, -1 for none
    const char16_t* titleEnd;  // what follows the app title; null: the app title alone
};

struct Scenario {
    const char* name;
    int preselected;
    std::vector<std::pair<int, BYTE>> atStart;  // drive, type; 2 GiB - 256 MiB cards
    std::vector<Step> steps;
};

constexpr DWORD kCap = 3932160;

std::vector<Scenario> Scenarios()
{
    return {
        {"NoPreselection",
         -1,
         {{5, 8}, {3, 2}},
         {
             {Act::Tick, 0, 0, 0, {'D', 'F'}, 3, u" SD "},  // nothing changed
             {Act::Insert, 4, 0, kCap, {'D', 'E', 'F'}, 3, u" SD "},  // the user's choice stays
             {Act::Choose, 5, 0, 0, {'D', 'E', 'F'}, 5, u"MMC "},
             {Act::Tick, 0, 0, 0, {'D', 'E', 'F'}, 5, u"MMC "},
             {Act::Remove, 4, 0, 0, {'D', 'F'}, 5, u"MMC "},  // an unselected card leaves
             {Act::Remove, 5, 0, 0, {'D'}, 3, u" SD "},  // the selected one leaves: the first is chosen
             {Act::Remove, 3, 0, 0, {}, -1, nullptr},  // the only one leaves
             {Act::Insert, 9, 9, kCap, {'J'}, 9, u"PRO "},  // first card into an empty list is selected
         }},
        {"PreselectedNotListedAtFirst",
         4,
         {},
         {
             {Act::Insert, 3, 2, kCap, {'D'}, -1, nullptr},  // listed, not selected, title as it was
             {Act::Insert, 4, 0, kCap, {'D', 'E'}, 4, u" CF "},
             {Act::Choose, 3, 0, 0, {'D', 'E'}, 3, u" SD "},
             {Act::Insert, 5, 8, kCap, {'D', 'E', 'F'}, 4, u" CF "},  // an arrival brings it back
             {Act::Choose, 5, 0, 0, {'D', 'E', 'F'}, 5, u"MMC "},
             {Act::Remove, 5, 0, 0, {'D', 'E'}, 4, u" CF "},  // the selected leaves: preselected again
             {Act::Remove, 4, 0, 0, {'D'}, -1, u" CF "},  // nothing selected, title still names it
             {Act::Insert, 6, 1, kCap, {'D', 'G'}, -1, u" CF "},
             {Act::Remove, 3, 0, 0, {'G'}, -1, u" CF "},
             {Act::Remove, 6, 0, 0, {}, -1, nullptr},
         }},
        {"PreselectedRemovedWhileAnotherIsSelected",
         2,
         {},
         {
             {Act::Insert, 3, 2, kCap, {'D'}, -1, nullptr},
             {Act::Choose, 3, 0, 0, {'D'}, 3, u" SD "},
             {Act::Insert, 4, 3, kCap, {'D', 'E'}, 3, u" SD "},  // the preselected C is not listed
             {Act::Remove, 3, 0, 0, {'E'}, -1, u" SD "},
         }},
    };
}

void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

class DeviceListTest : public DialogTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(DeviceListTest, ItemsSelectionAndTitleFollowTheTable)
{
    const Scenario& sc = GetParam();
    for (auto [drive, type] : sc.atStart) m_service.Insert(drive, type, kCap);
    Open();
    // The preselected drive is what the command line would have named; set before any card arrives
    // after start-up.
    m_dlg.m_nPreselectedDrive = sc.preselected;
    const std::u16string appTitle = Text(IDS_APP_TITLE);

    int n = 0;
    for (const Step& step : sc.steps) {
        ++n;
        int before = m_service.Calls(cardwire::kGetCardTable.name);
        switch (step.act) {
            case Act::Insert: m_service.Insert(step.drive, step.type, step.capacity); break;
            case Act::Remove: m_service.Remove(step.drive); break;
            case Act::Tick: break;
            case Act::Choose: {
                int index = -1;
                for (int i = 0; i < m_dlg.m_comboDevice.GetCount(); ++i)
                    if (static_cast<int>(m_dlg.m_comboDevice.GetItemData(i)) == step.drive) index = i;
                ASSERT_GE(index, 0) << "step " << n;
                ASSERT_TRUE(platform::driver::SelectItem(m_dlg.m_hWnd, IDC_DEVICE_COMBO, index)) << "step " << n;
                break;
            }
        }
        Tick();
        EXPECT_EQ(m_service.Calls(cardwire::kGetCardTable.name), before + 1) << "one refresh per period";

        std::vector<char> letters;
        for (int i = 0; i < m_dlg.m_comboDevice.GetCount(); ++i)
            letters.push_back(static_cast<char>('A' + m_dlg.m_comboDevice.GetItemData(i)));
        EXPECT_EQ(letters, step.letters) << sc.name << " step " << n;
        EXPECT_EQ(m_dlg.SelectedDrive(), step.selected) << sc.name << " step " << n;
        std::u16string title = appTitle + (step.titleEnd ? step.titleEnd : u"");
        EXPECT_EQ(m_dlg.Title(), title) << sc.name << " step " << n;
        // The record pointers mirror the list exactly.
        for (int d = 0; d < CARD_TABLE_RECORDS; ++d) {
            bool listed = std::find(letters.begin(), letters.end(), 'A' + d) != letters.end();
            EXPECT_EQ(m_dlg.m_pRecords[d] != nullptr, listed) << sc.name << " step " << n << " drive " << d;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SelectionRules, DeviceListTest, ::testing::ValuesIn(Scenarios()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(DialogTest, ChangedCardKeepsTheTextItWasListedWith)
{
    m_service.Insert(4, 2, kCap);
    Open();
    m_service.SetRecord(4, 9, 15523840);
    Tick();
    EXPECT_EQ(m_dlg.ItemTexts(), std::vector<std::u16string>{u"[E:\\] [2GB] SD "});
}

// A locked card's title names its type and that it is locked, not the item's last characters.
TEST_F(DialogTest, ALockedCardsTitleNamesItsType)
{
    m_service.Insert(4, 2, kCap);
    m_service.SetFlags(4, CARD_FLAG_WRITE_PROTECTED);
    Open();
    EXPECT_EQ(m_dlg.Title(), Text(IDS_APP_TITLE) + u" SD " + Text(IDS_CARD_WRITE_PROTECTED));
}

// A card past the records' 32-bit count is never listed at the count's 2 TiB: with the service's
// flag and a device whose size cannot be read here, it is "more than 2 TiB"; the count alone, from a
// service that predates the flag, keeps the rule's text.
TEST_F(DialogTest, ACardPastTheCountIsNotListedAtTheCount)
{
    m_service.Insert(4, 2, 0xFFFFFFFFu);
    m_service.SetFlags(4, CARD_FLAG_CAPACITY_CLIPPED);
    m_service.Insert(5, 2, 0xFFFFFFFFu);
    Open();
    EXPECT_EQ(m_dlg.ItemTexts(), (std::vector<std::u16string>{u"[E:\\] [>2TB] SD ", u"[F:\\] [2048GB] SD "}));
    EXPECT_EQ(m_service.Calls("GetDevicePath"), 2) << "the device's size is asked for each count at its limit";
}

TEST_F(DialogTest, FreeDosFolderFollowsTheOption)
{
    Open();
    CString module;
    ModuleDirectory(module);
    ASSERT_FALSE(module.IsEmpty());
    ASSERT_EQ(module[module.GetLength() - 1], u'\\');
    EXPECT_EQ(m_dlg.m_strFreeDosDir.str(), module.str() + u"FreeDOS");

    ASSERT_TRUE(platform::driver::Click(m_dlg.m_hWnd, IDC_FREEDOS_CHECK));
    EXPECT_EQ(m_dlg.m_bFreeDos, 0);
    EXPECT_EQ(m_dlg.m_strFreeDosDir.str(), module.str());
    EXPECT_EQ(m_dlg.m_btnFreeDos.GetCheck(), BST_UNCHECKED);

    ASSERT_TRUE(platform::driver::Click(m_dlg.m_hWnd, IDC_FREEDOS_CHECK));
    EXPECT_EQ(m_dlg.m_bFreeDos, 1);
    EXPECT_EQ(m_dlg.m_strFreeDosDir.str(), module.str() + u"FreeDOS");
    EXPECT_EQ(m_dlg.m_btnFreeDos.GetCheck(), BST_CHECKED);
}

// A bus on which no one knows the service's name.
struct NoService final : platform::IComTransport {
    HRESULT Connect(const std::string&, std::shared_ptr<platform::IComChannel>*) override { return REGDB_E_CLASSNOTREG; }
};

TEST_F(DialogTest, UnreachableServiceLeavesAnEmptyList)
{
    // No transport knows the service's name: the client gives up after its attempts and says so.
    NoService none;
    platform::SetComTransport(&none);
    // Each failed attempt starts the service's registration run; none is started for real here.
    static int s_spawns;
    s_spawns = 0;
    {
        platform::ScopedSystemCall spawn(&platform::SystemCalls::spawn, [](const std::string&,
                                                                           const std::vector<std::string>&,
                                                                           const std::string&, int*) {
            ++s_spawns;
            return ENOENT;
        });
        Open();
    }
    EXPECT_EQ(m_dlg.m_comboDevice.GetCount(), 0);
    EXPECT_EQ(m_dlg.Title(), Text(IDS_APP_TITLE));
    ASSERT_FALSE(platform::driver::MessageBoxes().empty());
    EXPECT_EQ(platform::driver::MessageBoxes().back().text.str(), u"CoCreateInstance failed!\n");
    Tick();
    EXPECT_EQ(m_dlg.m_comboDevice.GetCount(), 0);
    m_dlg.DestroyWindow();
}

// A registration left by a deleted copy is named after the client's own box, in the UI language.
TEST_F(DialogTest, AStaleRegistrationIsNamedWhenTheServiceIsUnreachable)
{
    NoService none;
    platform::SetComTransport(&none);
    const std::filesystem::path data = std::filesystem::temp_directory_path() /
                                       ("miravel-stale-" + std::to_string(::getpid()));
    const std::string file =
        (data / "dbus-1" / "services" / (platform::BusNameOfClass(CLSID_PellorServer) + ".service")).string();
    std::filesystem::create_directories(data / "dbus-1" / "services");
    std::ofstream(file) << "[D-BUS Service]\nName=x\nExec='" << (data / "gone tree" / "PellorServer").string() << "'\n";
    testsupport::ScopedEnvironment environment;
    environment.Set("XDG_DATA_HOME", data.c_str());
    UseLanguage("zh");
    platform::ScopedSystemCall spawn(&platform::SystemCalls::spawn, [](const std::string&, const std::vector<std::string>&,
                                                                       const std::string&, int*) { return ENOENT; });
    Open();
    std::filesystem::remove_all(data);
    ASSERT_GE(platform::driver::MessageBoxes().size(), 2u);
    const std::u16string reason = platform::driver::MessageBoxes().back().text.str();
    EXPECT_EQ(platform::driver::MessageBoxes()[platform::driver::MessageBoxes().size() - 2].text.str(),
              u"CoCreateInstance failed!\n");
    EXPECT_NE(reason.find(platform::Utf8ToUtf16(file)), std::u16string::npos) << platform::Utf16ToUtf8(reason);
    EXPECT_NE(reason.find(platform::Utf8ToUtf16((data / "gone tree" / "PellorServer").string() + " 已不存在")),
              std::u16string::npos)
        << platform::Utf16ToUtf8(reason);
    m_dlg.DestroyWindow();
}

}  // namespace
}  // namespace uitest
