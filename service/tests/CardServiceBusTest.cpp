// SPDX-License-Identifier: GPL-3.0-or-later
// The client against the real PellorServer on a private session bus: registration on first use,
// virtual cards, cards coming and going while the client polls, device paths and card access.
//
// The test starts its own bus: run outside one, it runs itself again under dbus-run-session with
// XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR in a fresh folder, and checks how that went.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/ComTransport.h"
#include "platform/PrivateFolder.h"
#include "platform/Process.h"
#include "platform/UiBackend.h"
#include "platform/UiDriver.h"
#include "service/CardService.h"
#include "TestMainDialog.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// Counts creation attempts on their way to the real session bus.
class CountingTransport : public platform::IComTransport {
public:
    int attempts = 0;
    HRESULT Connect(const std::string& busName, std::shared_ptr<platform::IComChannel>* channel) override
    {
        ++attempts;
        return platform::SessionBusTransport().Connect(busName, channel);
    }
    void ReleaseThread() override { platform::SessionBusTransport().ReleaseThread(); }
};

std::string ProgramFolder()
{
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).parent_path().string();
}

const CardRecord& Record(const CCardService& client, char letter)
{
    return *CardRecordAt(client.m_pCardTable, letter - 'A');
}

// Refreshes as the dialog does until the drive's presence is as wanted, or a few seconds pass.
bool RefreshUntil(CCardService& client, char letter, bool present)
{
    auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        client.RefreshCardTable();
        if ((Record(client, letter).bPresent == 1) == present) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
}

void MakeImage(const fs::path& path, std::uintmax_t bytes)
{
    std::ofstream(path).close();
    fs::resize_file(path, bytes);
}

TEST(CardServiceOnPrivateBus, RegistersConnectsAndFollowsTheCards)
{
    // Outside: a fresh home for the session, and this test again on a bus of its own.
    const fs::path home = testsupport::RerunInServiceSession([](const fs::path& folder) {
        MakeImage(folder / "e.img", 32u << 20);
        return "# card readers of this machine stay out of the test\nsysfs none\n"
               "card E:SD:" + (folder / "e.img").string() + "\ncard F:MMC:" + (folder / "f.img").string() + "\n";
    });
    if (home.empty()) return;
    platform::SelectUiBackend(platform::UiBackend::Headless);
    platform::driver::Reset();
    g_pMainDlg = &TestMainDialog();
    CountingTransport transport;
    platform::SetComTransport(&transport);

    CCardService client;
    client.Init();
    // Never registered: the first attempt fails, the registration run (waited for) makes the next one succeed.
    ASSERT_TRUE(fs::is_empty(home / "data"));
    client.Connect();
    ASSERT_NE(client.m_pService, nullptr);
    EXPECT_EQ(transport.attempts, 2);
    EXPECT_TRUE(platform::driver::MessageBoxes().empty());
    EXPECT_TRUE(fs::exists(home / "data" / "dbus-1" / "services" /
                           (platform::BusNameOfClass(CLSID_PellorServer) + ".service")));

    // The configured cards: E: holds a 32 MiB SD image, F:'s image does not exist yet.
    client.RefreshCardTable();
    const CardRecord& e = Record(client, 'E');
    EXPECT_EQ(e.bPresent, 1);
    EXPECT_EQ(e.bLun, 0);
    EXPECT_EQ(e.bCardType, 2);
    EXPECT_EQ(e.dwCapacity, 65536u);
    EXPECT_NE(Record(client, 'F').bPresent, 1);
    for (char letter : std::string("ABCDGHIJKLMNOPQRSTUVWXYZ")) EXPECT_EQ(Record(client, letter).bPresent, 0) << letter;
    EXPECT_EQ(client.QueryDevicePath(e.dwPathIndex).ToUtf8(), (home / "e.img").string());
    fs::path dosdevices = platform::DosDevicesFolder();
    EXPECT_EQ(fs::read_symlink(dosdevices / "e:"), home / "e.img");

    // Inserted and removed while the client polls.
    MakeImage(home / "f.img", 16u << 20);
    ASSERT_TRUE(RefreshUntil(client, 'F', true));
    EXPECT_EQ(Record(client, 'F').bCardType, 8);
    EXPECT_EQ(Record(client, 'F').dwCapacity, 32768u);
    fs::remove(home / "e.img");
    ASSERT_TRUE(RefreshUntil(client, 'E', false));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dosdevices / "e:")));

    // The control command talks to the same running service.
    MakeImage(home / "g.img", 8u << 20);
    std::string server = testsupport::Quoted(ProgramFolder() + "/PellorServer");
    ASSERT_EQ(std::system((server + " --insert G:xD:" + testsupport::Quoted((home / "g.img").string()) + " >/dev/null").c_str()), 0);
    client.RefreshCardTable();
    EXPECT_EQ(Record(client, 'G').bPresent, 1);
    EXPECT_EQ(Record(client, 'G').bCardType, 4);
    EXPECT_NE(std::system((server + " --insert G:SD:" + testsupport::Quoted((home / "g.img").string()) + " 2>/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((server + " --remove G: >/dev/null").c_str()), 0);
    client.RefreshCardTable();
    EXPECT_EQ(Record(client, 'G').bPresent, 0);

    // While a job formats F:, the service leaves it as it was; afterwards it is seen as it is.
    CString path = client.QueryDevicePath(Record(client, 'F').dwPathIndex);
    EXPECT_EQ(path.ToUtf8(), (home / "f.img").string());
    client.BeginCardAccess();
    fs::remove(home / "f.img");
    // E:'s image coming back shows that the service has looked at the images since F:'s went.
    MakeImage(home / "e.img", 32u << 20);
    ASSERT_TRUE(RefreshUntil(client, 'E', true));
    EXPECT_EQ(Record(client, 'F').bPresent, 1);
    EXPECT_TRUE(fs::is_symlink(dosdevices / "f:"));
    client.EndCardAccess();
    client.RefreshCardTable();
    EXPECT_EQ(Record(client, 'F').bPresent, 0);

    // One format per card: while this client holds H:, a format of H: from another process is
    // refused by the service before it writes anything; once let go, the same format succeeds.
    MakeImage(home / "h.img", 8u << 20);
    ASSERT_EQ(std::system((server + " --insert H:SD:" + testsupport::Quoted((home / "h.img").string()) + " >/dev/null").c_str()), 0);
    client.RefreshCardTable();
    ASSERT_EQ(Record(client, 'H').bPresent, 1);
    EXPECT_EQ(client.QueryDevicePath(Record(client, 'H').dwPathIndex).ToUtf8(), (home / "h.img").string());
    client.BeginCardAccess();
    EXPECT_FALSE(client.CardAccessRefused());
    const std::string format = testsupport::Quoted(ProgramFolder() + "/miravel-format") + " --yes H: >" +
                               testsupport::Quoted((home / "held.txt").string()) + " 2>&1";
    EXPECT_NE(std::system(format.c_str()), 0);
    std::ifstream heldText(home / "held.txt");
    const std::string held((std::istreambuf_iterator<char>(heldText)), std::istreambuf_iterator<char>());
    EXPECT_NE(held.find("Format Unsuccessfully!\nThe card is in use: another format of this card is running."),
              std::string::npos) << held;
    {
        std::ifstream card(home / "h.img", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(card)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.size(), 8u << 20);
        EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos) << "the held card was written";
    }
    client.EndCardAccess();
    EXPECT_EQ(std::system(format.c_str()), 0) << held;
    std::ifstream doneText(home / "held.txt");
    const std::string done((std::istreambuf_iterator<char>(doneText)), std::istreambuf_iterator<char>());
    EXPECT_NE(done.find("Format Successfully."), std::string::npos) << done;

    client.Disconnect();
    EXPECT_EQ(client.m_pService, nullptr);
    EXPECT_TRUE(platform::driver::MessageBoxes().empty());
    client.Free();
    platform::SetComTransport(nullptr);
    g_pMainDlg = nullptr;
}

}  // namespace
