// SPDX-License-Identifier: GPL-3.0-or-later
// Whole format jobs on virtual cards (image files through the SCSI translator): the messages the dialog
// receives on every path, and the card checked by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestDialog.h"
#include "job/FailureReason.h"
#include "engine/BigEndian.h"
#include "engine/LittleEndian.h"
#include "engine/Runtime.h"
#include "job/HostFiles.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/Process.h"
#include "platform/ScsiPassThrough.h"
#include "platform/ScsiCodes.h"
#include "platform/StorageProperty.h"
#include "platform/SystemCallFaults.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ShellText;

// Counts what reaches the card and fails one pass-through command or the dismount on request.
struct Faults {
    int failCommand = 0;  // 1-based number of the pass-through command that fails; 0 = none
    // How it fails: with this system error, or (when senseKey is set) as CHECK CONDITION with
    // fixed-format sense data, as a reader reports it.
    DWORD failError = ERROR_IO_DEVICE;
    BYTE senseKey = 0;
    BYTE asc = 0;
    // Another program cuts this file to half its size just before the command of that number.
    int truncateAt = 0;
    std::string truncatePath;
    bool failDismount = false;
    int commands = 0;
    int commandsAfterFailure = 0;
    int dismounts = 0;
    int creates = 0;
    bool failed = false;
    DWORD blockLength = 0;  // READ CAPACITY's block length as the card reports it; 0 = as it is
    int writes = 0;
    int lastWriteCommand = 0;  // the number of the last WRITE(10) that went through
    BYTE failedOpcode = 0;     // the operation code of the command that was failed
    // Writes that start in [dropWritesFrom, dropWritesTo) are reported done and never reach the
    // card, as a card that does not keep what it is sent behaves.
    std::uint32_t dropWritesFrom = 0;
    std::uint32_t dropWritesTo = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dropped;  // the writes dropped: sector, count
    // Every WRITE(16) is reported done and never reaches the card.
    bool dropWrites16 = false;
    int writes16 = 0;
    int transfers = 0;            // commands with a data phase
    int unalignedTransfers = 0;   // of which the data did not start on a page
    // What the card's adapter says it takes in one command, in blocks; 0 = what the device says.
    DWORD adapterBlocks = 0;
    struct Transfer {
        BYTE opcode;
        std::uint32_t lba;
        std::uint32_t blocks;
    };
    std::vector<Transfer> done;  // the READ(10) and WRITE(10) commands that went through, in order
};
Faults g_faults;

BOOL FaultyDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                           LPDWORD returned, LPOVERLAPPED overlapped)
{
    if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        ++g_faults.commands;
        auto* const sent = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
        if (sent->DataTransferLength != 0) {
            ++g_faults.transfers;
            if (reinterpret_cast<std::uintptr_t>(sent->DataBuffer) % 4096 != 0) ++g_faults.unalignedTransfers;
        }
        if (g_faults.failed) ++g_faults.commandsAfterFailure;
        if (g_faults.commands == g_faults.truncateAt)
            std::filesystem::resize_file(g_faults.truncatePath, std::filesystem::file_size(g_faults.truncatePath) / 2);
        if (sent->Cdb[0] == scsi::kOpWrite10 && LoadBe32(sent->Cdb, 2) >= g_faults.dropWritesFrom &&
            LoadBe32(sent->Cdb, 2) < g_faults.dropWritesTo) {
            ++g_faults.writes;
            g_faults.dropped.emplace_back(LoadBe32(sent->Cdb, 2), LoadBe16(sent->Cdb, 7));
            sent->ScsiStatus = 0;
            sent->SenseInfoLength = 0;
            return TRUE;
        }
        if (sent->Cdb[0] == scsi::kOpWrite16 && g_faults.dropWrites16) {
            ++g_faults.writes16;
            sent->ScsiStatus = 0;
            sent->SenseInfoLength = 0;
            return TRUE;
        }
        if (g_faults.commands == g_faults.failCommand) {
            g_faults.failed = true;
            g_faults.failedOpcode = sent->Cdb[0];
            if (g_faults.senseKey != 0) {
                auto* request = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
                BYTE* sense = static_cast<BYTE*>(in) + request->SenseInfoOffset;
                std::memset(sense, 0, request->SenseInfoLength);
                sense[0] = scsi::kSenseFixedCurrent;
                sense[2] = g_faults.senseKey;
                sense[7] = 10;
                sense[12] = g_faults.asc;
                request->SenseInfoLength = 18;
                request->ScsiStatus = scsi::kStatusCheckCondition;
                request->DataTransferLength = 0;
                return TRUE;
            }
            SetLastError(g_faults.failError);
            return FALSE;
        }
    } else if (code == FSCTL_DISMOUNT_VOLUME) {
        ++g_faults.dismounts;
        if (g_faults.failDismount) {
            SetLastError(ERROR_IO_DEVICE);
            return FALSE;
        }
    }
    const BOOL ok = platform::RealFileApi().DeviceIoControl(device, code, in, inSize, out, outSize, returned,
                                                             overlapped);
    if (code == IOCTL_STORAGE_QUERY_PROPERTY && ok && g_faults.adapterBlocks != 0 && outSize >= 16) {
        auto* adapter = static_cast<STORAGE_ADAPTER_DESCRIPTOR*>(out);
        adapter->MaximumTransferLength = g_faults.adapterBlocks * 512;
        adapter->MaximumPhysicalPages = adapter->MaximumTransferLength / 4096 + 1;
    }
    if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT && ok) {
        auto* sptd = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
        if (sptd->Cdb[0] == scsi::kOpWrite10 || sptd->Cdb[0] == scsi::kOpRead10)
            g_faults.done.push_back({sptd->Cdb[0], LoadBe32(sptd->Cdb, 2), LoadBe16(sptd->Cdb, 7)});
        if (sptd->Cdb[0] == scsi::kOpWrite10) {
            ++g_faults.writes;
            g_faults.lastWriteCommand = g_faults.commands;
        }
        if (sptd->Cdb[0] == scsi::kOpReadCapacity10 && g_faults.blockLength) {
            auto* reply = static_cast<BYTE*>(sptd->DataBuffer);
            for (int i = 0; i < 4; ++i) reply[4 + i] = static_cast<BYTE>(g_faults.blockLength >> (24 - 8 * i));
        }
    }
    return ok;
}

HANDLE CountingCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                           DWORD flags, HANDLE templ)
{
    ++g_faults.creates;
    return platform::RealFileApi().CreateFileW(name, access, share, sa, disposition, flags, templ);
}

std::uint32_t Le32(const std::vector<char>& bytes, std::size_t at)
{
    return LoadLe32(reinterpret_cast<const std::uint8_t*>(bytes.data()), at);
}

std::vector<char> ReadBytes(const fs::path& path, std::uint64_t offset, std::size_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<char> bytes(length);
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    return bytes;
}

class FormatJobRun : public ::testing::Test {
protected:
    static constexpr int kDriveE = 4;

    void SetUp() override
    {
        m_root = MakeJobFolder("miravel-job");
        ASSERT_FALSE(m_root.empty());
        m_links.emplace(m_root);
        m_image = m_root / "card.img";
        m_freeDos = m_root / "FreeDOS";
        g_faults = Faults{};
        platform::FileApi().DeviceIoControl = &FaultyDeviceIoControl;
        platform::FileApi().CreateFileW = &CountingCreateFileW;
    }

    void TearDown() override
    {
        m_links.reset();
        fs::remove_all(m_root);
    }

    static void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    // A sparse image of the given size, published as drive E: and listed in the dialog.
    void InsertCard(std::uint64_t sectors, DWORD listedCapacity = 0)
    {
        fs::remove(m_image);
        WriteFile(m_image, "");
        fs::resize_file(m_image, sectors * 512);
        m_links->Publish('e', m_image);
        m_dialog.ListCard(kDriveE, listedCapacity ? listedCapacity : static_cast<DWORD>(sectors),
                          CString::FromUtf8(m_image.string()));
    }

    std::vector<RecordedMessage> RunJob(int freeDos, const CString& label, int drive = kDriveE)
    {
        return m_dialog.RunJob(drive, freeDos, label, m_freeDos.string());
    }

    // The partition of the MBR's first entry, cut out for fsck.fat; returns its start sector.
    std::uint32_t ExtractPartition(const fs::path& out)
    {
        const std::vector<char> mbr = ReadBytes(m_image, 0, 512);
        const std::uint32_t start = Le32(mbr, 454);
        const std::uint32_t size = Le32(mbr, 458);
        ShellText("dd if=" + m_image.string() + " of=" + out.string() + " bs=512 skip=" + std::to_string(start) +
            " count=" + std::to_string(size) + " conv=sparse status=none");
        return start;
    }

    std::string Mtools(const std::string& tool, std::uint32_t start)
    {
        return ShellText("MTOOLS_SKIP_CHECK=1 " + tool + " -i " + m_image.string() + "@@" + std::to_string(start * 512ull) + " ::");
    }

    platform::ScopedTable<platform::FileApiCalls> m_fileApi;  // SetUp puts the faulty card in
    fs::path m_root;
    fs::path m_image;
    fs::path m_freeDos;
    std::optional<testsupport::ScopedDosDevices> m_links;
    CTestDialog m_dialog;
};

using Messages = std::vector<RecordedMessage>;

TEST_F(FormatJobRun, PlainFat16CardWithLabel)
{
    InsertCard(131072);  // 64 MiB
    EXPECT_EQ(RunJob(0, u"DATA"), (Messages{Begin(), Progress(10), Progress(90), Progress(100), Result(1, 0), End()}));
    EXPECT_EQ(g_faults.dismounts, 1);

    const std::uint32_t start = ExtractPartition(m_root / "part.img");
    const std::string fsck = ShellText("fsck.fat -n " + (m_root / "part.img").string());
    EXPECT_EQ(fsck.rfind("exit", 0), std::string::npos) << fsck;
    const std::vector<char> boot = ReadBytes(m_image, start * 512ull, 512);
    EXPECT_EQ(std::string(&boot[54], 8), "FAT16   ");
    const std::string listing = Mtools("mdir", start);
    EXPECT_NE(listing.find("Volume in drive : is DATA"), std::string::npos) << listing;
}

// The label goes on the card in the OEM code page FAT names use, and is checked before anything is
// touched: forbidden and unencodable characters are refused with the character named, blanks only
// are no label.
TEST_F(FormatJobRun, LabelsAreCheckedAndStoredInTheOemCodePage)
{
    InsertCard(131072);
    const std::vector<char> before = ReadBytes(m_image, 0, 65536);
    struct Refused {
        const char16_t* label;
        UINT reason;
        const char16_t* detail;
    } const refused[] = {
        {u"A?B", IDS_REASON_LABEL_CHARACTER, u"?"},   {u"V1.0", IDS_REASON_LABEL_CHARACTER, u"."},
        {u"X:Y", IDS_REASON_LABEL_CHARACTER, u":"},   {u"Q\"T", IDS_REASON_LABEL_CHARACTER, u"\""},
        {u"A\tB", IDS_REASON_LABEL_CHARACTER, u"U+0009"}, {u"照片", IDS_REASON_LABEL_CODE_PAGE, u"照"},
        {u" DATA", IDS_REASON_LABEL_LEADING_BLANK, u""},  // FAT tools refuse it, fsck.fat drops it
    };
    for (const Refused& r : refused) {
        g_faults = Faults{};
        EXPECT_EQ(RunJob(0, r.label), (Messages{Begin(), Result(0, 0), End()}));
        EXPECT_EQ(g_faults.creates, 0);
        EXPECT_EQ(m_dialog.m_reason.m_nId, r.reason);
        EXPECT_EQ(m_dialog.m_reason.m_strDetail1.str(), r.detail);
    }
    EXPECT_EQ(ReadBytes(m_image, 0, 65536), before);

    // Blanks only: no label, and a format that succeeds.
    EXPECT_EQ(RunJob(0, u"   ")[4], Result(1, 0));
    std::uint32_t start = ExtractPartition(m_root / "part.img");
    EXPECT_NE(Mtools("mdir", start).find("has no label"), std::string::npos);

    // "Café": in code page 437 (and 850), as É (0x90) so that the root entry is a valid label; not
    // Windows-1252's 0xE9. mtools reads it back as typed. (fsck.fat 4.2 compares label bytes as
    // signed chars and calls every byte above 0x7F a control character, so it is no judge here.)
    EXPECT_EQ(RunJob(0, u"Café")[4], Result(1, 0));
    start = ExtractPartition(m_root / "part.img");
    const std::vector<char> boot = ReadBytes(m_image, start * 512ull, 512);
    EXPECT_EQ(std::string(&boot[43], 11), std::string("Caf\x90       "));
    EXPECT_NE(Mtools("mlabel -s", start).find("Volume label is CAFÉ"), std::string::npos) << Mtools("mlabel -s", start);
    // An accepted ASCII label in upper case (mixed case differs between the boot sector and the root
    // entry, as designed) is one fsck.fat accepts.
    EXPECT_EQ(RunJob(0, u"MY-CARD #1")[4], Result(1, 0));
    ExtractPartition(m_root / "part.img");
    const std::string fsck = ShellText("fsck.fat -n " + (m_root / "part.img").string());
    EXPECT_EQ(fsck.rfind("exit", 0), std::string::npos) << fsck;
}

// A card no format fits is refused with its reason before anything of it (its mounts included) is
// touched, whether the service's record or the card itself gives the size away.
TEST_F(FormatJobRun, CardsOfNoFormattableSizeAreRefusedBeforeAnyWrite)
{
    struct Case {
        const char* name;
        std::uint64_t sectors;   // the image
        DWORD listed;            // the service's record
        UINT reason;
        const char16_t* detail;
        int creates;             // the job's opens: 0 when refused from the record, 2 from the card
    } const cases[] = {
        {"1 KiB card", 2, 2, IDS_REASON_CARD_TOO_SMALL, u"2", 0},
        {"2 MiB card", 4096, 4096, IDS_REASON_CARD_TOO_SMALL, u"4096", 0},
        {"one sector short", 7559, 7559, IDS_REASON_CARD_TOO_SMALL, u"7559", 0},
        {"record larger than the card", 4096, 131072, IDS_REASON_CARD_TOO_SMALL, u"4096", 2},
        {"1 TiB card", 1ull << 31, 0x80000000u, IDS_REASON_CLASSIC_TOO_LARGE, u"1.0 TiB", 0},
        // The record's count stops at 32 bits; the refusal names the card's own size.
        {"3 TiB card", 3ull << 31, 0xFFFFFFFFu, IDS_REASON_CLASSIC_TOO_LARGE, u"3.0 TiB", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InsertCard(c.sectors, c.listed);
        for (int freeDos : {0, 1}) {
            g_faults = Faults{};
            // Refused from the card itself, the card was opened (progress 10) but not written.
            EXPECT_EQ(RunJob(freeDos, u"DATA"),
                      c.creates ? (Messages{Begin(), Progress(10), Result(0, freeDos), End()})
                                : (Messages{Begin(), Result(0, freeDos), End()}));
            EXPECT_EQ(g_faults.creates, c.creates);
            EXPECT_EQ(g_faults.writes, 0);
            // A start disk is not pointed to the SD layout, which it cannot have.
            const bool sdFits = c.reason == IDS_REASON_CLASSIC_TOO_LARGE;
            EXPECT_EQ(m_dialog.m_reason.m_nId, freeDos && sdFits ? IDS_REASON_CARD_TOO_LARGE : c.reason);
            EXPECT_EQ(m_dialog.m_reason.m_strDetail1.str(), c.detail);
        }
        EXPECT_EQ(ReadBytes(m_image, 0, 512), std::vector<char>(512, 0));
    }
}

// The partition's metadata cut out of the image: its first metaSectors, holes behind them.
std::string CutPartition(const fs::path& image, const fs::path& out, std::uint64_t metaSectors)
{
    const std::vector<char> mbr = ReadBytes(image, 0, 512);
    const std::uint32_t start = Le32(mbr, 454);
    const std::uint32_t size = Le32(mbr, 458);
    fs::remove(out);
    std::ofstream(out, std::ios::binary).close();
    fs::resize_file(out, std::uint64_t{size} * 512);
    ShellText("dd if=" + image.string() + " of=" + out.string() + " bs=512 skip=" + std::to_string(start) +
              " count=" + std::to_string(std::min<std::uint64_t>(size, metaSectors)) +
              " conv=notrunc,sparse status=none");
    return out.string();
}

// In the SD layout a card above 32 GiB gets exFAT, with the label as typed even where the OEM code
// page lacks its characters, and a 1.5 TiB card (beyond the signed 32-bit counts) is formatted whole.
TEST_F(FormatJobRun, SdLayoutExFatCards)
{
    MIRAVEL_REQUIRE_TOOLS("fsck.exfat", "exfatlabel", "sfdisk");
    const testsupport::ScopedLanguage english("en_US.UTF-8");
    const struct {
        std::uint64_t sectors;
        std::uint32_t start;  // the first boundary unit
    } cards[] = {{67108865, 32768}, {3221225472, 131072}};
    for (const auto& card : cards) {
        SCOPED_TRACE(card.sectors);
        InsertCard(card.sectors);
        // The classic layout takes the label in code page 437, which has no 照.
        m_dialog.m_layout = FormatLayout();
        if (card.sectors <= 0x7FFFFFFF) {
            EXPECT_EQ(RunJob(0, u"照片2027"), (Messages{Begin(), Result(0, 0), End()}));
            EXPECT_EQ(m_dialog.m_reason.m_nId, IDS_REASON_LABEL_CODE_PAGE);
        }
        m_dialog.m_layout = FormatLayout{true, SD_FS_AUTO};
        EXPECT_EQ(RunJob(0, u"照片2027"),
                  (Messages{Begin(), Progress(10), Progress(90), Progress(100), Result(1, 0), End()}));
        const std::string table = ShellText("sfdisk --dump " + m_image.string());
        EXPECT_NE(table.find("start=" + std::string(12 - std::to_string(card.start).size(), ' ') +
                             std::to_string(card.start) + ", size="),
                  std::string::npos)
            << table;
        EXPECT_NE(table.find("type=7"), std::string::npos) << table;
        const std::string part = CutPartition(m_image, m_root / "part.img", 140000);
        const std::string fsck = ShellText("fsck.exfat -n " + part);
        EXPECT_EQ(fsck.rfind("exit", 0), std::string::npos) << fsck;
        const std::string label = ShellText("LC_ALL=C.UTF-8 exfatlabel " + part + " 2>&1");
        EXPECT_NE(label.find("label: 照片2027\n"), std::string::npos) << label;
        fs::remove(part);
    }
}

// On a 3 TiB card the read-back covers what went past sector 2^32 - 1 too: a reader that acknowledges
// WRITE(16) without keeping it fails the format at the backup table's first sector.
TEST_F(FormatJobRun, TheReadBackReachesPastTwoTiB)
{
    constexpr std::uint64_t kSectors = 3ull << 31;
    InsertCard(kSectors, 0xFFFFFFFFu);
    m_dialog.m_layout = FormatLayout{true, SD_FS_AUTO};
    g_faults = Faults{};
    g_faults.dropWrites16 = true;
    const Messages got = RunJob(0, u"BIG");
    EXPECT_GT(g_faults.writes16, 0);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.end()[-2], Result(0, 0));
    EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_NOT_KEPT));
    EXPECT_EQ(m_dialog.m_reason.m_strDetail1.ToUtf8(), std::to_string(kSectors - 33));

    // Kept, the same card formats, and its size came from READ CAPACITY(16).
    InsertCard(kSectors, 0xFFFFFFFFu);
    g_faults = Faults{};
    EXPECT_EQ(RunJob(0, u"BIG"), (Messages{Begin(), Progress(10), Progress(90), Progress(100), Result(1, 0), End()}));
    const std::string table = ShellText("sfdisk --dump " + m_image.string());
    EXPECT_NE(table.find("label: gpt"), std::string::npos) << table;
}

// A file system that cannot hold the card is refused, naming it, before anything is touched; a start
// disk keeps the classic layout whatever the layout asked.
TEST_F(FormatJobRun, SdLayoutRefusalsAndStartDisks)
{
    InsertCard(16777216);  // 8 GiB
    m_dialog.m_layout = FormatLayout{true, SD_FS_FAT16};
    EXPECT_EQ(RunJob(0, u"DATA"), (Messages{Begin(), Result(0, 0), End()}));
    EXPECT_EQ(m_dialog.m_reason.m_nId, IDS_REASON_FS_CANNOT_HOLD);
    EXPECT_EQ(m_dialog.m_reason.m_strDetail1.str(), u"FAT16");
    EXPECT_EQ(g_faults.writes, 0);
    EXPECT_EQ(g_faults.creates, 0);
    EXPECT_EQ(ReadBytes(m_image, 0, 512), std::vector<char>(512, 0));

    InsertCard(262144);  // 128 MiB
    m_dialog.m_layout = FormatLayout{true, SD_FS_EXFAT};
    const Messages messages = RunJob(1, u"START");
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], Result(1, 1));
    const std::vector<char> mbr = ReadBytes(m_image, 0, 512);
    EXPECT_EQ(Le32(mbr, 454), 63u);
    EXPECT_EQ(static_cast<unsigned char>(mbr[450]), 0x0E);
}

TEST_F(FormatJobRun, PlainFat32CardAbove512MiB)
{
    InsertCard(1048577 + 30000);  // just over 512 MiB: FAT32 by the card table's capacity
    EXPECT_EQ(RunJob(0, u"BIGCARD"), (Messages{Begin(), Progress(10), Progress(90), Progress(100), Result(1, 0), End()}));

    const std::uint32_t start = ExtractPartition(m_root / "part.img");
    const std::string fsck = ShellText("fsck.fat -n " + (m_root / "part.img").string());
    EXPECT_EQ(fsck.rfind("exit", 0), std::string::npos) << fsck;
    const std::vector<char> boot = ReadBytes(m_image, start * 512ull, 512);
    EXPECT_EQ(std::string(&boot[82], 8), "FAT32   ");
    const std::string listing = Mtools("mdir", start);
    EXPECT_NE(listing.find("Volume in drive : is BIGCARD"), std::string::npos) << listing;
}

// A pass-through buffer that does not start on a page is copied through a kernel bounce buffer on
// every command; each kind of format sends every transfer from a page boundary.
TEST_F(FormatJobRun, EveryTransferBufferStartsOnAPage)
{
    struct Case {
        std::uint64_t sectors;
        int freeDos;
        const char16_t* label;
    } const cases[] = {{131072, 0, u"DATA"}, {1048577 + 30000, 0, u"BIGCARD"}, {131072, 1, u"BOOT"}};
    for (const Case& c : cases) {
        InsertCard(c.sectors);
        g_faults = Faults{};
        EXPECT_EQ(RunJob(c.freeDos, c.label)[c.freeDos ? 7 : 4], Result(1, c.freeDos)) << c.sectors;
        EXPECT_GT(g_faults.transfers, 5) << c.sectors;
        EXPECT_EQ(g_faults.unalignedTransfers, 0) << c.sectors << " freeDos " << c.freeDos;
    }
}

// The format writes 128 sectors a command, what every reader takes; its read-back reads every run of
// adjacent written sectors in the longest commands the card's adapter takes, as few as cover it.
TEST_F(FormatJobRun, TheReadBackGoesInTheLongestCommandsTheAdapterTakes)
{
    constexpr std::uint32_t kSectors = 1048577 + 30000;  // FAT32: FATs of over a thousand sectors
    // The translator's 65535 blocks, a USB 2.0 reader's 240, an adapter that takes less than 128.
    for (const DWORD adapter : {0u, 240u, 64u}) {
        SCOPED_TRACE(adapter);
        InsertCard(kSectors);
        g_faults = Faults{};
        g_faults.adapterBlocks = adapter;
        ASSERT_EQ(RunJob(0, u"BIGCARD")[4], Result(1, 0));
        const std::uint32_t longest = adapter != 0 ? adapter : 0xFFFF;
        std::size_t lastWrite = 0;
        for (std::size_t i = 0; i < g_faults.done.size(); ++i)
            if (g_faults.done[i].opcode == scsi::kOpWrite10) lastWrite = i;
        std::vector<bool> written(kSectors), readBack(kSectors);
        std::size_t reads = 0;
        for (std::size_t i = 0; i < g_faults.done.size(); ++i) {
            const auto& [opcode, lba, blocks] = g_faults.done[i];
            ASSERT_LE(std::uint64_t{lba} + blocks, kSectors);
            if (opcode == scsi::kOpWrite10) {
                EXPECT_LE(blocks, 128u) << "a write at " << lba;
                std::fill_n(written.begin() + lba, blocks, true);
            } else if (i > lastWrite) {
                EXPECT_LE(blocks, longest) << "a read at " << lba;
                std::fill_n(readBack.begin() + lba, blocks, true);
                ++reads;
            }
        }
        EXPECT_TRUE(readBack == written) << "the read-back does not cover exactly what was written";
        std::size_t fewest = 0;
        for (std::uint32_t at = 0; at < kSectors;) {
            std::uint32_t run = 0;
            while (at + run < kSectors && written[at + run]) ++run;
            fewest += (run + longest - 1) / longest;
            at += run + 1;
        }
        EXPECT_EQ(reads, fewest);
    }
}

TEST_F(FormatJobRun, FirstAndLastDriveLettersNameTheirVolumes)
{
    InsertCard(16384);
    for (int drive : {0, 25}) {
        const std::string letter(1, static_cast<char>('a' + drive));
        m_links->Publish(letter[0], m_image);
        m_dialog.ListCard(drive, 16384, CString::FromUtf8(m_image.string()));
        EXPECT_EQ(RunJob(0, u"", drive), (Messages{Begin(), Progress(10), Progress(90), Progress(100), Result(1, 0), End()}))
            << letter;
        fs::remove(m_links->Folder() / (letter + ":"));
        EXPECT_EQ(RunJob(0, u"", drive), (Messages{Begin(), Result(0, 0), End()})) << letter << " without its volume";
    }
}

TEST_F(FormatJobRun, CardTableCapacityChoosesTheFileSystemAndEmptyLabelIsNoName)
{
    struct Case {
        DWORD listed;
        std::size_t typeOffset;
        const char* type;
    };
    const Case cases[] = {{1048576, 54, "FAT16   "}, {1048577, 82, "FAT32   "}};
    for (const Case& c : cases) {
        InsertCard(131072, c.listed);  // the same 64 MiB card, listed with another capacity
        EXPECT_EQ(RunJob(0, u"").back(), End());
        EXPECT_EQ(m_dialog.m_messages[m_dialog.m_messages.size() - 2], Result(1, 0)) << c.listed;
        const std::uint32_t start = Le32(ReadBytes(m_image, 0, 512), 454);
        const std::vector<char> boot = ReadBytes(m_image, start * 512ull, 512);
        EXPECT_EQ(std::string(&boot[c.typeOffset], 8), c.type) << c.listed;
        EXPECT_EQ(std::string(&boot[c.typeOffset - 11], 11), "NO NAME    ") << c.listed;
        // No label entry: the root directory starts empty.
        EXPECT_EQ(Mtools("mdir", start).find("Volume in drive : is"), std::string::npos);
    }
}

TEST_F(FormatJobRun, StartDiskWithTheThreeSystemFiles)
{
    InsertCard(131072);
    EXPECT_EQ(RunJob(1, u"BOOT"), (Messages{Begin(), Progress(10), Progress(30), Progress(50), Progress(70),
                                            Progress(90), Progress(100), Result(1, 1), End()}));
    const std::uint32_t start = ExtractPartition(m_root / "part.img");
    const std::string fsck = ShellText("fsck.fat -n " + (m_root / "part.img").string());
    EXPECT_EQ(fsck.rfind("exit", 0), std::string::npos) << fsck;
    const std::string listing = ShellText("MTOOLS_SKIP_CHECK=1 mdir -a -i " + m_image.string() + "@@" +
                                    std::to_string(start * 512ull) + " ::");
    for (const char* name : {"KERNEL   SYS", "SYS      COM", "COMMAND  COM", "is BOOT"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    // The copies are the host files, byte for byte.
    const fs::path copy = m_root / "kernel.copy";
    ShellText("MTOOLS_SKIP_CHECK=1 mcopy -i " + m_image.string() + "@@" + std::to_string(start * 512ull) +
        " ::KERNEL.SYS " + copy.string());
    std::ifstream a(copy, std::ios::binary), b(m_freeDos / "KERNEL.SYS", std::ios::binary);
    const std::string copied(std::istreambuf_iterator<char>(a), {}), original(std::istreambuf_iterator<char>(b), {});
    EXPECT_EQ(copied.size(), original.size());
    EXPECT_TRUE(copied == original);
}

// The folder reaches the engine as ANSI text of a Windows-style path; it still finds the host files
// when the folder's name needs the code page and a file's name differs in case.
TEST_F(FormatJobRun, SystemFilesAreFoundThroughTheAnsiPath)
{
    const testsupport::ScopedLanguage english("en_US.UTF-8");
    const fs::path folder = m_root / "Caf\xC3\xA9" / "FreeDOS";
    fs::create_directories(folder);
    fs::copy_file(m_freeDos / "KERNEL.SYS", folder / "kernel.sys");
    fs::copy_file(m_freeDos / "SYS.COM", folder / "SYS.COM");
    fs::copy_file(m_freeDos / "COMMAND.COM", folder / "Command.Com");
    m_freeDos = folder;
    InsertCard(131072);
    EXPECT_EQ(RunJob(1, u"").back(), End());
    EXPECT_EQ(m_dialog.m_messages[m_dialog.m_messages.size() - 2], Result(1, 1));
}

TEST_F(FormatJobRun, FailuresBeforeTheCardIsTouchedStillReportAResult)
{
    InsertCard(131072);
    const std::vector<char> before = ReadBytes(m_image, 0, 65536);

    // The card left the list between the confirmation and the job: nothing is opened.
    m_dialog.m_service.m_pRecords[kDriveE] = nullptr;
    EXPECT_EQ(RunJob(1, u""), (Messages{Begin(), Result(0, 1), End()}));
    EXPECT_EQ(g_faults.creates, 0);
    EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_CARD_REMOVED));

    // Drive F: is listed but no volume is published for it: listed, it is not said to be removed;
    // the reason names the card's device.
    m_dialog.ListCard(5, 131072, CString::FromUtf8(m_image.string()));
    EXPECT_EQ(RunJob(0, u"", 5), (Messages{Begin(), Result(0, 0), End()}));
    EXPECT_EQ(g_faults.commands, 0);
    EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_DEVICE_NOT_FOUND));
    EXPECT_EQ(m_dialog.m_reason.m_strDetail1, CString::FromUtf8(m_image.string()));

    // The service says the card is locked: nothing is opened, and the reason says how to unlock it.
    InsertCard(131072);
    m_dialog.m_records[kDriveE].bFlags = CARD_FLAG_WRITE_PROTECTED;
    g_faults = Faults{};
    EXPECT_EQ(RunJob(0, u""), (Messages{Begin(), Result(0, 0), End()}));
    EXPECT_EQ(g_faults.creates, 0);
    EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_LOCKED));

    // The service gave no device path: it stopped answering.
    InsertCard(131072);
    m_dialog.m_strDevicePath = CString();
    g_faults = Faults{};
    EXPECT_EQ(RunJob(0, u""), (Messages{Begin(), Result(0, 0), End()}));
    EXPECT_EQ(g_faults.creates, 0);
    EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_SERVICE_GONE));
    EXPECT_EQ(ReadBytes(m_image, 0, 65536), before);
}

// The drive letter (whose card is unmounted) and the device path (which is written) must reach the
// same card; when the service has moved the letter or handed out another card's path, nothing of
// either card is written.
TEST_F(FormatJobRun, UnmountedAndWrittenDevicesMustBeTheSameCard)
{
    InsertCard(131072);
    const fs::path other = m_root / "other.img";
    WriteFile(other, std::string(65536, 'O'));
    const std::vector<char> before = ReadBytes(m_image, 0, 65536);
    struct Case {
        const char* what;
        fs::path letterTarget;
        fs::path devicePath;
        UINT reason;
    };
    const Case cases[] = {
        {"letter moved to another card", other, m_image, IDS_REASON_CARD_CHANGED},
        {"path of another card", m_image, other, IDS_REASON_CARD_CHANGED},
        {"no device at the path", m_image, m_root / "gone.img", IDS_REASON_DEVICE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_links->Publish('e', c.letterTarget);
        m_dialog.ListCard(kDriveE, 131072, CString::FromUtf8(c.devicePath.string()));
        g_faults.commands = 0;
        EXPECT_EQ(RunJob(0, u"DATA"), (Messages{Begin(), Progress(10), Result(0, 0), End()}));
        EXPECT_EQ(g_faults.commands, 0);
        EXPECT_EQ(g_faults.dismounts, 0);
        EXPECT_EQ(m_dialog.m_reason.m_nId, c.reason);
        EXPECT_EQ(ReadBytes(m_image, 0, 65536), before);
        EXPECT_EQ(ReadBytes(other, 0, 65536), std::vector<char>(65536, 'O'));
    }
}

// A start disk needs all three system files; one missing is found before the card, or its mounts,
// are touched, and the reason names the file and the folder.
TEST_F(FormatJobRun, MissingSystemFileFailsBeforeAnythingIsWritten)
{
    InsertCard(131072);
    const std::vector<char> before = ReadBytes(m_image, 0, 65536);
    for (const char* name : {"KERNEL.SYS", "SYS.COM", "COMMAND.COM"}) {
        const fs::path moved = m_root / name;
        fs::rename(m_freeDos / name, moved);
        g_faults = Faults{};
        EXPECT_EQ(RunJob(1, u""), (Messages{Begin(), Result(0, 1), End()})) << name;
        EXPECT_EQ(g_faults.creates, 0) << name;
        EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_FREEDOS_FILE_MISSING)) << name;
        EXPECT_EQ(m_dialog.m_reason.m_strDetail1.ToUtf8(), name);
        EXPECT_EQ(m_dialog.m_reason.m_strDetail2.ToUtf8(), m_freeDos.string());
        fs::rename(moved, m_freeDos / name);
    }
    EXPECT_EQ(ReadBytes(m_image, 0, 65536), before);
    // A file named in another case is the same file, as the copy finds it.
    fs::rename(m_freeDos / "SYS.COM", m_freeDos / "sys.com");
    const Messages got = RunJob(1, u"");
    EXPECT_EQ(got[got.size() - 2], Result(1, 1));
}

// What the card device reports becomes the reason beside the result; the outcome stays the same.
TEST_F(FormatJobRun, TheDeviceFailureBecomesTheReason)
{
    struct Case {
        const char* name;
        DWORD error;
        BYTE senseKey;
        BYTE asc;
        UINT reason;
    };
    const Case cases[] = {
        {"medium not present", 0, scsi::kKeyNotReady, scsi::kAscMediumNotPresent, IDS_REASON_CARD_REMOVED},
        {"write protected", 0, scsi::kKeyDataProtect, scsi::kAscWriteProtected, IDS_REASON_WRITE_PROTECTED},
        {"medium changed", 0, scsi::kKeyUnitAttention, scsi::kAscMediumMayHaveChanged, IDS_REASON_CARD_CHANGED},
        {"medium error", 0, scsi::kKeyMediumError, scsi::kAscWriteError, IDS_REASON_DEVICE_ERROR},
        {"device gone", ERROR_DEVICE_NOT_CONNECTED, 0, 0, IDS_REASON_CARD_REMOVED},
        {"read-only device", ERROR_WRITE_PROTECT, 0, 0, IDS_REASON_WRITE_PROTECTED},
        {"no answer", ERROR_SEM_TIMEOUT, 0, 0, IDS_REASON_NO_ANSWER},
        {"I/O error", ERROR_IO_DEVICE, 0, 0, IDS_REASON_SYSTEM_ERROR},
    };
    InsertCard(16384);
    for (const Case& c : cases) {
        g_faults = Faults{};
        g_faults.failCommand = 3;  // after READ CAPACITY, among the first writes
        g_faults.failError = c.error;
        g_faults.senseKey = c.senseKey;
        g_faults.asc = c.asc;
        const Messages got = RunJob(0, u"");
        EXPECT_EQ(got[got.size() - 2], Result(0, 0)) << c.name;
        EXPECT_EQ(m_dialog.m_reason.m_nId, c.reason) << c.name;
    }
    // The system error and the sense bytes are told as they came.
    res::InstallResources();
    EXPECT_EQ(m_dialog.m_reason.m_strDetail1.ToUtf8(), "1117");
    g_faults = Faults{};
    g_faults.failCommand = 3;
    g_faults.senseKey = 0x3;
    g_faults.asc = scsi::kAscWriteError;
    RunJob(0, u"");
    EXPECT_EQ(FailureReasonText(m_dialog.m_reason).ToUtf8(),
              "The card reported an error (sense key 03h, additional sense code 0Ch/00h); it may be damaged.");
    // A job that succeeds leaves no reason behind.
    g_faults = Faults{};
    RunJob(0, u"");
    EXPECT_FALSE(m_dialog.m_reason.IsSet());
}

// A device path that cannot be opened tells why: a refusal by the safety check, or a missing device.
TEST_F(FormatJobRun, ADevicePathThatCannotBeOpenedIsTheReason)
{
    InsertCard(16384);
    m_dialog.m_strDevicePath = CString::FromUtf8((m_root / "no-such-card").string());
    RunJob(0, u"");
    EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_DEVICE_NOT_FOUND));
    EXPECT_EQ(m_dialog.m_reason.m_strDetail1, m_dialog.m_strDevicePath);
    EXPECT_EQ(m_dialog.m_reason.m_strDetail2, CString(u"2"));  // ERROR_FILE_NOT_FOUND
    m_dialog.m_strDevicePath = u"/dev/null";  // neither removable media nor an image
    const Messages got = RunJob(0, u"");
    EXPECT_EQ(got[got.size() - 2], Result(0, 0));
    EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_REFUSED)) << FailureReasonText(m_dialog.m_reason).ToUtf8();
}

// What udisks2 and polkit refused is said in the UI language with what to do, naming the device or
// the mount point, not passed on as the platform's English detail.
TEST(FailureReason, UDisksAndPolkitRefusalsAreSaidInTheUiLanguage)
{
    using platform::RefusalKind;
    struct Case {
        RefusalKind kind;
        const char* subject;
        UINT id;
        const char* english;  // a part of the English text
        const char* chinese;  // a part of the Chinese text
    };
    const Case cases[] = {
        {RefusalKind::NoUDisksToOpen, "/dev/sdb", IDS_REASON_NO_UDISKS, "udisks2, which opens cards", "udisks2 没有运行"},
        {RefusalKind::NotAllowedToOpen, "/dev/sdb", IDS_REASON_NOT_ALLOWED, "allow it with a polkit rule", "polkit 规则"},
        {RefusalKind::NoUDisksToUnmount, "/media/u/CARD", IDS_REASON_NO_UDISKS_UNMOUNT, "may not unmount it without udisks2",
         "无法卸载"},
        {RefusalKind::NotAllowedToUnmount, "/media/u/CARD", IDS_REASON_NOT_ALLOWED_UNMOUNT,
         "did not allow this user to unmount it", "不允许当前用户卸载"},
    };
    struct ResourcesAfter {
        ~ResourcesAfter() { res::InstallResources(); }  // in the language the test began with
    } resourcesAfter;
    testsupport::ScopedLanguage language("en_US.UTF-8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        const platform::Refusal refusal{c.kind, c.subject, "English detail the user never sees"};
        const CFailureReason reason = ReasonForOpenError(ERROR_ACCESS_DENIED, u"/dev/sdb", refusal);
        EXPECT_EQ(reason.m_nId, c.id);
        language.Use("en_US.UTF-8");
        res::InstallResources();
        const std::string english = FailureReasonText(reason).ToUtf8();
        EXPECT_NE(english.find(c.english), std::string::npos) << english;
        EXPECT_NE(english.find(c.subject), std::string::npos) << english;
        language.Use("zh_CN.UTF-8");
        res::InstallResources();
        const std::string chinese = FailureReasonText(reason).ToUtf8();
        EXPECT_NE(chinese.find(c.chinese), std::string::npos) << chinese;
        EXPECT_NE(chinese.find(c.subject), std::string::npos) << chinese;
    }
    // Any other refusal still carries the platform's own words.
    const CFailureReason other =
        ReasonForOpenError(ERROR_ACCESS_DENIED, u"/dev/sda", platform::Refusal{RefusalKind::Other, "/dev/sda", "holds /"});
    EXPECT_EQ(other.m_nId, static_cast<UINT>(IDS_REASON_REFUSED));
}

// The opener of the host-file calls, kept while a test refuses one file behind it.
void* (*g_openHostFile)(const char*) = nullptr;

void* OpenAllButCommandCom(const char* path)
{
    return std::strstr(path, "COMMAND.COM") ? nullptr : g_openHostFile(path);
}

// System-file folders that the copy could not use are refused before anything of the card is
// touched, with a reason naming the file; a start disk is never left half made.
TEST_F(FormatJobRun, UnusableSystemFilesAreRefusedBeforeAnythingIsWritten)
{
    const fs::path original = m_freeDos;
    // A folder whose Windows form is exactly length characters long, the three files copied into it.
    auto folderOfLength = [&](std::size_t length) {
        fs::path deep = m_root / "deep";
        while (deep.string().size() + 41 < length) deep /= std::string(40, 'd');
        deep /= std::string(length - deep.string().size() - 1, 'x');
        fs::create_directories(deep);
        for (const char* name : {"KERNEL.SYS", "SYS.COM", "COMMAND.COM"}) fs::copy_file(original / name, deep / name);
        EXPECT_EQ(platform::ToWindowsPath(deep.string()).size(), length);
        return deep;
    };
    struct Case {
        const char* what;
        std::function<fs::path()> folder;  // prepares the folder; the card is 64 MiB unless sectors says
        std::uint64_t sectors;
        UINT reason;
        const char* detail1;
    };
    const Case cases[] = {
        {"a folder KERNEL.SYS beside the file kernel.sys",
         [&] {
             fs::rename(original / "KERNEL.SYS", original / "kernel.sys");
             fs::create_directory(original / "KERNEL.SYS");
             return original;
         },
         131072, IDS_REASON_FREEDOS_FILE_AMBIGUOUS, "KERNEL.SYS"},
        {"only a folder named sys.com",
         [&] {
             fs::remove(original / "SYS.COM");
             fs::create_directory(original / "sys.com");
             return original;
         },
         131072, IDS_REASON_FREEDOS_FILE_NOT_FILE, "SYS.COM"},
        {"a path of 248 characters (COMMAND.COM's is 261 bytes with its zero)", [&] { return folderOfLength(248); },
         131072, IDS_REASON_FREEDOS_PATH_TOO_LONG, "COMMAND.COM"},
        {"a path of 253 characters", [&] { return folderOfLength(253); }, 131072, IDS_REASON_FREEDOS_PATH_TOO_LONG,
         "KERNEL.SYS"},
        {"a path of 257 characters", [&] { return folderOfLength(257); }, 131072, IDS_REASON_FREEDOS_PATH_TOO_LONG,
         "KERNEL.SYS"},
        {"a folder name outside code page 1252",
         [&] {
             const fs::path photos = m_root / "照片";
             fs::create_directory(photos);
             for (const char* name : {"KERNEL.SYS", "SYS.COM", "COMMAND.COM"})
                 fs::copy_file(original / name, photos / name);
             return photos;
         },
         131072, IDS_REASON_FREEDOS_PATH_CODE_PAGE, nullptr},
        {"an empty KERNEL.SYS",
         [&] {
             WriteFile(original / "KERNEL.SYS", "");
             return original;
         },
         131072, IDS_REASON_FREEDOS_FILE_EMPTY, "KERNEL.SYS"},
        {"an empty COMMAND.COM",
         [&] {
             WriteFile(original / "COMMAND.COM", "");
             return original;
         },
         131072, IDS_REASON_FREEDOS_FILE_EMPTY, "COMMAND.COM"},
        // Loops of symbolic links are there but lead nowhere: said as such, not as missing files.
        {"a folder that is a link to itself",
         [&] {
             fs::remove(m_root / "self");
             fs::create_directory_symlink("self", m_root / "self");
             return m_root / "self";
         },
         131072, IDS_REASON_FREEDOS_FOLDER_LOOP, nullptr},
        {"a folder inside two links that lead to each other",
         [&] {
             fs::remove(m_root / "ping");
             fs::remove(m_root / "pong");
             fs::create_directory_symlink("pong", m_root / "ping");
             fs::create_directory_symlink("ping", m_root / "pong");
             return m_root / "ping" / "FreeDOS";
         },
         131072, IDS_REASON_FREEDOS_FOLDER_LOOP, nullptr},
        {"KERNEL.SYS a link to itself",
         [&] {
             fs::remove(original / "KERNEL.SYS");
             fs::create_symlink("KERNEL.SYS", original / "KERNEL.SYS");
             return original;
         },
         131072, IDS_REASON_FREEDOS_FILE_LOOP, "KERNEL.SYS"},
        {"command.com and another link that lead to each other",
         [&] {
             fs::remove(original / "COMMAND.COM");
             fs::create_symlink("other", original / "command.com");
             fs::create_symlink("command.com", original / "other");
             return original;
         },
         131072, IDS_REASON_FREEDOS_FILE_LOOP, "COMMAND.COM"},
        {"SYS.COM a link to nothing (no loop)",
         [&] {
             fs::remove(original / "SYS.COM");
             fs::create_symlink("gone", original / "SYS.COM");
             return original;
         },
         131072, IDS_REASON_FREEDOS_FILE_NOT_FILE, "SYS.COM"},
        {"a 5 MB KERNEL.SYS on a 4 MiB card",
         [&] {
             WriteFile(original / "KERNEL.SYS", std::string(5000000, 'K'));
             return original;
         },
         8192, IDS_REASON_FREEDOS_FILES_TOO_LARGE, nullptr},
        {"files smaller than the 4 MiB card but larger than its start disk's data area",
         [&] {
             WriteFile(original / "KERNEL.SYS", std::string(4000000, 'K'));
             return original;
         },
         8192, IDS_REASON_FREEDOS_FILES_TOO_LARGE, nullptr},
    };
    const char* lcAll = std::getenv("LC_ALL");
    const std::string savedLcAll = lcAll ? lcAll : "";
    setenv("LC_ALL", "en_US.UTF-8", 1);  // ANSI code page 1252
    res::InstallResources();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(original);
        fs::create_directories(original);
        WriteFile(original / "KERNEL.SYS", std::string(45000, 'K'));
        WriteFile(original / "SYS.COM", std::string(9000, 'S'));
        WriteFile(original / "COMMAND.COM", std::string(66000, 'C'));
        m_freeDos = c.folder();
        InsertCard(c.sectors);
        WriteFile(m_image, std::string(65536, 'M'));  // the card's old contents
        fs::resize_file(m_image, c.sectors * 512);
        g_faults = Faults{};
        EXPECT_EQ(RunJob(1, u"BOOT"), (Messages{Begin(), Result(0, 1), End()}));
        EXPECT_EQ(g_faults.creates, 0);
        EXPECT_EQ(m_dialog.m_reason.m_nId, c.reason);
        if (c.detail1) {
            EXPECT_EQ(m_dialog.m_reason.m_strDetail1.ToUtf8(), c.detail1);
        }
        EXPECT_FALSE(FailureReasonText(m_dialog.m_reason).IsEmpty());
        EXPECT_EQ(ReadBytes(m_image, 0, 65536), std::vector<char>(65536, 'M'));
        if (c.reason == IDS_REASON_FREEDOS_FOLDER_LOOP || c.reason == IDS_REASON_FREEDOS_FILE_LOOP) {
            // The folder as the user named it, and the system's words for the cause, in both languages.
            const CFailureReason reason = m_dialog.m_reason;
            const std::string folder = (c.reason == IDS_REASON_FREEDOS_FOLDER_LOOP ? reason.m_strDetail1
                                                                                   : reason.m_strDetail2).ToUtf8();
            EXPECT_EQ(folder, m_freeDos.string());
            EXPECT_NE(FailureReasonText(reason).ToUtf8().find("too many levels of symbolic links"), std::string::npos);
            testsupport::ScopedLanguage chinese("zh_CN.UTF-8");
            res::InstallResources();
            EXPECT_NE(FailureReasonText(reason).ToUtf8().find("符号链接的层数过多"), std::string::npos)
                << FailureReasonText(reason).ToUtf8();
        }
        res::InstallResources();
        m_freeDos = original;
    }
    if (lcAll) setenv("LC_ALL", savedLcAll.c_str(), 1);
    else unsetenv("LC_ALL");
    res::InstallResources();

    // A file this user may not read (a real one cannot be made for root, so the opener refuses it).
    {
        rt::CRuntimeOverride restore;
        InstallHostFileCalls();
        g_openHostFile = rt::Calls().pfnOpenFile;
        rt::Calls().pfnOpenFile = &OpenAllButCommandCom;
        InsertCard(131072);
        g_faults = Faults{};
        EXPECT_EQ(RunJob(1, u"BOOT"), (Messages{Begin(), Result(0, 1), End()}));
        EXPECT_EQ(g_faults.creates, 0);
        EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_FREEDOS_FILE_UNREADABLE));
        EXPECT_EQ(m_dialog.m_reason.m_strDetail1.ToUtf8(), "COMMAND.COM");
    }

    // At the edge: a folder of 247 characters leaves COMMAND.COM's path 260 bytes with its zero,
    // which the copy's buffer holds whole.
    m_freeDos = folderOfLength(247);
    InsertCard(131072);
    Messages got = RunJob(1, u"BOOT");
    EXPECT_EQ(got[got.size() - 2], Result(1, 1));
}

// A card with 4096-byte logical blocks: refused before the first write, plain and start disk alike.
TEST_F(FormatJobRun, CardWithLargerBlocksIsRefusedBeforeAnyWrite)
{
    for (int freeDos : {0, 1}) {
        InsertCard(131072);
        g_faults = Faults{};
        g_faults.blockLength = 4096;
        EXPECT_EQ(RunJob(freeDos, u"DATA"), (Messages{Begin(), Progress(10), Result(0, freeDos), End()}));
        EXPECT_EQ(g_faults.writes, 0);
        EXPECT_EQ(g_faults.dismounts, 0);
    }
}

// An image cut short by another program while it is formatted is a failure, found when the job
// closes the card, not a success.
TEST_F(FormatJobRun, AnImageThatShrinksDuringTheFormatFails)
{
    InsertCard(16384);
    RunJob(0, u"LABEL");
    // Cut short before the last write (the label's entry, well inside the new size).
    for (int at : {g_faults.lastWriteCommand}) {
        InsertCard(16384);
        g_faults = Faults{};
        g_faults.truncateAt = at;
        g_faults.truncatePath = m_image.string();
        const Messages got = RunJob(0, u"LABEL");
        EXPECT_EQ(got[got.size() - 2], Result(0, 0)) << at;
        EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_SIZE_CHANGED)) << at;
        EXPECT_EQ(g_faults.dismounts, 0) << at;
    }
}

// Every sector written is read back before the result: a card that takes writes without keeping
// them fails, naming the first sector that reads back different, without the dismount that would
// tell the system to use it. A plain card without a label is not read by the formatter: the check
// comes after all of its writes, within the last step. A start disk's file copies read the volume
// back and stop at what is missing, and the check then says why.
TEST_F(FormatJobRun, ACardThatDoesNotKeepWritesFailsTheReadBack)
{
    for (const int freeDos : {0, 1}) {
        const CString label = freeDos ? u"KEEP" : u"";
        g_faults = Faults{};
        InsertCard(131072);
        ASSERT_EQ(RunJob(freeDos, label).end()[-2], Result(1, freeDos));
        const int writes = g_faults.writes;
        const std::vector<char> good = ReadBytes(m_image, 0, 131072ull * 512);
        const std::uint32_t start = Le32(good, 454);
        ASSERT_GT(start, 0u);
        // The first sector of a dropped write that holds something on a good card: on the blank card
        // it still reads as zeros.
        auto firstLost = [&good] {
            std::uint32_t first = UINT32_MAX;
            for (const auto& [lba, blocks] : g_faults.dropped)
                for (std::uint32_t s = lba; s < lba + blocks && s < first; ++s)
                    if (std::any_of(good.begin() + s * 512ll, good.begin() + (s + 1) * 512ll, [](char c) { return c != 0; }))
                        first = s;
            return first;
        };

        const std::pair<std::uint32_t, std::uint32_t> regions[] = {
            {start, start + 1},         // the volume's boot sector
            {start + 1, start + 2000},  // the FATs and the root directory
        };
        for (const auto& [from, to] : regions) {
            InsertCard(131072);  // blank, so that nothing left from before answers for what was dropped
            g_faults = Faults{};
            g_faults.dropWritesFrom = from;
            g_faults.dropWritesTo = to;
            const Messages got = RunJob(freeDos, label);
            ASSERT_FALSE(g_faults.dropped.empty()) << from;
            const std::uint32_t lost = firstLost();
            ASSERT_NE(lost, UINT32_MAX) << from;
            EXPECT_EQ(got.end()[-2], Result(0, freeDos)) << from;
            EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_NOT_KEPT)) << from;
            EXPECT_EQ(m_dialog.m_reason.m_strDetail1.ToUtf8(), std::to_string(lost)) << from;
            EXPECT_EQ(g_faults.dismounts, 0) << from;
            if (!freeDos) {
                EXPECT_EQ(got.end()[-3], Progress(90)) << from;
                EXPECT_EQ(g_faults.writes, writes) << from;
            }
        }
    }
    // The text names the sector in both languages.
    const std::string sector = m_dialog.m_reason.m_strDetail1.ToUtf8();
    res::InstallResources();
    const char* const oldLang = std::getenv("LANG");
    const std::string saved = oldLang ? oldLang : "";
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    for (const auto& [lang, words] : {std::pair{"en_US.UTF-8", "did not keep"}, std::pair{"zh_CN.UTF-8", "没有保存"}}) {
        setenv("LANG", lang, 1);
        const std::string text = FailureReasonText(m_dialog.m_reason).ToUtf8();
        EXPECT_NE(text.find(words), std::string::npos) << text;
        EXPECT_NE(text.find(" " + sector + " "), std::string::npos) << text;
    }
    if (oldLang) setenv("LANG", saved.c_str(), 1);
    else unsetenv("LANG");
}

TEST_F(FormatJobRun, FailedDismountAfterWritingIsReported)
{
    InsertCard(131072);
    g_faults.failDismount = true;
    EXPECT_EQ(RunJob(0, u""), (Messages{Begin(), Progress(10), Progress(90), Progress(100), Result(0, 0), End()}));
    EXPECT_EQ(g_faults.dismounts, 1);
}

// Fails the k-th command for k = 1, 2, ... until a job runs through without reaching k. Every failing
// job reports (0, flag) after a prefix of its progress values (90 only when the failed command is a
// read of the check after the last write, never 100), sends nothing after the failed command and is
// not dismounted.
TEST_F(FormatJobRun, EveryFailingCommandEndsTheJobWithAFailureResult)
{
    struct Kind {
        int freeDos;
        Messages progress;
    };
    const Kind kinds[] = {{0, {Progress(10), Progress(90), Progress(100)}},
                          {1, {Progress(10), Progress(30), Progress(50), Progress(70), Progress(90), Progress(100)}}};
    for (const Kind& kind : kinds) {
        InsertCard(16384);  // 8 MiB keeps the sweep short
        RunJob(kind.freeDos, u"LBL");
        const int lastWrite = g_faults.lastWriteCommand;
        for (int k = 1;; ++k) {
            g_faults = Faults{};
            g_faults.failCommand = k;
            const Messages got = RunJob(kind.freeDos, u"LBL");
            if (!g_faults.failed) {
                EXPECT_GT(k, 3) << "a job needs more than three commands";
                EXPECT_EQ(got[got.size() - 2], Result(1, kind.freeDos));
                break;
            }
            ASSERT_GE(got.size(), 3u) << "k=" << k;
            EXPECT_EQ(got.front(), Begin()) << "k=" << k;
            EXPECT_EQ(got.back(), End()) << "k=" << k;
            EXPECT_EQ(got[got.size() - 2], Result(0, kind.freeDos)) << "k=" << k;
            const Messages progress(got.begin() + 1, got.end() - 2);
            const bool afterLastWrite = k > lastWrite && g_faults.failedOpcode == scsi::kOpRead10;
            ASSERT_LE(progress.size(), kind.progress.size() - (afterLastWrite ? 1 : 2)) << "k=" << k;
            EXPECT_TRUE(std::equal(progress.begin(), progress.end(), kind.progress.begin())) << "k=" << k;
            EXPECT_EQ(g_faults.commandsAfterFailure, 0) << "k=" << k;
            EXPECT_EQ(g_faults.dismounts, 0) << "k=" << k;
            ASSERT_LT(k, 2000) << "the sweep does not end";
        }
    }
}

TEST_F(FormatJobRun, NothingLeaksAcrossJobs)
{
    InsertCard(16384);
    RunJob(0, u"");  // warms up per-thread queues and the resolver
    const std::size_t handles = platform::OpenHandleCount();
    RunJob(1, u"X");
    g_faults.failCommand = 5;
    g_faults.commands = 0;
    RunJob(1, u"X");
    EXPECT_EQ(platform::OpenHandleCount(), handles);
}

// What one format asks of the system about its card: the mount table and the card's own file.
struct CardLooks {
    std::string card;  // the image's path
    int mountTables = 0;
    int cardOpens = 0;
};
CardLooks g_looks;
bool CountingReadFile(const char* path, std::string* contents)
{
    if (std::string_view(path).ends_with("/self/mountinfo")) ++g_looks.mountTables;
    return platform::DefaultSystemCalls().readFile(path, contents);
}
int CountingOpen(const char* path, int flags, mode_t mode)
{
    if (path == g_looks.card) ++g_looks.cardOpens;
    return platform::DefaultSystemCalls().open(path, flags, mode);
}

// A format looks at the mount table once (the volume open's refusals and unmounting share one
// reading) and opens its card twice: the volume that is unmounted and the device that is written.
TEST_F(FormatJobRun, OneFormatReadsTheMountTableOnceAndOpensTheCardTwice)
{
    platform::ScopedSystemCall readFile(&platform::SystemCalls::readFile, &CountingReadFile);
    platform::ScopedSystemCall open(&platform::SystemCalls::open, &CountingOpen);
    for (const int freeDos : {0, 1}) {
        InsertCard(131072);
        g_looks = CardLooks{fs::canonical(m_image).string()};
        EXPECT_EQ(RunJob(freeDos, u"LOOKS")[freeDos ? 7 : 4], Result(1, freeDos)) << freeDos;
        EXPECT_EQ(g_looks.mountTables, 1) << freeDos;
        EXPECT_EQ(g_looks.cardOpens, 2) << freeDos;
    }
}

}  // namespace
