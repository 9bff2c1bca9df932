// SPDX-License-Identifier: GPL-3.0-or-later
// The window menu's capacity check: the same warning as a format, the verdict, and the format of the
// part that works, run by the dialog's own thread body on image cards.
#include "UiTestSupport.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/TestSupport.h"
#include "platform/FileApi.h"
#include "platform/ScsiPassThrough.h"
#include "platform/Volumes.h"
#include "res/resource.h"

namespace uitest {
namespace {

using platform::driver::MessageBoxes;

// Sectors past which the card of a test drops what is written and reads zeros; 0: a good card.
std::uint32_t g_dropsFrom = 0;

BOOL DroppingIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                       LPOVERLAPPED overlapped)
{
    const auto real = platform::RealFileApi().DeviceIoControl;
    auto* sptd = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
    if (code != IOCTL_SCSI_PASS_THROUGH_DIRECT || !sptd || g_dropsFrom == 0 ||
        (sptd->Cdb[0] != 0x28 && sptd->Cdb[0] != 0x2A))
        return real(h, code, in, inSize, out, outSize, returned, overlapped);
    const std::uint32_t lba = std::uint32_t(sptd->Cdb[2]) << 24 | std::uint32_t(sptd->Cdb[3]) << 16 |
                              std::uint32_t(sptd->Cdb[4]) << 8 | sptd->Cdb[5];
    const std::uint32_t blocks = std::uint32_t(sptd->Cdb[7]) << 8 | sptd->Cdb[8];
    if (std::uint64_t{lba} + blocks <= g_dropsFrom) return real(h, code, in, inSize, out, outSize, returned, overlapped);
    // A run across the point: the part below it reaches the image, the rest is lost.
    const std::uint32_t kept = lba < g_dropsFrom ? g_dropsFrom - lba : 0;
    const DWORD length = sptd->DataTransferLength;
    if (kept > 0) {
        sptd->Cdb[7] = static_cast<UCHAR>(kept >> 8);
        sptd->Cdb[8] = static_cast<UCHAR>(kept);
        sptd->DataTransferLength = kept * 512;
        const BOOL ok = real(h, code, in, inSize, out, outSize, returned, overlapped);
        sptd->Cdb[7] = static_cast<UCHAR>(blocks >> 8);
        sptd->Cdb[8] = static_cast<UCHAR>(blocks);
        if (!ok || sptd->ScsiStatus != 0) return ok;
        sptd->DataTransferLength = length;
    }
    if (sptd->Cdb[0] == 0x28) std::memset(static_cast<UCHAR*>(sptd->DataBuffer) + std::size_t{kept} * 512, 0, length - kept * 512);
    sptd->ScsiStatus = 0;
    sptd->SenseInfoLength = 0;
    return TRUE;
}

class CheckCapacityTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        m_image = std::filesystem::temp_directory_path() / ("miravel-dlgcheck-" + std::to_string(::getpid()) + ".img");
        std::ofstream(m_image, std::ios::binary).put('\0');
        std::filesystem::resize_file(m_image, std::uint64_t{kSectors} * 512);
        platform::MapDriveLetter(u'E', m_image.string());
        platform::FileApi().DeviceIoControl = DroppingIoControl;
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
        platform::MapDriveLetter(u'E', "");
        g_dropsFrom = 0;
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

    static constexpr std::uint32_t kSectors = 65536;  // 32 MiB
    platform::ScopedTable<platform::FileApiCalls> m_fileApi;  // SetUp puts the dropping card in
    std::filesystem::path m_image;
};

TEST_F(CheckCapacityTest, TheMenuOffersItBeforeAbout)
{
    Open();
    const auto& items = m_dlg.GetSystemMenu(FALSE)->Items();
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[items.size() - 3].id, static_cast<UINT_PTR>(IDM_CHECKCAPACITY));
    EXPECT_EQ(items[items.size() - 3].text.str(), u"Check card capacity\u2026");
}

TEST_F(CheckCapacityTest, AGoodCardAfterTheFormatWarning)
{
    platform::driver::QueueMessageBoxAnswer(IDOK);
    Choose();
    ASSERT_EQ(MessageBoxes().size(), 2u);
    EXPECT_EQ(MessageBoxes()[0].text.str(), Text(IDS_WARN_FORMAT));
    EXPECT_EQ(MessageBoxes()[1].text.str(), u"Good, 33554432 bytes.");
    EXPECT_EQ(MessageBoxes()[1].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_TRUE(m_dlg.m_btnStart.IsWindowEnabled());
    EXPECT_EQ(m_dlg.m_ctlProgress.GetPos(), 0);
}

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
    g_dropsFrom = 20011;
    platform::driver::QueueMessageBoxAnswer(IDOK);  // the warning
    platform::driver::QueueMessageBoxAnswer(IDOK);  // format the part that works
    Choose();
    FinishJob();  // the format that follows the check
    ASSERT_EQ(MessageBoxes().size(), 3u);
    EXPECT_EQ(MessageBoxes()[1].text.str(), u"Fake: reports 33554432 bytes, keeps 10245632 bytes.");
    EXPECT_NE(MessageBoxes()[1].secondary.str().find(u"(10245632 bytes)?"), std::u16string::npos);
    EXPECT_EQ(MessageBoxes()[2].text.str(), Text(IDS_FORMAT_OK));
    std::string dump;
    ASSERT_EQ(testsupport::Shell("sfdisk --dump " + m_image.string(), &dump), 0) << dump;
    const std::uint64_t start = std::stoull(dump.substr(dump.find("start=") + 6));
    const std::uint64_t size = std::stoull(dump.substr(dump.find("size=") + 5));
    EXPECT_LE(start + size, 20011u) << dump;
}

}  // namespace
}  // namespace uitest
