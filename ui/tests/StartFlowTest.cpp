// SPDX-License-Identifier: GPL-3.0-or-later
// Start, the confirmation, the job on the real worker thread, progress, result boxes and closing.
#include "UiTestSupport.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "job/FailureReason.h"
#include "platform/CardContents.h"
#include "job/JobMessages.h"
#include "job/JobThreadBody.h"
#include "service/MainDialog.h"
#include "res/resource.h"
#include "service/CardServiceWire.h"

namespace uitest {
namespace {

using platform::driver::MessageBoxes;
using platform::driver::TimerPeriod;

constexpr UINT kWarningStyle = MB_OKCANCEL | MB_ICONEXCLAMATION;  // 0x31

struct Controls {
    bool list, start, label, freeDos, cancel;
    bool operator==(const Controls&) const = default;
};

Controls EnabledControls(TestFormatDlg& dlg)
{
    return {dlg.m_comboDevice.IsWindowEnabled() != 0, dlg.m_btnStart.IsWindowEnabled() != 0,
            dlg.m_editLabel.IsWindowEnabled() != 0, dlg.m_btnFreeDos.IsWindowEnabled() != 0,
            dlg.GetDlgItem(IDCANCEL)->IsWindowEnabled() != 0};
}
const Controls kAllEnabled{true, true, true, true, true};
const Controls kRunning{false, false, false, false, true};

// A gate the test body waits at, so the test can look at the dialog while the job "runs".
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    bool reached = false;
    void Reach()
    {
        std::unique_lock guard(lock);
        reached = true;
        cv.notify_all();
        cv.wait(guard, [&] { return open; });
    }
    void Open()
    {
        std::lock_guard guard(lock);
        open = true;
        cv.notify_all();
    }
    bool Reached()
    {
        std::lock_guard guard(lock);
        return reached;
    }
};

// The job messages as the real thread body sends them, from the worker thread.
void PostJob(TestFormatDlg& dlg, Gate* gate, std::vector<int> progress, int success, bool result = true)
{
    HWND hwnd = dlg.m_hWnd;
    PostMessageW(hwnd, WM_JOB_BEGIN, 0, 0);
    for (int p : progress) PostProgress(p);
    if (gate) gate->Reach();
    if (result) PostResult(success, dlg.m_bFreeDos == 1 ? 1 : 0);
    PostMessageW(hwnd, WM_JOB_END, 0, 0);
}

struct WarningCase {
    int freeDos;
    DWORD capacity;
    BYTE type;
    UINT text;
    const char16_t* typeName;
};

TEST_F(DialogTest, WarningChosenByOptionAndCapacity)
{
    const WarningCase cases[] = {
        {1, 3932160, 2, IDS_WARN_STARTDISK, u"SD"},
        {1, 4194303, 2, IDS_WARN_STARTDISK, u"SD"},
        {1, 4194304, 2, IDS_WARN_OVER_2G, u"SD"},
        {1, 7744512, 8, IDS_WARN_OVER_2G, u"MMC"},
        {1, 0x7FFFFFFFu, 2, IDS_WARN_OVER_2G, u"SD"},  // the largest card there is a format for
        {0, 7744512, 2, IDS_WARN_FORMAT, u"SD"},
        {0, 7560, 0, IDS_WARN_FORMAT, u"CF"},  // the smallest
        {1, 3932160, 9, IDS_WARN_STARTDISK, u"MSPRO"},
        {0, 3932160, 14, IDS_WARN_FORMAT, u"?"},  // a type outside the names
    };
    Open();
    for (const WarningCase& c : cases) {
        m_service.Insert(4, c.type, c.capacity);
        Tick();
        m_dlg.m_bFreeDos = c.freeDos;
        m_dlg.UpdateData(FALSE);  // OnOK reads the option from the box
        platform::driver::ClearMessageBoxes();
        m_dlg.m_strDevicePath = u"unchanged";

        m_dlg.OnOK();  // no answer queued: the warning is answered Cancel
        ASSERT_EQ(MessageBoxes().size(), 1u);
        EXPECT_EQ(MessageBoxes()[0].text.str(), Text(c.text)) << c.capacity << " freeDos " << c.freeDos;
        EXPECT_EQ(MessageBoxes()[0].caption.str(), Text(IDS_APP_TITLE) + c.typeName);
        EXPECT_EQ(MessageBoxes()[0].type, kWarningStyle);
        // Cancel in the confirmation starts nothing and changes nothing.
        EXPECT_EQ(m_dlg.m_pThread, nullptr);
        EXPECT_EQ(m_dlg.m_strDevicePath.str(), u"unchanged");
        EXPECT_EQ(EnabledControls(m_dlg), kAllEnabled);

        m_service.Remove(4);
        Tick();
    }
    // Each warning asked for its card's device path to describe it; no job asked for one.
    EXPECT_EQ(m_service.Calls(cardwire::kGetDevicePath.name), static_cast<int>(std::size(cases)));
}

// Below the unchanged warning: the card, its reader and device, and what is on it now, read from
// the device path the service gives for the card; in the UI language.
TEST_F(DialogTest, WarningNamesWhatWillBeErased)
{
    static std::string s_readPath;
    static bool s_blank;
    s_readPath.clear();
    platform::CardContentsSystemCalls().read = [](const std::string& path, platform::CardContents& out) {
        s_readPath = path;
        out = platform::CardContents{};
        if (s_blank) return true;
        out.tableType = "dos";
        out.partitions.push_back({1, 1048576, 16777216, "vfat", "HOLIDAY"});
        out.partitions.push_back({2, 18874368, 48234496, "ext4", "photos\n"});
        out.partitions.push_back({3, 67108864, 512, "", ""});
        return true;
    };
    platform::CardContentsSystemCalls().readerModel = [](const std::string&) { return std::string("Generic Card Reader"); };
    struct Case {
        const char* language;
        bool blank;
        std::u16string expected;
    };
    const std::u16string device = u"Device: " + ScriptedCardService::PathOf(4) + u" (Generic Card Reader)\n";
    const std::u16string deviceZh = u"设备：" + ScriptedCardService::PathOf(4) + u"（Generic Card Reader）\n";
    const Case cases[] = {
        {"en", false,
         u"To be erased: drive E:, SD card, 1.9 GiB.\n" + device +
             u"Now on the card (MBR partition table):\n"
             u"  Partition 1: 16.0 MiB, vfat, label \"HOLIDAY\"\n"
             u"  Partition 2: 46.0 MiB, ext4, label \"photos?\"\n"
             u"  Partition 3: 512 B, no file system found"},
        {"en", true, u"To be erased: drive E:, SD card, 1.9 GiB.\n" + device +
                         u"No partitions or file systems were found on the card."},
        {"zh", false,
         u"将被清除：磁盘 E:，SD 卡，1.9 GiB。\n" + deviceZh +
             u"记忆卡上现有内容（MBR 分区表）：\n"
             u"  分区 1：16.0 MiB，vfat，卷标“HOLIDAY”\n"
             u"  分区 2：46.0 MiB，ext4，卷标“photos?”\n"
             u"  分区 3：512 B，未发现文件系统"},
        {"zh", true, u"将被清除：磁盘 E:，SD 卡，1.9 GiB。\n" + deviceZh + u"记忆卡上未发现任何分区或文件系统。"},
    };
    m_service.Insert(4, 2, 3932160);
    Open();
    Tick();
    m_dlg.m_bFreeDos = 0;
    m_dlg.UpdateData(FALSE);
    for (const Case& c : cases) {
        UseLanguage(c.language);
        s_blank = c.blank;
        platform::driver::ClearMessageBoxes();
        m_dlg.OnOK();  // answered Cancel: nothing starts
        ASSERT_EQ(MessageBoxes().size(), 1u);
        EXPECT_EQ(MessageBoxes()[0].text.str(), Text(IDS_WARN_FORMAT));
        EXPECT_EQ(MessageBoxes()[0].secondary.str(), c.expected) << c.language << " blank " << c.blank;
        EXPECT_EQ(CString::FromUtf8(s_readPath).str(), ScriptedCardService::PathOf(4));
        EXPECT_EQ(m_dlg.m_pThread, nullptr);
    }

    // A card in a built-in slot says what it is below the device line: a known maker by name and
    // id, an unknown one by its id; the erase unit only when the card states one.
    static platform::CardRegisters s_registers;
    platform::CardContentsSystemCalls().cardRegisters = [](const std::string&, platform::CardRegisters& out) {
        out = s_registers;
        return out.IsKnown();
    };
    s_blank = true;
    const struct {
        const char* language;
        platform::CardRegisters registers;
        std::u16string lines;
    } cards[] = {
        {"en", {"SDHC", true, 0x03, "SanDisk", "SC32G", "03/2021", "0x1a2b3c4d", 4194304},
         u"Card: SanDisk (0x03) \"SC32G\", SDHC\n  Made 03/2021, serial number 0x1a2b3c4d\n  Erase unit: 4.0 MiB\n"},
        {"zh", {"SDSC", true, 0xAA, "", "QEMU!", "02/2006", "0xdeadbeef", 0},
         u"记忆卡：0xAA “QEMU!”，SDSC\n  生产日期 02/2006，序列号 0xdeadbeef\n"},
    };
    for (const auto& c : cards) {
        UseLanguage(c.language);
        s_registers = c.registers;
        platform::driver::ClearMessageBoxes();
        m_dlg.OnOK();
        ASSERT_EQ(MessageBoxes().size(), 1u);
        const std::u16string text = MessageBoxes()[0].secondary.str();
        // After the card's line and the device's line.
        const std::size_t firstEnd = text.find(u'\n');
        ASSERT_NE(firstEnd, std::u16string::npos);
        EXPECT_EQ(text.substr(text.find(u'\n', firstEnd + 1) + 1, c.lines.size()), c.lines) << c.language;
    }
}

// A card whose extended-partition chain has 5000 entries: the window's warning names sixteen and
// counts the rest, so that the box stays a screenful with its buttons in reach.
TEST_F(DialogTest, WarningOfALongPartitionChainIsBounded)
{
    platform::CardContentsSystemCalls().read = [](const std::string&, platform::CardContents& out) {
        out = platform::CardContents{};
        out.tableType = "dos";
        for (unsigned n = 1; n <= 5000; ++n) out.partitions.push_back({n, n * 1024ull, 512, "", ""});
        return true;
    };
    m_service.Insert(4, 2, 3932160);
    Open();
    Tick();
    m_dlg.OnOK();  // answered Cancel
    ASSERT_EQ(MessageBoxes().size(), 1u);
    const std::u16string text = MessageBoxes()[0].secondary.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 3 + 16) << "the card, its device, the table, 16 partitions";
    EXPECT_EQ(text.substr(text.rfind(u'\n') + 1), u"  \u2026 and 4984 more partitions");
    platform::ResetCardContentsSystemCalls();
}

// A label the job would refuse and a card no format fits are refused before the warning, with the
// reason below the failure text: the user is not asked to agree to a format that cannot happen.
TEST_F(DialogTest, RefusalsComeBeforeTheWarning)
{
    struct Case {
        const char16_t* label;
        DWORD capacity;
        UINT reason;
    } const cases[] = {
        {u"A?B", 3932160, IDS_REASON_LABEL_CHARACTER},
        {u" DATA", 3932160, IDS_REASON_LABEL_LEADING_BLANK},
        {u"DATA", 4096, IDS_REASON_CARD_TOO_SMALL},
        {u"", 2, IDS_REASON_CARD_TOO_SMALL},
        {u"DATA", 0x80000000u, IDS_REASON_CARD_TOO_LARGE},
        {u"DATA", 0xFFFFFFFFu, IDS_REASON_CARD_TOO_LARGE},
    };
    Open();
    for (const Case& c : cases) {
        m_service.Insert(4, 2, c.capacity);
        Tick();
        for (int freeDos : {0, 1}) {
            m_dlg.m_bFreeDos = freeDos;
            m_dlg.UpdateData(FALSE);
            m_dlg.m_editLabel.SetWindowText(c.label);
            platform::driver::ClearMessageBoxes();
            m_dlg.OnOK();
            ASSERT_EQ(MessageBoxes().size(), 1u) << c.capacity;
            EXPECT_EQ(MessageBoxes()[0].text.str(), Text(freeDos ? IDS_STARTDISK_FAILED : IDS_FORMAT_FAILED));
            EXPECT_EQ(MessageBoxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONHAND));
            const std::u16string shown = MessageBoxes()[0].secondary.str();
            const std::u16string pattern = Text(c.reason);
            // The reason's text up to its first detail.
            EXPECT_EQ(shown.substr(0, pattern.find(u'%')), pattern.substr(0, pattern.find(u'%'))) << c.capacity;
            EXPECT_EQ(m_dlg.m_pThread, nullptr);
            EXPECT_EQ(EnabledControls(m_dlg), kAllEnabled);
        }
        m_service.Remove(4);
        Tick();
    }
    m_dlg.m_editLabel.SetWindowText(u"");
}

TEST_F(DialogTest, StartWithoutCardShowsTheNoCardBox)
{
    Open();
    m_dlg.OnOK();
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text.str(), Text(IDS_NO_CARD));
    EXPECT_EQ(MessageBoxes()[0].caption.str(), Text(IDS_APP_TITLE));
    EXPECT_EQ(MessageBoxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_EQ(m_dlg.m_pThread, nullptr);
}

// A locked card is marked in the list, and Start says so with how to unlock it instead of the
// warning; no job starts and the card's path is never asked for.
TEST_F(DialogTest, ALockedCardIsMarkedAndStoppedBeforeTheWarning)
{
    m_service.Insert(4, 2, 3932160);
    m_service.SetFlags(4, CARD_FLAG_WRITE_PROTECTED);
    Open();
    ASSERT_EQ(m_dlg.m_comboDevice.GetCount(), 1);
    CString item;
    m_dlg.m_comboDevice.GetLBText(0, item);
    EXPECT_EQ(item.str(), u"[E:\\] [2GB] SD " + Text(IDS_CARD_WRITE_PROTECTED));
    bool ran = false;
    m_dlg.body = [&](TestFormatDlg&) { ran = true; };
    m_dlg.OnOK();
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text.str(), Text(m_dlg.m_bFreeDos == 1 ? IDS_STARTDISK_FAILED : IDS_FORMAT_FAILED));
    EXPECT_EQ(MessageBoxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONHAND));
    EXPECT_EQ(MessageBoxes()[0].secondary.str(), FailureReasonText(MakeReason(IDS_REASON_LOCKED)).str());
    EXPECT_NE(MessageBoxes()[0].secondary.str().find(u"unlocked position"), std::u16string::npos);
    EXPECT_EQ(m_dlg.m_pThread, nullptr);
    EXPECT_FALSE(ran);
    EXPECT_EQ(m_service.Calls(cardwire::kGetDevicePath.name), 0);
}

TEST_F(DialogTest, CardLeavingDuringTheConfirmationStartsNoJob)
{
    m_service.Insert(4, 2, 3932160);
    Open();
    // While the box is open the refresh goes on and sees the card gone; then the user says OK.
    platform::driver::SetMessageBoxHandler([&](const platform::driver::MessageBoxRecord& box) {
        if ((box.type & MB_TYPEMASK) == MB_OKCANCEL) {
            m_service.Remove(4);
            Tick();
            return IDOK;
        }
        return IDOK;
    });
    bool ran = false;
    m_dlg.body = [&](TestFormatDlg&) { ran = true; };
    m_dlg.OnOK();

    ASSERT_EQ(MessageBoxes().size(), 2u);
    EXPECT_EQ(MessageBoxes()[1].text.str(), Text(IDS_NO_CARD));
    EXPECT_EQ(MessageBoxes()[1].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_EQ(m_dlg.m_pThread, nullptr);
    EXPECT_FALSE(ran);
    EXPECT_EQ(m_service.Calls(cardwire::kGetDevicePath.name), 1) << "only the warning's";
    EXPECT_EQ(m_dlg.m_comboDevice.GetCount(), 0);
}

// A card swapped for another in the same slot while the warning is open is not formatted on OK.
TEST_F(DialogTest, CardSwappedDuringTheConfirmationIsNotFormatted)
{
    struct Swap {
        BYTE type;
        DWORD capacity;
        BYTE lun;
    } const swaps[] = {{2, 7744512, 0}, {8, 3932160, 0}, {2, 3932160, 1}};
    m_service.Insert(4, 2, 3932160);
    Open();
    int warnings = 0;
    for (const Swap& s : swaps) {
        // The card the warning will be about, rewritten in place by one refresh.
        m_service.Remove(4);
        m_service.Insert(4, 2, 3932160);
        Tick();
        platform::driver::ClearMessageBoxes();
        platform::driver::SetMessageBoxHandler([&](const platform::driver::MessageBoxRecord& box) {
            if ((box.type & MB_TYPEMASK) == MB_OKCANCEL) {
                m_service.Remove(4);
                m_service.Insert(4, s.type, s.capacity, s.lun);
                Tick();
            }
            return IDOK;
        });
        bool ran = false;
        m_dlg.body = [&](TestFormatDlg&) { ran = true; };
        m_dlg.m_bFreeDos = 0;
        m_dlg.UpdateData(FALSE);
        m_dlg.OnOK();

        ASSERT_EQ(MessageBoxes().size(), 2u);
        EXPECT_EQ(MessageBoxes()[1].text.str(), Text(IDS_FORMAT_FAILED));
        EXPECT_EQ(MessageBoxes()[1].type, static_cast<UINT>(MB_OK | MB_ICONHAND));
        EXPECT_EQ(MessageBoxes()[1].secondary.str(), Text(IDS_REASON_CARD_CHANGED));
        EXPECT_EQ(m_dlg.m_pThread, nullptr);
        EXPECT_FALSE(ran);
        EXPECT_EQ(m_service.Calls(cardwire::kGetDevicePath.name), ++warnings) << "only the warnings'";
        platform::driver::SetMessageBoxHandler(nullptr);
    }
}

TEST_F(DialogTest, ControlStatesProgressAndResultThroughAJob)
{
    m_service.Insert(3, 2, 3932160);
    m_service.Insert(6, 8, 62720);
    Open();
    ASSERT_TRUE(platform::driver::SelectItem(m_dlg.m_hWnd, IDC_DEVICE_COMBO, 1));  // G:
    ASSERT_TRUE(platform::driver::TypeText(m_dlg.m_hWnd, IDC_LABEL_EDIT, u"Data"));

    Gate gate;
    struct Seen {
        int drive = -1;
        std::u16string path, label;
        int freeDos = -1;
        bool stopSignalled = true;
    } seen;
    m_dlg.body = [&](TestFormatDlg& dlg) {
        // What the real body reads: the drive, the option, the record and path, the label by a
        // window-text request the UI thread answers.
        seen.drive = dlg.m_nJobDrive;
        seen.freeDos = dlg.m_bFreeDos;
        seen.path = MainDialogDevicePath(g_pMainDlg).str();
        CString label;
        dlg.m_editLabel.GetWindowText(label);
        seen.label = label.str();
        seen.stopSignalled = WaitForSingleObject(dlg.m_hStopEvent, 0) == WAIT_OBJECT_0;
        PostJob(dlg, &gate, {10, 30, 50}, 1);
    };
    platform::driver::QueueMessageBoxAnswer(IDOK);
    ASSERT_TRUE(platform::driver::Click(m_dlg.m_hWnd, IDOK));
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text.str(), Text(IDS_WARN_STARTDISK));
    EXPECT_EQ(m_dlg.m_strDevicePath.str(), ScriptedCardService::PathOf(6));

    ASSERT_TRUE(platform::driver::PumpUntil([&] { return gate.Reached() && m_dlg.m_ctlProgress.GetPos() == 50; },
                                            std::chrono::seconds(10)));
    // Running: the list, Start, label and option locked, Cancel free, no refresh, card access begun.
    EXPECT_EQ(EnabledControls(m_dlg), kRunning);
    EXPECT_EQ(TimerPeriod(m_dlg.m_hWnd, TIMER_REFRESH), 0u);
    EXPECT_EQ(m_service.Calls(cardwire::kBeginCardAccess.name), 1);
    EXPECT_EQ(m_service.Calls(cardwire::kEndCardAccess.name), 0);
    EXPECT_FALSE(platform::driver::Click(m_dlg.m_hWnd, IDOK)) << "Start is locked while a job runs";
    int tables = m_service.Calls(cardwire::kGetCardTable.name);
    Tick();
    EXPECT_EQ(m_service.Calls(cardwire::kGetCardTable.name), tables) << "no refresh during the job";

    gate.Open();
    FinishJob();
    EXPECT_EQ(seen.drive, 6);
    EXPECT_EQ(seen.freeDos, 1);
    EXPECT_EQ(seen.path, ScriptedCardService::PathOf(6));
    EXPECT_EQ(seen.label, u"Data");
    EXPECT_FALSE(seen.stopSignalled);

    ASSERT_EQ(MessageBoxes().size(), 2u);
    EXPECT_EQ(MessageBoxes()[1].text.str(), Text(IDS_STARTDISK_OK));
    EXPECT_EQ(MessageBoxes()[1].caption.str(), Text(IDS_APP_TITLE));
    EXPECT_EQ(MessageBoxes()[1].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    // Idle again: everything enabled, the bar at 0, access ended, the refresh back.
    EXPECT_EQ(EnabledControls(m_dlg), kAllEnabled);
    EXPECT_EQ(m_dlg.m_ctlProgress.GetPos(), 0);
    EXPECT_EQ(m_service.Calls(cardwire::kEndCardAccess.name), 1);
    EXPECT_EQ(TimerPeriod(m_dlg.m_hWnd, TIMER_REFRESH), REFRESH_PERIOD_MS);

    // A second job on the same dialog replaces the finished thread; one without a result shows no box.
    CWinThread* first = m_dlg.m_pThread;
    ASSERT_NE(first, nullptr);
    m_dlg.body = [&](TestFormatDlg& dlg) { PostJob(dlg, nullptr, {10}, 0, false); };
    platform::driver::QueueMessageBoxAnswer(IDOK);
    ASSERT_TRUE(platform::driver::Click(m_dlg.m_hWnd, IDOK));
    FinishJob();
    EXPECT_EQ(MessageBoxes().size(), 3u) << "the confirmation only";
    EXPECT_EQ(EnabledControls(m_dlg), kAllEnabled);
    EXPECT_EQ(m_service.Calls(cardwire::kEndCardAccess.name), 2);
}

TEST_F(DialogTest, SecondStartConfirmedWhileTheFirstJobBeganStartsNothing)
{
    m_service.Insert(4, 2, 3932160);
    Open();
    Gate gate;
    int runs = 0;
    m_dlg.body = [&](TestFormatDlg& dlg) {
        ++runs;
        PostJob(dlg, &gate, {10}, 1);
    };
    platform::driver::QueueMessageBoxAnswer(IDOK);
    m_dlg.OnOK();  // the first job is started; its WM_JOB_BEGIN is not handled yet
    CWinThread* first = m_dlg.m_pThread;
    ASSERT_NE(first, nullptr);

    // Start again: while the second box is open the first job begins (the box pumps messages).
    platform::driver::SetMessageBoxHandler([&](const platform::driver::MessageBoxRecord& box) {
        if ((box.type & MB_TYPEMASK) == MB_OKCANCEL) {
            EXPECT_TRUE(platform::driver::PumpUntil([&] { return !m_dlg.m_btnStart.IsWindowEnabled(); },
                                                    std::chrono::seconds(10)));
        }
        return IDOK;
    });
    // Should the dialog wait for the running job here, the gate opens after a while so the test ends.
    std::mutex lock;
    std::condition_variable cv;
    bool returned = false;
    std::thread rescue([&] {
        std::unique_lock guard(lock);
        cv.wait_for(guard, std::chrono::seconds(3), [&] { return returned; });
        gate.Open();
    });
    auto before = std::chrono::steady_clock::now();
    m_dlg.OnOK();
    auto waited = std::chrono::steady_clock::now() - before;
    {
        std::lock_guard guard(lock);
        returned = true;
    }
    cv.notify_all();
    rescue.join();
    FinishJob();

    EXPECT_LT(waited, std::chrono::seconds(2)) << "the UI thread waited for the running job";
    EXPECT_EQ(m_dlg.m_pThread, first) << "no second job";
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(EnabledControls(m_dlg), kAllEnabled);
}

// Another program formats the card and holds it at the service: the real job body fails with "in
// use" before it opens anything, in the usual message order.
TEST_F(DialogTest, CardHeldByAnotherFormatFailsAsInUse)
{
    m_service.Insert(4, 2, 3932160);
    m_service.beginCardAccessAnswer = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    Open();
    m_dlg.body = [](TestFormatDlg& dlg) {
        RunFormatJobThread(dlg.m_hWnd, dlg.m_nJobDrive, 0, CString(), [&dlg] {
            CString label;
            dlg.m_editLabel.GetWindowText(label);
            return label;
        });
    };
    m_dlg.m_bFreeDos = 0;
    m_dlg.UpdateData(FALSE);
    platform::driver::QueueMessageBoxAnswer(IDOK);
    m_dlg.OnOK();
    FinishJob();
    ASSERT_EQ(MessageBoxes().size(), 2u);
    EXPECT_EQ(MessageBoxes()[1].text.str(), Text(IDS_FORMAT_FAILED));
    EXPECT_EQ(MessageBoxes()[1].secondary.str(), Text(IDS_REASON_IN_USE_FORMAT));
    EXPECT_EQ(m_service.Calls(cardwire::kEndCardAccess.name), 1);
}

TEST_F(DialogTest, ResultBoxByOutcomeAndKind)
{
    struct Case {
        WPARAM success;
        LPARAM startDisk;
        UINT text;
        UINT icon;
    } const cases[] = {
        {1, 1, IDS_STARTDISK_OK, MB_ICONINFORMATION}, {0, 1, IDS_STARTDISK_FAILED, MB_ICONHAND},
        {1, 0, IDS_FORMAT_OK, MB_ICONINFORMATION},    {0, 0, IDS_FORMAT_FAILED, MB_ICONHAND},
        {7, 2, IDS_FORMAT_OK, MB_ICONINFORMATION},    {0, 2, IDS_FORMAT_FAILED, MB_ICONHAND},
    };
    Open();
    for (const Case& c : cases) {
        platform::driver::ClearMessageBoxes();
        m_dlg.PostMessage(WM_JOB_RESULT, c.success, c.startDisk);
        platform::driver::PumpMessages();
        ASSERT_EQ(MessageBoxes().size(), 1u);
        EXPECT_EQ(MessageBoxes()[0].text.str(), Text(c.text)) << c.success << "," << c.startDisk;
        EXPECT_EQ(MessageBoxes()[0].caption.str(), Text(IDS_APP_TITLE));
        EXPECT_EQ(MessageBoxes()[0].type, static_cast<UINT>(MB_OK) | c.icon);
    }
}

// Why a format failed goes below the unchanged result text, in the UI language; a success has none.
TEST_F(DialogTest, FailureReasonIsTheResultBoxSecondaryText)
{
    struct Case {
        const char* language;
        int success;
        CFailureReason reason;
        UINT text;
        std::u16string secondary;
    };
    const Case cases[] = {
        {"en", 0, MakeReason(IDS_REASON_WRITE_PROTECTED), IDS_FORMAT_FAILED,
         u"The card is write-protected. Slide its lock switch to the unlocked position and try again."},
        {"zh", 0, MakeReason(IDS_REASON_WRITE_PROTECTED), IDS_FORMAT_FAILED,
         u"记忆卡处于写保护状态。请将卡上的写保护开关拨到解锁位置后重试。"},
        {"en", 0, MakeReason(IDS_REASON_FREEDOS_FILE_MISSING, u"SYS.COM", u"/opt/miravel/FreeDOS"), IDS_FORMAT_FAILED,
         u"The FreeDOS system file SYS.COM is missing in the folder /opt/miravel/FreeDOS. Nothing was written to the card."},
        {"zh", 0, MakeReason(IDS_REASON_FREEDOS_FILE_MISSING, u"SYS.COM", u"/opt/miravel/FreeDOS"), IDS_FORMAT_FAILED,
         u"缺少 FreeDOS 系统文件 SYS.COM（应位于文件夹 /opt/miravel/FreeDOS 中）。记忆卡未被写入任何内容。"},
        {"en", 0, CFailureReason(), IDS_FORMAT_FAILED, u""},
        {"en", 1, CFailureReason(), IDS_FORMAT_OK, u""},
    };
    m_service.Insert(4, 2, 3932160);
    Open();
    Tick();
    m_dlg.m_bFreeDos = 0;
    m_dlg.UpdateData(FALSE);
    for (const Case& c : cases) {
        UseLanguage(c.language);
        platform::driver::ClearMessageBoxes();
        m_dlg.body = [&](TestFormatDlg& dlg) {
            PostMessageW(dlg.m_hWnd, WM_JOB_BEGIN, 0, 0);
            PostResult(c.success, 0, c.reason);
            PostMessageW(dlg.m_hWnd, WM_JOB_END, 0, 0);
        };
        platform::driver::QueueMessageBoxAnswer(IDOK);
        m_dlg.OnOK();
        FinishJob();
        ASSERT_EQ(MessageBoxes().size(), 2u) << c.language;
        EXPECT_EQ(MessageBoxes()[0].text.str(), Text(IDS_WARN_FORMAT)) << "the warning is as it was";
        EXPECT_EQ(MessageBoxes()[1].text.str(), Text(c.text)) << c.language;
        EXPECT_EQ(MessageBoxes()[1].secondary.str(), c.secondary) << c.language;
    }
}

// The label field holds at most 11 bytes of the label's OEM code-page form: 11 letters, or five
// Chinese characters (two bytes each) and one letter.
TEST_F(DialogTest, LabelFieldTakesElevenBytesOfTheCodePageForm)
{
    struct Case {
        const char* language;
        const char16_t* typed;
        const char16_t* kept;
    } const cases[] = {
        {"en", u"ABCDEFGHIJKLMN", u"ABCDEFGHIJK"},
        {"en", u"Café", u"Café"},
        {"zh", u"一二三四五六七", u"一二三四五"},
        {"zh", u"照片A一二三四", u"照片A一二三"},
    };
    Open();
    for (const Case& c : cases) {
        UseLanguage(c.language);
        ASSERT_TRUE(platform::driver::TypeText(m_dlg.m_hWnd, IDC_LABEL_EDIT, c.typed));
        CString text;
        m_dlg.m_editLabel.GetWindowText(text);
        EXPECT_EQ(text.str(), c.kept) << c.language;
    }
}

TEST_F(DialogTest, UncheckedOptionGivesThePlainWarningAndJob)
{
    m_service.Insert(4, 2, 7744512);
    Open();
    ASSERT_TRUE(platform::driver::Click(m_dlg.m_hWnd, IDC_FREEDOS_CHECK));
    int freeDos = -1;
    m_dlg.body = [&](TestFormatDlg& dlg) {
        freeDos = dlg.m_bFreeDos;
        PostJob(dlg, nullptr, {10, 90, 100}, 0);
    };
    platform::driver::QueueMessageBoxAnswer(IDOK);
    ASSERT_TRUE(platform::driver::Click(m_dlg.m_hWnd, IDOK));
    FinishJob();
    ASSERT_EQ(MessageBoxes().size(), 2u);
    EXPECT_EQ(MessageBoxes()[0].text.str(), Text(IDS_WARN_FORMAT));
    EXPECT_EQ(freeDos, 0);
    EXPECT_EQ(MessageBoxes()[1].text.str(), Text(IDS_FORMAT_FAILED));
    EXPECT_EQ(MessageBoxes()[1].type, static_cast<UINT>(MB_OK | MB_ICONHAND));
}

TEST_F(DialogTest, CancelWithoutJobClosesAtOnce)
{
    Open();
    ASSERT_TRUE(platform::driver::Click(m_dlg.m_hWnd, IDCANCEL));
    EXPECT_TRUE(m_dlg.IsEnding());
    EXPECT_EQ(TimerPeriod(m_dlg.m_hWnd, TIMER_CLOSE_WAIT), 0u);
}

TEST_F(DialogTest, CancelDuringAJobClosesOnceAfterTheJob)
{
    m_service.Insert(4, 2, 3932160);
    Gate gate;
    bool stopSeenByJob = false;
    m_dlg.body = [&](TestFormatDlg& dlg) {
        PostJob(dlg, &gate, {10, 30}, 1);
        stopSeenByJob = WaitForSingleObject(dlg.m_hStopEvent, 0) == WAIT_OBJECT_0;
    };

    int cancelsWhileRunning = 0;
    bool endingWhenResultShown = true;
    platform::driver::SetMessageBoxHandler([&](const platform::driver::MessageBoxRecord& box) {
        if (box.text.str() == Text(IDS_STARTDISK_OK)) endingWhenResultShown = m_dlg.IsEnding() != 0;
        return IDOK;
    });
    platform::driver::SetModalHook([&](CDialog&) {
        ASSERT_TRUE(platform::driver::Click(m_dlg.m_hWnd, IDOK));  // the warning is answered OK
        ASSERT_TRUE(platform::driver::PumpUntil([&] { return gate.Reached(); }, std::chrono::seconds(10)));
        platform::driver::PumpMessages();
        // Cancel, Esc and the close button, more than once: the job runs on, the dialog stays.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(platform::driver::Click(m_dlg.m_hWnd, IDCANCEL));
            ASSERT_TRUE(platform::driver::PressKey(m_dlg.m_hWnd, VK_ESCAPE));
            ASSERT_TRUE(platform::driver::CloseWindow(m_dlg.m_hWnd));
            platform::driver::AdvanceTime(std::chrono::milliseconds(40));
            cancelsWhileRunning += m_dlg.IsEnding() ? 0 : 1;
        }
        EXPECT_EQ(TimerPeriod(m_dlg.m_hWnd, TIMER_CLOSE_WAIT), CLOSE_WAIT_PERIOD_MS);
        gate.Open();
        ASSERT_TRUE(platform::driver::PumpUntil([&] { return m_dlg.IsFinished() == 1; }, std::chrono::seconds(10)));
        // The next tick of timer 18 sees the thread gone and closes the dialog.
        platform::driver::AdvanceTime(std::chrono::milliseconds(CLOSE_WAIT_PERIOD_MS));
    });
    platform::driver::SetModalTimeout(std::chrono::seconds(10));
    INT_PTR result = m_dlg.DoModal();

    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(cancelsWhileRunning, 2);
    EXPECT_TRUE(stopSeenByJob) << "the close-wait ticks signal the stop event";
    EXPECT_FALSE(endingWhenResultShown) << "the result box comes before the dialog closes";
    EXPECT_EQ(m_service.Calls(cardwire::kEndCardAccess.name), 1);
    EXPECT_EQ(m_service.Calls(cardwire::kEndPolling.name), 1) << "the dialog was destroyed once";
    EXPECT_EQ(m_dlg.m_pThread, nullptr) << "the finished thread was released on closing";
    EXPECT_EQ(m_dlg.m_hWnd, nullptr);
}

}  // namespace
}  // namespace uitest
