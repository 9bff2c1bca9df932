// SPDX-License-Identifier: GPL-3.0-or-later
// The card-service client against a scripted service: connecting, registration runs, polling, the
// table and path exchanges, and what it does while not connected.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "ScriptedCardServer.h"
#include "platform/CWnd.h"
#include "platform/Handles.h"
#include "platform/Process.h"
#include "platform/UiBackend.h"
#include "platform/UiDriver.h"
#include "platform/SystemCalls.h"
#include "service/CardService.h"
#include "service/CardServiceWire.h"
#include "TestMainDialog.h"

namespace {

namespace fs = std::filesystem;
using platform::BusBytes;
using platform::BusValue;

// What the faked process calls saw; the fake functions are plain function pointers.
struct SpawnLog {
    // FakeExecutable builds the program's path from this folder, so the client looks for
    // PellorServer beside it. SetUp points it at the test's temporary folder.
    std::string programFolder;
    // Path and arguments of each spawn, in order. Entry 0 belongs to run 1, whose faked process id
    // is 40001.
    std::vector<std::pair<std::string, std::vector<std::string>>> runs;
    // The server that FakeWaitChild switches to S_OK. It is null in a fresh log, which is why it
    // is tested before use.
    CScriptedCardServer* server = nullptr;
    int registerAfterRuns = -1;  // the run that makes the service known once it has ended; -1: never
    int pollsUntilEnded = 3;     // a registration run takes a few looks before it has ended
    // Number of non-blocking looks per process id; blocking waits return before they are counted.
    std::map<int, int> polls;
};
// The one log shared by the fakes and the tests. The fakes can carry no state of their own, so it
// lives in a static, which SetUp overwrites before each fixture test.
SpawnLog& Spawns()
{
    static SpawnLog log;
    return log;
}

// Starts no process: it notes the request and hands out 40000 plus the run's number, which
// FakeWaitChild subtracts again to tell which run it is asked about. The return value 0 means
// started; a failing spawn returns an errno value instead.
int FakeSpawn(const std::string& path, const std::vector<std::string>& argv, const std::string&, int* pid)
{
    auto& log = Spawns();
    log.runs.emplace_back(path, argv);
    *pid = 40000 + static_cast<int>(log.runs.size());
    return 0;
}
// Follows the waitpid convention: 0 while the child still runs, its process id once it has ended.
// The exit status is set to 0 in both cases.
int FakeWaitChild(int pid, bool block, int* status)
{
    *status = 0;
    if (block) return pid;  // a reaper of a run nobody waited for: it makes nothing known
    auto& log = Spawns();
    // With pollsUntilEnded at 3, the first two looks at a process id return 0 and the third falls
    // through to the end of the run. A client that did not wait for the end would retry while
    // connectResult is still a failure.
    if (++log.polls[pid] < log.pollsUntilEnded) return 0;
    // The run has ended: from now on the service is registered.
    if (log.server && pid - 40000 == log.registerAfterRuns) log.server->connectResult = S_OK;
    return pid;
}
std::string FakeExecutable() { return Spawns().programFolder + "/miravel"; }

// Texts of the boxes recorded since the last driver Reset, oldest first. The list is cumulative,
// so a later expectation in a test includes the earlier boxes.
std::vector<std::u16string> BoxTexts()
{
    std::vector<std::u16string> texts;
    for (const auto& box : platform::driver::MessageBoxes()) texts.push_back(box.text.str());
    return texts;
}

// Runs an initialised but not yet connected client against the scripted server, with process calls
// faked and message boxes recorded. Each test sets connectResult, handlers or the spawn log first
// and then calls Connect itself.
class CardServiceClient : public ::testing::Test {
protected:
    // SetUp replaces three entries of the system call table and TearDown does not put them back;
    // that is left to this scoped object.
    platform::ScopedSystemCallTable m_systemCalls;
    void SetUp() override
    {
        platform::SelectUiBackend(platform::UiBackend::Headless);
        platform::driver::Reset();
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        m_folder = fs::temp_directory_path() / ("miravel-client-" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
        // The file has to exist because the client makes no registration run without it. Its
        // content does not matter, since FakeSpawn never executes it.
        std::ofstream(m_folder / "PellorServer") << "#!/bin/sh\n";
        // The reset comes before the two assignments below, which it would otherwise wipe out.
        Spawns() = SpawnLog{};
        Spawns().programFolder = m_folder.string();
        Spawns().server = &server;
        auto& calls = platform::Sys();
        calls.spawn = &FakeSpawn;
        calls.waitChild = &FakeWaitChild;
        calls.executablePath = &FakeExecutable;
        // The client shows its error boxes only while a main dialog is set, so without this line
        // the expected texts would never be recorded.
        g_pMainDlg = &TestMainDialog();
        client.Init();
    }
    void TearDown() override
    {
        client.Free();
        platform::driver::Reset();
        g_pMainDlg = nullptr;
        fs::remove_all(m_folder);
    }

    // Declared before the client and therefore destroyed after it, so the client never outlives
    // the server it talks to.
    CScriptedCardServer server;
    CCardService client;
    fs::path m_folder;
};

// Attempt 1 fails, run 1 is polled until its third look, which sets connectResult to S_OK, and
// attempt 2 succeeds. That gives two attempts for one run.
TEST_F(CardServiceClient, NeverRegisteredServiceIsRegisteredAfterTheFirstFailedAttempt)
{
    server.connectResult = REGDB_E_CLASSNOTREG;
    Spawns().registerAfterRuns = 1;
    client.Connect();

    EXPECT_EQ(server.connectAttempts, 2);
    ASSERT_EQ(Spawns().runs.size(), 1u);
    // The executable beside the program, with "/regserver" as its whole command line.
    EXPECT_EQ(Spawns().runs[0].first, (m_folder / "PellorServer").string());
    EXPECT_EQ(Spawns().runs[0].second, std::vector<std::string>{"/regserver"});
    EXPECT_EQ(server.lastBusName, platform::BusNameOfClass(CLSID_PellorServer));
    ASSERT_NE(client.m_pService, nullptr);
    // An ASSERT rather than an EXPECT, because the lines below index the first two calls and would
    // read past the end of a shorter list.
    ASSERT_GE(server.calls.size(), 2u);
    EXPECT_EQ(server.calls[0].method, "StartPolling");
    EXPECT_EQ(std::get<std::uint32_t>(server.calls[0].in[0]), client.m_dwProcessId);
    EXPECT_EQ(std::get<std::uint32_t>(server.calls[0].in[1]), 1024u);
    EXPECT_EQ(server.calls[1].method, "QueryReady");
    EXPECT_TRUE(BoxTexts().empty());

    client.Disconnect();
    EXPECT_EQ(server.calls.back().method, "EndPolling");
    EXPECT_EQ(client.m_pService, nullptr);
    EXPECT_TRUE(server.lastChannel.expired());  // the proxy's one reference was released
}

// registerAfterRuns stays at -1, which no run number equals, so the service never becomes known.
// The last failure is followed by a run as well, hence 11 runs and not 10, and the user sees a
// single box for the whole series.
TEST_F(CardServiceClient, ElevenFailedAttemptsEachFollowedByARegistrationRun)
{
    server.connectResult = REGDB_E_CLASSNOTREG;
    client.Connect();
    EXPECT_EQ(server.connectAttempts, 11);
    EXPECT_EQ(Spawns().runs.size(), 11u);
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"CoCreateInstance failed!\n"});
    EXPECT_EQ(client.m_pService, nullptr);

    // Not connected: nothing reaches the service and the table says that no drive is present.
    client.RefreshCardTable();
    EXPECT_EQ(client.QueryDevicePath(1), CString());
    client.BeginCardAccess();
    client.EndCardAccess();
    for (int i = 0; i < CARD_TABLE_BYTES; ++i) ASSERT_EQ(client.m_pCardTable[i], 0xFF);
    client.Disconnect();
    EXPECT_TRUE(server.calls.empty());
    // Still the one box from Connect: Disconnect without a service neither calls EndPolling nor
    // complains about it.
    EXPECT_EQ(BoxTexts().size(), 1u);
    // Disconnect uninitialised COM: the next initialisation on this thread is the first again.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // Balances the CoInitialize of the check above, so that the thread is left uninitialised for
    // the tests that follow.
    CoUninitialize();
}

TEST_F(CardServiceClient, MissingExecutableMeansNoRegistrationRun)
{
    fs::remove(m_folder / "PellorServer");
    fs::create_directory(m_folder / "PellorServer");  // a folder of that name is not the program
    server.connectResult = REGDB_E_CLASSNOTREG;
    client.Connect();
    EXPECT_EQ(server.connectAttempts, 11);
    // The missing program skips the runs but does not shorten the series: all 11 attempts are
    // still made.
    EXPECT_TRUE(Spawns().runs.empty());
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"CoCreateInstance failed!\n"});
    client.Disconnect();
}

TEST_F(CardServiceClient, RegistrationRunsThatCannotStartAreNotReported)
{
    // Fails before any process exists and leaves the process id unwritten, so the client must not
    // use it.
    platform::Sys().spawn = [](const std::string&, const std::vector<std::string>&, const std::string&,
                                              int*) { return EACCES; };
    server.connectResult = REGDB_E_CLASSNOTREG;
    // Counted before Connect, so that a handle left behind by any of the 11 failed starts shows up
    // as a difference.
    std::size_t handlesBefore = platform::OpenHandleCount();
    client.Connect();
    EXPECT_EQ(server.connectAttempts, 11);
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"CoCreateInstance failed!\n"});
    EXPECT_EQ(platform::OpenHandleCount(), handlesBefore);
    client.Disconnect();
}

// Neither failure stops the sequence: Connect keeps the service and goes on to QueryReady, and
// Disconnect releases the proxy although EndPolling failed.
TEST_F(CardServiceClient, PollingFailuresAreShownAndTheClientGoesOn)
{
    server.handlers["StartPolling"] = [](const auto&, auto*) { return E_FAIL; };
    server.handlers["EndPolling"] = [](const auto&, auto*) { return E_UNEXPECTED; };
    client.Connect();
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Start Polling failed!\n"});
    EXPECT_EQ(server.CountCalls("QueryReady"), 1);  // it waited for readiness all the same
    ASSERT_NE(client.m_pService, nullptr);
    client.Disconnect();
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{u"Start Polling failed!\n", u"End Polling failed!\n"}));
    EXPECT_EQ(client.m_pService, nullptr);
    EXPECT_TRUE(server.lastChannel.expired());
}

TEST_F(CardServiceClient, WaitReadyAsksUntilTheStatusIsNoLonger0xFF)
{
    int asked = 0;
    server.handlers["QueryReady"] = [&](const auto&, std::vector<BusValue>* out) {
        // Calls 1 to 3 answer 0xFF and call 4 answers 0. The HRESULT turns to S_OK one call
        // earlier, at call 3, so a client that went by the HRESULT would stop at 3 instead of 4.
        out->push_back(std::uint8_t(++asked < 4 ? 0xFF : 0));
        return asked < 3 ? E_FAIL : S_OK;  // the HRESULT is not what tells readiness
    };
    client.Connect();
    EXPECT_EQ(asked, 4);
    EXPECT_TRUE(BoxTexts().empty());
    client.Disconnect();
}

TEST_F(CardServiceClient, WaitReadyGivesUpAfterItsBoundWithoutSpinning)
{
    server.handlers["QueryReady"] = [](const auto&, std::vector<BusValue>* out) {
        out->push_back(std::uint8_t{0xFF});
        return S_OK;
    };
    // The steady clock is not moved by changes of the system time, which could otherwise falsify
    // the measured wait.
    auto start = std::chrono::steady_clock::now();
    client.Connect();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(CARD_SERVICE_READY_TIMEOUT_MS));
    // Asked at 10 ms intervals, not thousands of times.
    EXPECT_LE(server.CountCalls("QueryReady"), static_cast<int>(CARD_SERVICE_READY_TIMEOUT_MS / 10 + 1));
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Card service not ready!\n"});
    ASSERT_NE(client.m_pService, nullptr);  // still connected: later refreshes may fill the list
    client.Disconnect();
}

TEST_F(CardServiceClient, TableIsSentAndCopiedBackInPlaceWhateverTheResult)
{
    client.Connect();
    // A pointer into the client's own table, kept across all the refreshes below. It sees new
    // values only if the answer is copied into the same memory; a newly allocated table would
    // leave it dangling.
    CardRecord* listed = CardRecordAt(client.m_pCardTable, 4);
    client.m_pRecords[4] = listed;
    BusBytes seenByServer;
    // Runs inside RefreshCardTable, so capturing the local variables by reference is fine. The
    // second argument is the table as the client sends it.
    server.handlers["GetCardTable"] = [&](const std::vector<BusValue>& in, std::vector<BusValue>* out) {
        seenByServer = std::get<BusBytes>(in[1]);
        BusBytes table(CARD_TABLE_BYTES, 0);
        // Drive E: an SD card of 3997696 sectors at LUN 1, path index 7.
        const std::uint8_t record[12] = {1, 1, 2, 0, 0x00, 0x00, 0x3D, 0x00, 7, 0, 0, 0};
        // Records are 12 bytes long, so drive E, index 4, starts at byte 48. The capacity is
        // stored low byte first: 00 00 3D 00 is 0x003D0000, or 61 * 65536 = 3997696.
        std::memcpy(table.data() + 4 * 12, record, sizeof record);
        out->push_back(table);
        return E_FAIL;  // ignored: the array is copied back all the same
    };
    client.RefreshCardTable();
    ASSERT_EQ(seenByServer.size(), static_cast<std::size_t>(CARD_TABLE_BYTES));
    EXPECT_EQ(seenByServer[0], 0xFF);  // the client's table as it was
    EXPECT_EQ(client.m_pRecords[4], listed);
    EXPECT_EQ(listed->bLun, 1);
    EXPECT_EQ(listed->bPresent, 1);
    EXPECT_EQ(std::u16string(CardTypeName(listed->bCardType)), u"SD");
    EXPECT_EQ(listed->dwCapacity, 3997696u);
    EXPECT_EQ(listed->dwPathIndex, 7u);
    // Drive A's record was 0xFF before and is zero in the answer, which shows that the whole table
    // is copied and not just the filled record.
    EXPECT_EQ(CardRecordAt(client.m_pCardTable, 0)->bPresent, 0);

    // An answer of no bytes at all (an empty array, whose data is no pointer) fills nothing.
    server.handlers["GetCardTable"] = [](const auto&, std::vector<BusValue>* out) {
        out->push_back(BusBytes());
        return S_OK;
    };
    // The capacity from the first answer serves as the mark here and in the next step: it would
    // change if the table were cleared or overwritten.
    client.RefreshCardTable();
    EXPECT_EQ(listed->dwCapacity, 3997696u);
    // A call that gets no answer leaves the table as it was.
    server.handlers["GetCardTable"] = [](const auto&, auto*) { return RPC_E_DISCONNECTED; };
    client.RefreshCardTable();
    EXPECT_EQ(listed->dwCapacity, 3997696u);
    // A refusal of this user is kept, so that it is not taken for a table without cards.
    server.handlers["GetCardTable"] = [](const auto&, auto*) { return E_ACCESSDENIED; };
    client.RefreshCardTable();
    EXPECT_EQ(client.m_hrCardTable, E_ACCESSDENIED);
    server.handlers["GetCardTable"] = [](const auto&, std::vector<BusValue>* out) {
        out->push_back(BusBytes(CARD_TABLE_BYTES, 0));
        return S_OK;
    };
    // A successful refresh replaces the kept refusal, so the stored result is that of the latest
    // call.
    client.RefreshCardTable();
    EXPECT_EQ(client.m_hrCardTable, S_OK);
    client.Disconnect();
}

TEST_F(CardServiceClient, DevicePathIsTheTextUpToItsZeroUnit)
{
    client.Connect();
    struct Case {
        std::u16string written;
        bool terminated;
        std::u16string expected;
    };
    const std::u16string full(256, u'x');
    const Case cases[] = {
        {u"/dev/sdb", true, u"/dev/sdb"},
        {u"/home/\u00e9l\u00e8ve/card.img", true, u"/home/\u00e9l\u00e8ve/card.img"},
        {u"", true, u""},
        // 256 units and no zero: not a path the client can trust, so none.
        {full, false, u""},
    };
    for (const auto& c : cases) {
        std::uint32_t askedIndex = 0;
        server.handlers["GetDevicePath"] = [&](const std::vector<BusValue>& in, std::vector<BusValue>* out) {
            askedIndex = std::get<std::uint32_t>(in[1]);
            // The filler is not zero, so units after the terminator read as 0x4141. A client that
            // ran past the zero, or ignored it for the empty path, would return visible extra
            // text.
            BusBytes buffer(DEVICE_PATH_BYTES, 0x41);
            for (std::size_t i = 0; i < c.written.size(); ++i) {
                buffer[2 * i] = static_cast<std::uint8_t>(c.written[i]);
                buffer[2 * i + 1] = static_cast<std::uint8_t>(c.written[i] >> 8);
            }
            // Both bytes of the unit are cleared; for the 8 units of /dev/sdb these are bytes 16
            // and 17. The 256-unit case must skip this, as its terminator would start at byte 512.
            if (c.terminated) buffer[2 * c.written.size()] = buffer[2 * c.written.size() + 1] = 0;
            out->push_back(buffer);
            return S_OK;
        };
        EXPECT_EQ(client.QueryDevicePath(9).str(), c.expected);
        EXPECT_EQ(askedIndex, 9u);
    }
    client.Disconnect();
}

// After one card's path was fetched, a query for another that fails must not give the first card's
// path back: the job would then write to the card the user did not confirm.
TEST_F(CardServiceClient, FailedPathQueryNeverGivesTheEarlierPath)
{
    client.Connect();
    // Builds a handler that answers with the given path and result. Path and result are captured
    // by copy because the handler is called after this function has returned. The zeroed buffer
    // supplies the terminator, and writing just the low bytes is enough for ASCII paths.
    auto answer = [](const std::u16string& path, HRESULT hr) {
        return [path, hr](const std::vector<BusValue>&, std::vector<BusValue>* out) {
            BusBytes buffer(DEVICE_PATH_BYTES, 0);
            for (std::size_t i = 0; i < path.size(); ++i) buffer[2 * i] = static_cast<std::uint8_t>(path[i]);
            out->push_back(buffer);
            return hr;
        };
    };
    const struct {
        const char* what;
        CScriptedCardServer::Handler failing;
    } cases[] = {
        {"no answer (service gone)", [](const auto&, auto*) { return RPC_E_DISCONNECTED; }},
        {"failure with the array untouched", [](const std::vector<BusValue>& in, std::vector<BusValue>* out) {
             // The third argument is the path buffer the client sent. If the client did not clear
             // it before the call, this echo would return the path of the earlier query.
             out->push_back(std::get<BusBytes>(in[2]));  // echoes what it was sent
             return E_FAIL;
         }},
        {"failure with a path in the array", answer(u"/dev/sdz", E_FAIL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with a successful query, so that an earlier path really is in the
        // buffer when the failing one follows.
        server.handlers["GetDevicePath"] = answer(u"/dev/sdb", S_OK);
        ASSERT_EQ(client.QueryDevicePath(1).str(), u"/dev/sdb");
        server.handlers["GetDevicePath"] = c.failing;
        EXPECT_EQ(client.QueryDevicePath(2).str(), u"");
        // Looks at the buffer itself and not just at the returned string, so that no later reader
        // can find the old path there. Eight units are exactly the length of /dev/sdb.
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(client.m_pPathBuffer), 8).find(u"/dev/sdb"),
                  std::u16string::npos);
    }
    client.Disconnect();
}

TEST_F(CardServiceClient, CardAccessIsForwardedWithTheProcessId)
{
    client.Connect();
    // Drops the StartPolling and QueryReady calls made by Connect, so that the indices below start
    // at the card access calls.
    server.calls.clear();
    client.BeginCardAccess();
    client.EndCardAccess();
    ASSERT_EQ(server.calls.size(), 2u);
    EXPECT_EQ(server.calls[0].method, "BeginCardAccess");
    EXPECT_EQ(server.calls[1].method, "EndCardAccess");
    EXPECT_EQ(std::get<std::uint32_t>(server.calls[1].in[0]), GetCurrentProcessId());
    client.Disconnect();
}

// All attempts fail as in the earlier tests, but with no dialog to own a box Connect has to finish
// silently and not use the null pointer.
TEST_F(CardServiceClient, ErrorsShowNothingWithoutTheMainDialog)
{
    g_pMainDlg = nullptr;
    server.connectResult = REGDB_E_CLASSNOTREG;
    client.Connect();
    EXPECT_TRUE(BoxTexts().empty());
    client.Disconnect();
}

// Runs without the fixture, because Init and Free need neither a server nor a dialog.
TEST(CardServiceState, InitFillsAndFreeReleases)
{
    CCardService client;
    EXPECT_EQ(client.m_pCardTable, nullptr);
    EXPECT_EQ(client.m_pService, nullptr);
    client.Init();
    ASSERT_NE(client.m_pCardTable, nullptr);
    ASSERT_NE(client.m_pPathBuffer, nullptr);
    EXPECT_EQ(client.m_dwProcessId, GetCurrentProcessId());
    for (int i = 0; i < DEVICE_PATH_BYTES; ++i) ASSERT_EQ(client.m_pPathBuffer[i], 0xFF);
    // Points into the table that Free releases, so Free has to clear the record pointers too or
    // this one would dangle.
    client.m_pRecords[3] = CardRecordAt(client.m_pCardTable, 3);
    client.Free();
    EXPECT_EQ(client.m_pCardTable, nullptr);
    EXPECT_EQ(client.m_pPathBuffer, nullptr);
    EXPECT_EQ(client.m_pRecords[3], nullptr);
    EXPECT_EQ(client.m_dwProcessId, 0u);
}

// The type byte is the index into the names: 2 gives SD, while 6 and 7 share Multi. From 10 on the
// answer is a question mark, checked at the first value beyond and at 0xFF.
TEST(CardTypeNames, TenNamesAndAQuestionMarkBeyond)
{
    const std::u16string expected[] = {u"CF", u"SM", u"SD", u"MS", u"xD", u"Nand", u"Multi", u"Multi", u"MMC", u"MSPRO"};
    for (BYTE type = 0; type < 10; ++type) EXPECT_EQ(std::u16string(CardTypeName(type)), expected[type]);
    EXPECT_EQ(std::u16string(CardTypeName(10)), u"?");
    EXPECT_EQ(std::u16string(CardTypeName(0xFF)), u"?");
}

TEST(ModuleFolder, KeepsEverythingUpToTheLastBackslash)
{
    // Static so that the lambda below can read it without a capture. It has to be set before
    // ModuleDirectory runs, since a std::string cannot be built from a null pointer.
    static const char* path;
    platform::ScopedSystemCall executable(&platform::SystemCalls::executablePath, [] { return std::string(path); });
    struct Case {
        const char* linux;
        std::u16string folder;
    } cases[] = {
        {"/opt/mira vel/bin/miravel", u"\\opt\\mira vel\\bin\\"},
        {"/miravel", u"\\"},
    };
    for (const auto& c : cases) {
        path = c.linux;
        // Starts with other text, to show that the result replaces the string and is not appended
        // to it.
        CString folder(u"left over");
        ModuleDirectory(folder);
        EXPECT_EQ(folder.str(), c.folder);
    }
}

TEST(FindFileFunction, FindsTheFirstFileNotFolderAndGivesItsFullPath)
{
    fs::path folder = fs::temp_directory_path() / ("miravel-find-" + std::to_string(::getpid()));
    // This folder also matches the pattern Pellor*, so the search has to pass over it to arrive at
    // the file.
    fs::create_directories(folder / "PellorServer.d");
    std::ofstream(folder / "PellorServer") << "x";
    // FindFile takes the pattern and writes the found path back into the same string, so the check
    // below reads this variable again.
    CString path = CString::FromUtf8((folder / "Pellor*").string());
    EXPECT_EQ(FindFile(path), 1);
    EXPECT_EQ(path.str(), platform::ToWindowsPath((folder / "PellorServer").string()));

    CString onlyFolders = CString::FromUtf8((folder / "*.d").string());
    EXPECT_EQ(FindFile(onlyFolders), 0);
    CString missing = CString::FromUtf8((folder / "nothing").string());
    EXPECT_EQ(FindFile(missing), 0);
    fs::remove_all(folder);
}

}  // namespace
