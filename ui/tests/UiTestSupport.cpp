// SPDX-License-Identifier: GPL-3.0-or-later
// The scripted card service, the test dialog and the fixture of the dialog tests.
#include "UiTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/CardContents.h"
#include "platform/Process.h"
#include "platform/UiBackend.h"
#include "platform/SystemCalls.h"
#include "res/Resources.h"
#include "service/CardServiceWire.h"
#include "service/MainDialog.h"
#include "ui/FormatApp.h"

namespace uitest {

using platform::BusBytes;
using platform::BusValue;

namespace {

// Calls made over the COM transport reach ScriptedCardService::Answer through this channel, which
// adds no state of its own. The service answers from a table of card records that the test edits
// with Insert, Remove, SetRecord and SetFlags, and one mutex guards both that table and the call
// log. DialogTest installs the service as the transport in SetUp and takes it out again in
// TearDown, with the dialog opened and driven by the test in between.
class ScriptedChannel final : public platform::IComChannel {
public:
    explicit ScriptedChannel(ScriptedCardService& service) : m_service(service) {}
    HRESULT Call(const char* interfaceName, const char* method, const std::vector<BusValue>& in, const char*,
                 std::vector<BusValue>* out) override
    {
        return m_service.Answer(interfaceName, method, in, out);
    }

private:
    // A reference, so the service must outlive every channel Connect hands out. DialogTest
    // declares m_service before m_dlg, so the dialog is destroyed first.
    ScriptedCardService& m_service;
};

// The arguments the program under test was "started" with. A binary built with UI_TEST_ARGUMENT
// passes that one argument, as `miravel E:` would.
std::vector<std::string> TestCommandLine()
{
#ifdef UI_TEST_ARGUMENT
    return {"miravel", UI_TEST_ARGUMENT};
#else
    return {"miravel"};
#endif
}

// What every dialog test runs on: the headless backend, the resources, and a command line without
// arguments (the test runner's own flags must not preselect a drive).
class UiEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The application object is what the dialog loads its icon from; naming it keeps it linked.
        ASSERT_EQ(AfxGetApp(), &theApp);
        platform::Sys().commandLineArgs = &TestCommandLine;
        platform::SelectUiBackend(platform::UiBackend::Headless);
        res::InstallResources();
    }
};
// The initializer runs before main, which registers the environment in time for RUN_ALL_TESTS.
// GoogleTest owns the object and deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

}  // namespace

// A slot that was never inserted holds 0xFF bytes, so its bPresent is not 0 until Remove clears
// it.
ScriptedCardService::ScriptedCardService() { m_table.fill(0xFF); }

void ScriptedCardService::Insert(int drive, BYTE type, DWORD capacity, BYTE lun)
{
    std::lock_guard guard(m_lock);
    CardRecord* r = CardRecordAt(m_table.data(), drive);
    r->bLun = lun;
    r->bPresent = 1;
    r->bCardType = type;
    r->bFlags = 0;
    r->dwCapacity = capacity;
    // GetDevicePath takes the 100 off again: drive 4 is stored as 104 and answered with PathOf(4).
    r->dwPathIndex = static_cast<DWORD>(100 + drive);
}

void ScriptedCardService::Remove(int drive)
{
    std::lock_guard guard(m_lock);
    CardRecord* r = CardRecordAt(m_table.data(), drive);
    // The other fields keep the values of the card that was there.
    r->bPresent = 0;
}

// Leaves bPresent alone, so the card changes without a removal being seen in between.
void ScriptedCardService::SetRecord(int drive, BYTE type, DWORD capacity)
{
    std::lock_guard guard(m_lock);
    CardRecord* r = CardRecordAt(m_table.data(), drive);
    r->bCardType = type;
    r->dwCapacity = capacity;
}

void ScriptedCardService::SetFlags(int drive, BYTE flags)
{
    std::lock_guard guard(m_lock);
    CardRecordAt(m_table.data(), drive)->bFlags = flags;
}

std::u16string ScriptedCardService::PathOf(int drive)
{
    // Drive 0 gives the letter a, so drive 4 ends in "carde".
    return u"\\dev\\card" + std::u16string(1, static_cast<char16_t>(u'a' + drive));
}

int ScriptedCardService::Calls(const std::string& method) const
{
    std::lock_guard guard(m_lock);
    int n = 0;
    for (const std::string& c : m_calls) n += c == method;
    return n;
}

std::vector<std::string> ScriptedCardService::CallLog() const
{
    std::lock_guard guard(m_lock);
    // Returns a copy made under the lock, so the caller can walk it while a worker is still adding
    // calls.
    return m_calls;
}

HRESULT ScriptedCardService::Connect(const std::string& busName, std::shared_ptr<platform::IComChannel>* channel)
{
    if (busName != platform::BusNameOfClass(CLSID_PellorServer)) return REGDB_E_CLASSNOTREG;
    *channel = std::make_shared<ScriptedChannel>(*this);
    return S_OK;
}

HRESULT ScriptedCardService::Answer(const char* interfaceName, const char* method, const std::vector<BusValue>& in,
                                    std::vector<BusValue>* out)
{
    // A call on another interface is neither logged nor shown to onCall.
    if (std::strcmp(interfaceName, cardwire::kInterface) != 0) return RPC_E_SERVERFAULT;
    {
        std::lock_guard guard(m_lock);
        m_calls.emplace_back(method);
    }
    // Runs between the two locks because std::mutex is not recursive: the observer may call Insert
    // or Calls without deadlock. Its table edits show up in this very answer, and the log already
    // includes this call.
    if (onCall) onCall(method);
    std::lock_guard guard(m_lock);
    if (std::strcmp(method, cardwire::kQueryReady.name) == 0) {
        out->emplace_back(std::uint8_t{0});
    } else if (std::strcmp(method, cardwire::kGetCardTable.name) == 0) {
        out->emplace_back(BusBytes(m_table.begin(), m_table.end()));
    } else if (std::strcmp(method, cardwire::kGetDevicePath.name) == 0) {
        // The path index is the second argument; at() and get() throw if it is absent or of
        // another type.
        DWORD index = std::get<std::uint32_t>(in.at(1));
        std::u16string path = PathOf(static_cast<int>(index) - 100);
        // The zero fill terminates the path. Its 10 UTF-16 units take 20 bytes, which the buffer
        // must be able to hold.
        BusBytes bytes(DEVICE_PATH_BYTES, 0);
        std::memcpy(bytes.data(), path.data(), path.size() * sizeof(char16_t));
        out->emplace_back(std::move(bytes));
    } else if (std::strcmp(method, cardwire::kBeginCardAccess.name) == 0) {
        return beginCardAccessAnswer;
    }
    // Methods not named above also succeed, with nothing added to out.
    return S_OK;
}

int TestFormatDlg::SelectedDrive() const
{
    int selected = m_comboDevice.GetCurSel();
    // The drive comes from the item's data, since a list position need not equal the drive number.
    return selected < 0 ? -1 : static_cast<int>(m_comboDevice.GetItemData(selected));
}

std::vector<std::u16string> TestFormatDlg::ItemTexts() const
{
    std::vector<std::u16string> texts;
    for (int i = 0; i < m_comboDevice.GetCount(); ++i) {
        CString text;
        m_comboDevice.GetLBText(i, text);
        texts.push_back(text.str());
    }
    return texts;
}

std::u16string TestFormatDlg::Title() const
{
    CString title;
    GetWindowText(title);
    return title.str();
}

std::u16string Text(UINT id)
{
    CString text;
    // A missing string fails the test but does not stop it.
    EXPECT_TRUE(text.LoadString(id)) << "string " << id;
    return text.str();
}

void DialogTest::UseLanguage(const char* language)
{
    // Anything other than "zh" selects English.
    m_language.Use(std::strcmp(language, "zh") == 0 ? "zh_CN.UTF-8" : "en_US.UTF-8");
}

void DialogTest::SetUp()
{
    UseLanguage("en");
    const std::string none = (std::filesystem::temp_directory_path() / "miravel-no-registrations").string();
    m_registrations.Set("XDG_DATA_HOME", none.c_str());
    m_registrations.Set("XDG_DATA_DIRS", none.c_str());
    platform::driver::Reset();
    platform::SetComTransport(&m_service);
    g_pMainDlg = &m_dlg;
}

void DialogTest::TearDown()
{
    // The test's own observers refer to its locals, which are gone by now.
    m_service.onCall = nullptr;
    // Never leave a worker running into the next test.
    if (m_dlg.IsFinished() == 0) FinishJob();
    m_dlg.Stop();
    // A test that never called Open has no window to destroy.
    if (m_dlg.m_hWnd) m_dlg.DestroyWindow();
    g_pMainDlg = nullptr;
    platform::SetComTransport(nullptr);
    platform::driver::Reset();
}

void DialogTest::Open()
{
    // A failed assertion leaves only this function; the test body carries on.
    ASSERT_TRUE(m_dlg.Create());
}

void DialogTest::Tick()
{
    platform::driver::AdvanceTime(std::chrono::milliseconds(REFRESH_PERIOD_MS));
}

void DialogTest::FinishJob()
{
    // On timeout the assertion returns from here alone, so TearDown still goes on to Stop.
    ASSERT_TRUE(platform::driver::PumpUntil([this] { return m_dlg.IsFinished() == 1; }, std::chrono::seconds(10)));
    // The worker can be finished while its last messages are still queued, so they are handled
    // here.
    platform::driver::PumpMessages();
}

}  // namespace uitest
