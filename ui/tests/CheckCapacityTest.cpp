// SPDX-License-Identifier: GPL-3.0-or-later
// The window menu's capacity check: the same warning as a format, the verdict, and the format of the
// part that works, run by the dialog's own thread body on image cards.
#include "UiTestSupport.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "tests/support/FakeCard.h"
#include "tests/support/ScsiReply.h"
#include "tests/support/TestSupport.h"
#include "platform/ScsiCodes.h"
#include "platform/ScsiPassThrough.h"
#include "platform/Volumes.h"
#include "res/resource.h"

namespace uitest {
namespace {

using platform::driver::MessageBoxes;

class CheckCapacityTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        m_image = std::filesystem::temp_directory_path() / ("miravel-dlgcheck-" + std::to_string(::getpid()) + ".img");
        std::ofstream(m_image, std::ios::binary).put('\0');
        std::filesystem::resize_file(m_image, std::uint64_t{kSectors} * 512);
        platform::MapDriveLetter(u'E', m_image.string());
        m_fake.emplace();
        m_service.Insert(4, 2, kSectors);
        // The service's path stands for the image: the body runs the dialog's own thread body on it.
        m_dlg.body = [this](TestFormatDlg& dlg) {
            dlg.m_strDevicePath = CString::FromUtf8(m_image.string());
            dlg.DialogRun();
        };
    }
    void TearDown() override
    {
        DialogTest::TearDown();
        m_fake.reset();
        platform::MapDriveLetter(u'E', "");
        std::filesystem::remove(m_image);
    }
    void Choose()
    {
        Open();
        m_dlg.m_bFreeDos = 0;
        m_dlg.UpdateData(FALSE);
        m_dlg.SendMessage(WM_SYSCOMMAND, IDM_CHECKCAPACITY, 0);
        FinishJob();
    }

    // The partition table's first entry of the image: its start and its size in sectors.
    std::pair<std::uint64_t, std::uint64_t> FirstPartition()
    {
        std::string dump;
        EXPECT_EQ(testsupport::Shell("sfdisk --dump " + m_image.string(), &dump), 0) << dump;
        if (dump.find("start=") == std::string::npos) return {0, 0};
        return {std::stoull(dump.substr(dump.find("start=") + 6)), std::stoull(dump.substr(dump.find("size=") + 5))};
    }

    // The image's bytes, and 8 MiB into it 4 MiB of 'O' that the passes must leave no trace of.
    std::string ImageBytes()
    {
        std::ifstream in(m_image, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void FillOld()
    {
        std::fstream card(m_image, std::ios::binary | std::ios::in | std::ios::out);
        card.seekp(8 << 20);
        card << std::string(4 << 20, 'O');
    }

    static constexpr std::uint32_t kSectors = 65536;  // 32 MiB
    platform::ScopedTable<platform::FileApiCalls> m_fileApi;  // SetUp puts the dropping card in
    std::filesystem::path m_image;
    std::optional<testsupport::ScopedFakeCard> m_fake;
};

TEST_F(CheckCapacityTest, TheMenuOffersItBeforeAbout)
{
    Open();
    const auto& items = m_dlg.GetSystemMenu(FALSE)->Items();
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(items[items.size() - 4].id, static_cast<UINT_PTR>(IDM_CHECKCAPACITY));
    EXPECT_EQ(items[items.size() - 4].text.str(), u"Check card capacity\u2026");
    // The surface and speed test beside it.
    EXPECT_EQ(items[items.size() - 3].id, static_cast<UINT_PTR>(IDM_SURFACETEST));
    EXPECT_EQ(items[items.size() - 3].text.str(), u"Test card surface and speed\u2026");
}

TEST_F(CheckCapacityTest, AGoodCardAfterTheFormatWarningIsFormattedAsTheDialogSays)
{
    platform::driver::QueueMessageBoxAnswer(IDOK);
    Open();
    m_dlg.m_bFreeDos = 0;
    m_dlg.UpdateData(FALSE);
    m_dlg.m_editLabel.SetWindowText(u"CHECKED");
    m_dlg.SendMessage(WM_SYSCOMMAND, IDM_CHECKCAPACITY, 0);
    FinishJob();
    FinishJob();  // the format that follows the check
    ASSERT_EQ(MessageBoxes().size(), 3u);
    EXPECT_EQ(MessageBoxes()[0].text.str(), Text(IDS_WARN_FORMAT));
    EXPECT_EQ(MessageBoxes()[1].text.str(), u"Good, 33554432 bytes.");
    EXPECT_EQ(MessageBoxes()[1].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_EQ(MessageBoxes()[2].text.str(), Text(IDS_FORMAT_OK));
    EXPECT_TRUE(m_dlg.m_btnStart.IsWindowEnabled());
    EXPECT_EQ(m_dlg.m_ctlProgress.GetPos(), 0);
    // The whole card, with the label typed in the dialog.
    const auto [start, size] = FirstPartition();
    ASSERT_NE(size, 0u);
    EXPECT_GT(start + size, kSectors - 2048);
    std::string label;
    ASSERT_EQ(testsupport::Shell("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + m_image.string() + "@@" +
                                     std::to_string(start * 512) + " ::", &label), 0) << label;
    EXPECT_NE(label.find("CHECKED"), std::string::npos) << label;
}

TEST_F(CheckCapacityTest, ALockedCardIsRefusedBeforeTheWarning)
{
    m_service.SetFlags(4, CARD_FLAG_WRITE_PROTECTED);
    Choose();
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].secondary.str(), FailureReasonText(MakeReason(IDS_REASON_LOCKED)).str());
    EXPECT_EQ(m_fake->State().writes, 0);
}

// Choose is not used because no job follows a refusal: the warning stays the only box and no
// thread is created.
TEST_F(CheckCapacityTest, ADeclinedWarningWritesNothing)
{
    platform::driver::QueueMessageBoxAnswer(IDCANCEL);
    Open();
    m_dlg.SendMessage(WM_SYSCOMMAND, IDM_CHECKCAPACITY, 0);
    platform::driver::PumpMessages();
    EXPECT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(m_dlg.m_pThread, nullptr);
}

// Refused before its warning (a locked card), the check says it did not start: not that a format
// (with the FreeDOS option as it stands) failed.
TEST_F(CheckCapacityTest, ARefusalIsHeadedAsTheCheck)
{
    m_service.SetFlags(4, CARD_FLAG_WRITE_PROTECTED);
    Open();
    m_dlg.m_bFreeDos = 1;
    m_dlg.UpdateData(FALSE);
    m_dlg.SendMessage(WM_SYSCOMMAND, IDM_CHECKCAPACITY, 0);
    platform::driver::PumpMessages();
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text.str(), Text(IDS_CHECK_NOT_STARTED));
    EXPECT_EQ(m_dlg.m_pThread, nullptr);
    // A format refused the same way is headed as the format chosen.
    m_dlg.OnOK();
    ASSERT_EQ(MessageBoxes().size(), 2u);
    EXPECT_EQ(MessageBoxes()[1].text.str(), Text(IDS_STARTDISK_FAILED));
}

TEST_F(CheckCapacityTest, AFakeAndTheFormatOfItsWorkingPart)
{
    // Answered at once, and answered only after the check's thread has ended while the box was open
    // (as a person answers it): both start the format of the part that works.
    Open();
    m_dlg.m_bFreeDos = 0;
    m_dlg.UpdateData(FALSE);
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "answered after the check ended" : "answered at once");
        platform::driver::ClearMessageBoxes();
        platform::driver::SetMessageBoxHandler(nullptr);
        m_fake->Set(testsupport::Lie::DropZeros, 20011);
        platform::driver::QueueMessageBoxAnswer(IDOK);  // the warning
        if (late) {
            platform::driver::SetMessageBoxHandler([this](const platform::driver::MessageBoxRecord& box) {
                if ((box.type & MB_TYPEMASK) != MB_OKCANCEL) return IDOK;
                EXPECT_TRUE(platform::driver::PumpUntil([this] { return m_dlg.IsFinished() == 1; },
                                                        std::chrono::seconds(10)));
                platform::driver::PumpMessages();
                return IDOK;
            });
        } else {
            platform::driver::QueueMessageBoxAnswer(IDOK);  // format the part that works
        }
        m_dlg.SendMessage(WM_SYSCOMMAND, IDM_CHECKCAPACITY, 0);
        FinishJob();
        FinishJob();  // the format that follows the check
        ASSERT_EQ(MessageBoxes().size(), 3u);
        EXPECT_EQ(MessageBoxes()[1].text.str(), u"Fake: reports 33554432 bytes, keeps 10245632 bytes.");
        EXPECT_NE(MessageBoxes()[1].secondary.str().find(u"(10245632 bytes)?"), std::u16string::npos);
        EXPECT_EQ(MessageBoxes()[2].text.str(), Text(IDS_FORMAT_OK));
        const auto [start, size] = FirstPartition();
        ASSERT_NE(size, 0u);
        EXPECT_LE(start + size, 20011u);
    }
}

// "Erase the card first": the warning says so, the same job erases (the image gives its space back)
// and then formats, and the result says what the erase did.
TEST_F(CheckCapacityTest, EraseTheCardFirstErasesThenFormatsInOneJob)
{
    FillOld();
    platform::driver::QueueMessageBoxAnswer(IDOK);
    Open();
    m_dlg.m_bFreeDos = 0;
    m_dlg.UpdateData(FALSE);
    m_dlg.m_btnEraseFirst.SetCheck(BST_CHECKED);
    m_dlg.SendMessage(WM_COMMAND, IDOK, 0);
    FinishJob();
    ASSERT_EQ(MessageBoxes().size(), 2u);
    EXPECT_NE(MessageBoxes()[0].secondary.str().find(Text(IDS_WARN_ERASE_FIRST)), std::u16string::npos);
    EXPECT_EQ(MessageBoxes()[1].text.str(), Text(IDS_FORMAT_OK));
    EXPECT_EQ(MessageBoxes()[1].secondary.str(), Text(IDS_ERASE_DONE_ZEROS));
    EXPECT_EQ(ImageBytes().find("OOOO"), std::string::npos) << "the old contents are still there";
    EXPECT_NE(FirstPartition().second, 0u);
    // The box is a choice of this job only.
    EXPECT_TRUE(m_dlg.m_btnEraseFirst.IsWindowEnabled());
}

// "Overwrite the card first" excludes the erase (a click on either clears the other), is said in the
// warning, and writes every sector before the format in the same job: the image keeps no old byte
// and, unlike after the erase, no hole.
TEST_F(CheckCapacityTest, OverwriteTheCardFirstWritesEverySectorThenFormats)
{
    FillOld();
    Open();
    m_dlg.m_bFreeDos = 0;
    m_dlg.UpdateData(FALSE);
    ASSERT_TRUE(platform::driver::Click(m_dlg.m_hWnd, IDC_ERASE_FIRST_CHECK));
    ASSERT_TRUE(platform::driver::Click(m_dlg.m_hWnd, IDC_OVERWRITE_FIRST_CHECK));
    EXPECT_EQ(m_dlg.m_btnEraseFirst.GetCheck(), BST_UNCHECKED);
    ASSERT_TRUE(platform::driver::Click(m_dlg.m_hWnd, IDC_ERASE_FIRST_CHECK));
    EXPECT_EQ(m_dlg.m_btnOverwriteFirst.GetCheck(), BST_UNCHECKED);
    ASSERT_TRUE(platform::driver::Click(m_dlg.m_hWnd, IDC_OVERWRITE_FIRST_CHECK));
    ASSERT_EQ(m_dlg.m_btnOverwriteFirst.GetCheck(), BST_CHECKED);
    ASSERT_EQ(m_dlg.m_btnEraseFirst.GetCheck(), BST_UNCHECKED);

    platform::driver::QueueMessageBoxAnswer(IDOK);
    m_dlg.SendMessage(WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(platform::driver::PumpUntil([this] { return !m_dlg.m_btnOverwriteFirst.IsWindowEnabled(); },
                                            std::chrono::seconds(10)))
        << "the choice is not locked while its job runs";
    FinishJob();
    ASSERT_EQ(MessageBoxes().size(), 2u);
    EXPECT_NE(MessageBoxes()[0].secondary.str().find(Text(IDS_WARN_OVERWRITE_FIRST)), std::u16string::npos);
    EXPECT_EQ(MessageBoxes()[0].secondary.str().find(Text(IDS_WARN_ERASE_FIRST)), std::u16string::npos);
    EXPECT_EQ(MessageBoxes()[1].text.str(), Text(IDS_FORMAT_OK));
    EXPECT_EQ(MessageBoxes()[1].secondary.str(), Text(IDS_OVERWRITE_DONE));
    EXPECT_EQ(ImageBytes().find("OOOO"), std::string::npos) << "the old contents are still there";
    struct stat st {};
    ASSERT_EQ(::stat(m_image.c_str(), &st), 0);
    EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, std::uint64_t{kSectors} * 512) << "holes were punched";
    EXPECT_NE(FirstPartition().second, 0u);
    EXPECT_TRUE(m_dlg.m_btnOverwriteFirst.IsWindowEnabled());
}

// A reader that answers ILLEGAL REQUEST to the commands g_refuses names, and passes on the rest.
BOOL (*g_throughReader)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = nullptr;
bool (*g_refuses)(const UCHAR* cdb) = nullptr;
BOOL RefusingReader(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                    LPOVERLAPPED overlapped)
{
    auto* request = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
    if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT && request != nullptr && g_refuses(request->Cdb))
        return testsupport::CheckConditionReply(*request, static_cast<BYTE*>(in), scsi::kKeyIllegalRequest,
                                                scsi::kAscInvalidFieldInCdb);
    return g_throughReader(device, code, in, inSize, out, outSize, returned, overlapped);
}

// Without the provisioning pages (every VPD request refused), a reader takes neither erase command.
bool RefusesVpd(const UCHAR* cdb) { return cdb[0] == scsi::kOpInquiry && (cdb[1] & scsi::kInquiryEvpd) != 0; }

// A reader that states UNMAP in its provisioning pages and then refuses it (and WRITE SAME).
bool RefusesErase(const UCHAR* cdb) { return cdb[0] == scsi::kOpUnmap || cdb[0] == scsi::kOpWriteSame16; }

// A card whose reader cannot erase: before anything is written the window says so and offers the
// overwrite. Taken (at once, or only after the erase's thread has ended while the box was open), the
// overwrite and the format run as a job of their own; declined, the card keeps every byte.
TEST_F(CheckCapacityTest, ACardThatCannotEraseIsOfferedTheOverwrite)
{
    platform::ScopedTableEntry refuse(&platform::FileApiCalls::DeviceIoControl, &RefusingReader);
    g_throughReader = refuse.Previous();
    g_refuses = &RefusesVpd;
    Open();
    m_dlg.m_bFreeDos = 0;
    m_dlg.UpdateData(FALSE);
    m_dlg.m_btnEraseFirst.SetCheck(BST_CHECKED);
    enum class Answer { Now, AfterTheThreadEnded, No };
    for (const Answer answer : {Answer::No, Answer::Now, Answer::AfterTheThreadEnded}) {
        SCOPED_TRACE(static_cast<int>(answer));
        std::filesystem::resize_file(m_image, 0);
        std::filesystem::resize_file(m_image, std::uint64_t{kSectors} * 512);
        FillOld();
        const std::string before = ImageBytes();
        m_fake->Set(testsupport::Lie::None);
        platform::driver::ClearMessageBoxes();
        platform::driver::SetMessageBoxHandler([&](const platform::driver::MessageBoxRecord& box) {
            if (box.text.str() != Text(IDS_CLI_OVERWRITE_INSTEAD)) return IDOK;
            if (answer == Answer::No) return IDCANCEL;
            if (answer == Answer::AfterTheThreadEnded) {
                EXPECT_TRUE(platform::driver::PumpUntil([this] { return m_dlg.IsFinished() == 1; },
                                                        std::chrono::seconds(10)));
                platform::driver::PumpMessages();
            }
            return IDOK;
        });
        m_dlg.SendMessage(WM_COMMAND, IDOK, 0);
        FinishJob();
        if (answer != Answer::No) FinishJob();  // the overwrite and the format
        platform::driver::SetMessageBoxHandler(nullptr);

        ASSERT_GE(MessageBoxes().size(), 2u);
        const auto& offer = MessageBoxes()[1];
        EXPECT_EQ(offer.text.str(), Text(IDS_CLI_OVERWRITE_INSTEAD));
        EXPECT_EQ(offer.type, static_cast<UINT>(MB_OKCANCEL | MB_ICONQUESTION));
        EXPECT_NE(offer.secondary.str().find(Text(IDS_REASON_CANNOT_ERASE)), std::u16string::npos);
        if (answer == Answer::No) {
            EXPECT_EQ(MessageBoxes().size(), 2u) << "no failure box after the offer";
            EXPECT_EQ(m_fake->State().writes, 0);
            EXPECT_TRUE(ImageBytes() == before) << "the declined card was changed";
        } else {
            ASSERT_EQ(MessageBoxes().size(), 3u);
            EXPECT_EQ(MessageBoxes()[2].text.str(), Text(IDS_FORMAT_OK));
            EXPECT_EQ(MessageBoxes()[2].secondary.str(), Text(IDS_OVERWRITE_DONE));
            EXPECT_EQ(ImageBytes().find("OOOO"), std::string::npos) << "the old contents are still there";
            EXPECT_NE(FirstPartition().second, 0u);
        }
        EXPECT_TRUE(m_dlg.m_btnStart.IsWindowEnabled());
        EXPECT_EQ(m_dlg.m_btnEraseFirst.GetCheck(), BST_CHECKED) << "the user's choice stays as it was";
    }
}

// Refused after the erase has begun, the overwrite is offered as for a card that cannot erase: the
// erase has cleared only the first MiB.
TEST_F(CheckCapacityTest, AReaderThatRefusesTheEraseIsOfferedTheOverwrite)
{
    platform::ScopedTableEntry refuse(&platform::FileApiCalls::DeviceIoControl, &RefusingReader);
    g_throughReader = refuse.Previous();
    g_refuses = &RefusesErase;
    Open();
    m_dlg.m_bFreeDos = 0;
    m_dlg.UpdateData(FALSE);
    m_dlg.m_btnEraseFirst.SetCheck(BST_CHECKED);
    FillOld();
    platform::driver::SetMessageBoxHandler([](const platform::driver::MessageBoxRecord&) { return IDOK; });
    m_dlg.SendMessage(WM_COMMAND, IDOK, 0);
    FinishJob();
    FinishJob();  // the overwrite and the format
    platform::driver::SetMessageBoxHandler(nullptr);

    ASSERT_EQ(MessageBoxes().size(), 3u);
    EXPECT_EQ(MessageBoxes()[1].text.str(), Text(IDS_CLI_OVERWRITE_INSTEAD));
    const std::u16string refused = Text(IDS_REASON_ERASE_REFUSED);
    EXPECT_NE(MessageBoxes()[1].secondary.str().find(refused.substr(0, refused.find(u"%s"))), std::u16string::npos)
        << "the offer does not say why";
    EXPECT_EQ(MessageBoxes()[2].text.str(), Text(IDS_FORMAT_OK));
    EXPECT_EQ(MessageBoxes()[2].secondary.str(), Text(IDS_OVERWRITE_DONE));
    EXPECT_EQ(ImageBytes().find("OOOO"), std::string::npos) << "the old contents are still there";
    EXPECT_NE(FirstPartition().second, 0u);
}

// The window menu's surface and speed test: the warning says so, its result comes in a box of its
// own before the format's; a card that keeps less than it reports is not formatted whole, and the
// offer formats the part that works.
TEST_F(CheckCapacityTest, TheSurfaceTestShowsItsResultThenFormats)
{
    Open();
    m_dlg.m_bFreeDos = 0;
    m_dlg.UpdateData(FALSE);
    // The reader's link is asked about the card's own device: a USB 2.0 link carries about 40 MB/s.
    static std::string s_linkAsked;
    platform::CardContentsSystemCalls().readerLinkMbps = [](const std::string& path) {
        s_linkAsked = path;
        return 480.0;
    };
    platform::driver::QueueMessageBoxAnswer(IDOK);
    m_dlg.SendMessage(WM_SYSCOMMAND, IDM_SURFACETEST, 0);
    FinishJob();
    EXPECT_EQ(s_linkAsked, m_image.string());
    EXPECT_NEAR(m_dlg.m_passOutcome.linkMBps, 40, 0.01);
    ASSERT_EQ(MessageBoxes().size(), 3u);
    EXPECT_NE(MessageBoxes()[0].secondary.str().find(Text(IDS_WARN_TEST_FIRST)), std::u16string::npos);
    EXPECT_EQ(MessageBoxes()[1].text.str(), Text(IDS_TEST_RESULT_TITLE));
    EXPECT_NE(MessageBoxes()[1].secondary.str().find(u"Write speed: "), std::u16string::npos);
    EXPECT_NE(MessageBoxes()[1].secondary.str().find(Text(IDS_TEST_ALL_KEPT)), std::u16string::npos);
    EXPECT_EQ(MessageBoxes()[2].text.str(), Text(IDS_FORMAT_OK));
    EXPECT_GT(FirstPartition().first + FirstPartition().second, kSectors - 2048);

    platform::driver::ClearMessageBoxes();
    m_fake->Set(testsupport::Lie::DropZeros, 20011);
    platform::driver::QueueMessageBoxAnswer(IDOK);  // the warning
    platform::driver::QueueMessageBoxAnswer(IDOK);  // format the part that works
    m_dlg.SendMessage(WM_SYSCOMMAND, IDM_SURFACETEST, 0);
    FinishJob();
    FinishJob();  // the format of the working part
    ASSERT_EQ(MessageBoxes().size(), 3u);
    EXPECT_EQ(MessageBoxes()[1].text.str(), Text(IDS_TEST_NOT_FORMATTED));
    EXPECT_EQ(MessageBoxes()[1].type, static_cast<UINT>(MB_OKCANCEL | MB_ICONEXCLAMATION));
    EXPECT_NE(MessageBoxes()[1].secondary.str().find(u"keeps 10245632 bytes"), std::u16string::npos);
    EXPECT_EQ(MessageBoxes()[2].text.str(), Text(IDS_FORMAT_OK));
    const auto [start, size] = FirstPartition();
    ASSERT_NE(size, 0u);
    EXPECT_LE(start + size, 20011u);
}

}  // namespace
}  // namespace uitest
