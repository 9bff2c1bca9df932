// Whole format jobs on virtual cards (image files through the SCSI translator): the messages the dialog
// receives on every path, and the card checked by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TestDialog.h"
#include "engine/LittleEndian.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/Process.h"
#include "platform/ScsiPassThrough.h"
#include "platform/SystemCallFaults.h"
#include "res/Resources.h"
#include "res/resource.h"

namespace {

namespace fs = std::filesystem;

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
};
Faults g_faults;

BOOL FaultyDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                           LPDWORD returned, LPOVERLAPPED overlapped)
{
    if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        ++g_faults.commands;
        if (g_faults.failed) ++g_faults.commandsAfterFailure;
        if (g_faults.commands == g_faults.truncateAt)
            std::filesystem::resize_file(g_faults.truncatePath, std::filesystem::file_size(g_faults.truncatePath) / 2);
        if (g_faults.commands == g_faults.failCommand) {
            g_faults.failed = true;
            if (g_faults.senseKey != 0) {
                auto* request = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
                BYTE* sense = static_cast<BYTE*>(in) + request->SenseInfoOffset;
                std::memset(sense, 0, request->SenseInfoLength);
                sense[0] = 0x70;  // current error, fixed format
                sense[2] = g_faults.senseKey;
                sense[7] = 10;
                sense[12] = g_faults.asc;
                request->SenseInfoLength = 18;
                request->ScsiStatus = 2;  // CHECK CONDITION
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
    if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT && ok) {
        auto* sptd = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
        if (sptd->Cdb[0] == 0x2A) ++g_faults.writes;
        if (sptd->Cdb[0] == 0x25 && g_faults.blockLength) {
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

std::string Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return "popen failed";
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    const int status = ::pclose(pipe);
    return (status == 0 ? "" : "exit " + std::to_string(status) + ": ") + output;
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
        char tmpl[] = "/tmp/miravel-job-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_hadRuntime = old != nullptr;
        if (old) m_oldRuntime = old;
        setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        fs::create_directories(m_root / "run/miravel/dosdevices");
        fs::permissions(m_root / "run", fs::perms::owner_all);
        fs::permissions(m_root / "run/miravel", fs::perms::owner_all);
        fs::permissions(m_root / "run/miravel/dosdevices", fs::perms::owner_all);
        m_image = m_root / "card.img";
        m_freeDos = m_root / "FreeDOS";
        fs::create_directories(m_freeDos);
        WriteFile(m_freeDos / "KERNEL.SYS", std::string(45000, 'K'));
        WriteFile(m_freeDos / "SYS.COM", std::string(9000, 'S'));
        WriteFile(m_freeDos / "COMMAND.COM", std::string(66000, 'C'));
        g_faults = Faults{};
        platform::FileApi().DeviceIoControl = &FaultyDeviceIoControl;
        platform::FileApi().CreateFileW = &CountingCreateFileW;
    }

    void TearDown() override
    {
        platform::FileApi().DeviceIoControl = platform::RealFileApi().DeviceIoControl;
        platform::FileApi().CreateFileW = platform::RealFileApi().CreateFileW;
        if (m_hadRuntime) setenv("XDG_RUNTIME_DIR", m_oldRuntime.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(m_root);
    }

    static void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    // A sparse image of the given size, published as drive E: and listed in the dialog.
    void InsertCard(std::uint64_t sectors, DWORD listedCapacity = 0)
    {
        fs::remove(m_image);
        WriteFile(m_image, "");
        fs::resize_file(m_image, sectors * 512);
        const fs::path link = m_root / "run/miravel/dosdevices/e:";
        fs::remove(link);
        fs::create_symlink(m_image, link);
        m_dialog.ListCard(kDriveE, listedCapacity ? listedCapacity : static_cast<DWORD>(sectors),
                          CString::FromUtf8(m_image.string()));
    }

    // Runs one job on a worker thread as the dialog does and returns what the dialog received.
    std::vector<RecordedMessage> RunJob(int freeDos, const CString& label, int drive = kDriveE)
    {
        m_dialog.m_messages.clear();
        // The dialog keeps the FreeDOS folder as a Windows-style path, as the program's folder comes.
        CTestJobThread worker(m_dialog.Window(), drive, freeDos, label,
                              CString(platform::ToWindowsPath(m_freeDos.string())));
        worker.Start();
        EXPECT_TRUE(m_dialog.PumpUntilEnd());
        while (!worker.IsFinished()) m_dialog.PumpUntilEnd(std::chrono::milliseconds(10));
        worker.Stop();
        return m_dialog.m_messages;
    }

    // The partition of the MBR's first entry, cut out for fsck.fat; returns its start sector.
    std::uint32_t ExtractPartition(const fs::path& out)
    {
        const std::vector<char> mbr = ReadBytes(m_image, 0, 512);
        const std::uint32_t start = Le32(mbr, 454);
        const std::uint32_t size = Le32(mbr, 458);
        Shell("dd if=" + m_image.string() + " of=" + out.string() + " bs=512 skip=" + std::to_string(start) +
            " count=" + std::to_string(size) + " conv=sparse status=none");
        return start;
    }

    std::string Mtools(const std::string& tool, std::uint32_t start)
    {
        return Shell("MTOOLS_SKIP_CHECK=1 " + tool + " -i " + m_image.string() + "@@" + std::to_string(start * 512ull) + " ::");
    }

    fs::path m_root;
    fs::path m_image;
    fs::path m_freeDos;
    std::string m_oldRuntime;
    bool m_hadRuntime = false;
    CTestDialog m_dialog;
};

using Messages = std::vector<RecordedMessage>;

TEST_F(FormatJobRun, PlainFat16CardWithLabel)
{
    InsertCard(131072);  // 64 MiB
    EXPECT_EQ(RunJob(0, u"DATA"), (Messages{Begin(), Progress(10), Progress(90), Progress(100), Result(1, 0), End()}));
    EXPECT_EQ(g_faults.dismounts, 1);

    const std::uint32_t start = ExtractPartition(m_root / "part.img");
    const std::string fsck = Shell("fsck.fat -n " + (m_root / "part.img").string());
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
    const std::string fsck = Shell("fsck.fat -n " + (m_root / "part.img").string());
    EXPECT_EQ(fsck.rfind("exit", 0), std::string::npos) << fsck;
}

TEST_F(FormatJobRun, PlainFat32CardAbove512MiB)
{
    InsertCard(1048577 + 30000);  // just over 512 MiB: FAT32 by the card table's capacity
    EXPECT_EQ(RunJob(0, u"BIGCARD"), (Messages{Begin(), Progress(10), Progress(90), Progress(100), Result(1, 0), End()}));

    const std::uint32_t start = ExtractPartition(m_root / "part.img");
    const std::string fsck = Shell("fsck.fat -n " + (m_root / "part.img").string());
    EXPECT_EQ(fsck.rfind("exit", 0), std::string::npos) << fsck;
    const std::vector<char> boot = ReadBytes(m_image, start * 512ull, 512);
    EXPECT_EQ(std::string(&boot[82], 8), "FAT32   ");
    const std::string listing = Mtools("mdir", start);
    EXPECT_NE(listing.find("Volume in drive : is BIGCARD"), std::string::npos) << listing;
}

TEST_F(FormatJobRun, FirstAndLastDriveLettersNameTheirVolumes)
{
    InsertCard(16384);
    for (int drive : {0, 25}) {
        const std::string letter(1, static_cast<char>('a' + drive));
        fs::create_symlink(m_image, m_root / "run/miravel/dosdevices" / (letter + ":"));
        m_dialog.ListCard(drive, 16384, CString::FromUtf8(m_image.string()));
        EXPECT_EQ(RunJob(0, u"", drive), (Messages{Begin(), Progress(10), Progress(90), Progress(100), Result(1, 0), End()}))
            << letter;
        fs::remove(m_root / "run/miravel/dosdevices" / (letter + ":"));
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
    const std::string fsck = Shell("fsck.fat -n " + (m_root / "part.img").string());
    EXPECT_EQ(fsck.rfind("exit", 0), std::string::npos) << fsck;
    const std::string listing = Shell("MTOOLS_SKIP_CHECK=1 mdir -a -i " + m_image.string() + "@@" +
                                    std::to_string(start * 512ull) + " ::");
    for (const char* name : {"KERNEL   SYS", "SYS      COM", "COMMAND  COM", "is BOOT"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    // The copies are the host files, byte for byte.
    const fs::path copy = m_root / "kernel.copy";
    Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + m_image.string() + "@@" + std::to_string(start * 512ull) +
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
    const char* lang = std::getenv("LANG");
    const std::string oldLang = lang ? lang : "";
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
    setenv("LANG", "en_US.UTF-8", 1);
    const fs::path folder = m_root / "Caf\xC3\xA9" / "FreeDOS";
    fs::create_directories(folder);
    fs::copy_file(m_freeDos / "KERNEL.SYS", folder / "kernel.sys");
    fs::copy_file(m_freeDos / "SYS.COM", folder / "SYS.COM");
    fs::copy_file(m_freeDos / "COMMAND.COM", folder / "Command.Com");
    m_freeDos = folder;
    InsertCard(131072);
    EXPECT_EQ(RunJob(1, u"").back(), End());
    EXPECT_EQ(m_dialog.m_messages[m_dialog.m_messages.size() - 2], Result(1, 1));
    if (lang) setenv("LANG", oldLang.c_str(), 1);
    else unsetenv("LANG");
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

    // Drive F: is listed but no volume is published for it: its card has gone.
    m_dialog.ListCard(5, 131072, CString::FromUtf8(m_image.string()));
    EXPECT_EQ(RunJob(0, u"", 5), (Messages{Begin(), Result(0, 0), End()}));
    EXPECT_EQ(g_faults.commands, 0);
    EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_CARD_REMOVED));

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
        {"no device at the path", m_image, m_root / "gone.img", IDS_REASON_CARD_REMOVED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path link = m_root / "run/miravel/dosdevices/e:";
        fs::remove(link);
        fs::create_symlink(c.letterTarget, link);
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
        {"medium not present", 0, 0x2, 0x3A, IDS_REASON_CARD_REMOVED},
        {"write protected", 0, 0x7, 0x27, IDS_REASON_WRITE_PROTECTED},
        {"medium changed", 0, 0x6, 0x28, IDS_REASON_CARD_CHANGED},
        {"medium error", 0, 0x3, 0x0C, IDS_REASON_DEVICE_ERROR},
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
    g_faults.asc = 0x0C;
    RunJob(0, u"");
    EXPECT_EQ(FailureReasonText(m_dialog.m_reason).ToUtf8(),
              "The card reported an error (sense key 03h, additional sense code 0Ch); it may be damaged.");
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
    EXPECT_EQ(m_dialog.m_reason.m_nId, static_cast<UINT>(IDS_REASON_CARD_REMOVED));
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
    const char* lang = std::getenv("LANG");
    const std::string saved = lang ? lang : "";
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        const platform::Refusal refusal{c.kind, c.subject, "English detail the user never sees"};
        const CFailureReason reason = ReasonForOpenError(ERROR_ACCESS_DENIED, u"/dev/sdb", refusal);
        EXPECT_EQ(reason.m_nId, c.id);
        setenv("LANG", "en_US.UTF-8", 1);
        res::InstallResources();
        const std::string english = FailureReasonText(reason).ToUtf8();
        EXPECT_NE(english.find(c.english), std::string::npos) << english;
        EXPECT_NE(english.find(c.subject), std::string::npos) << english;
        setenv("LANG", "zh_CN.UTF-8", 1);
        res::InstallResources();
        const std::string chinese = FailureReasonText(reason).ToUtf8();
        EXPECT_NE(chinese.find(c.chinese), std::string::npos) << chinese;
        EXPECT_NE(chinese.find(c.subject), std::string::npos) << chinese;
    }
    // Any other refusal still carries the platform's own words.
    const CFailureReason other =
        ReasonForOpenError(ERROR_ACCESS_DENIED, u"/dev/sda", platform::Refusal{RefusalKind::Other, "/dev/sda", "holds /"});
    EXPECT_EQ(other.m_nId, static_cast<UINT>(IDS_REASON_REFUSED));
    if (lang) setenv("LANG", saved.c_str(), 1);
    else unsetenv("LANG");
    res::InstallResources();
}

TEST_F(FormatJobRun, FreeDosPathTooLongForItsBufferIsAFailureNotATruncation)
{
    InsertCard(131072);
    // 240 + "\COMMAND.COM" is over 260 bytes; a truncated path could name another file.
    fs::path deep = m_root;
    while (deep.string().size() < 250) deep /= std::string(40, 'd');
    fs::create_directories(deep);
    for (const char* name : {"KERNEL.SYS", "SYS.COM", "COMMAND.COM"}) fs::copy_file(m_freeDos / name, deep / name);
    m_freeDos = deep;
    EXPECT_EQ(RunJob(1, u""), (Messages{Begin(), Progress(10), Progress(30), Result(0, 1), End()}));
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
    const int commands = g_faults.commands;
    // Cut short before the last command (the label's entry, well inside the new size).
    for (int at : {commands}) {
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

TEST_F(FormatJobRun, FailedDismountAfterWritingIsReported)
{
    InsertCard(131072);
    g_faults.failDismount = true;
    EXPECT_EQ(RunJob(0, u""), (Messages{Begin(), Progress(10), Progress(90), Progress(100), Result(0, 0), End()}));
    EXPECT_EQ(g_faults.dismounts, 1);
}

// Fails the k-th command for k = 1, 2, ... until a job runs through without reaching k. Every failing
// job reports (0, flag) after a prefix of its progress values, sends nothing after the failed command
// and is not dismounted.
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
            ASSERT_LE(progress.size(), kind.progress.size() - 2) << "k=" << k;  // never 90 or 100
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

std::size_t OpenDescriptorCount()
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Fails every system call a whole format makes, one at a time: each name, each k-th call of it. A run
// either ends with a failure result and a reason, having written nothing after the failed call, or
// (only for the calls listed as tolerated) succeeds all the same; no run leaves a descriptor or a
// handle open.
TEST_F(FormatJobRun, EveryFailingSystemCallEndsTheJobWithAReason)
{
    using platform::SystemCall;
    // Failures the job may survive: closing a descriptor once its work is done (Linux frees it all
    // the same), and the translator's first look at the image's size, which READ CAPACITY repeats
    // before any transfer.
    const std::set<std::pair<SystemCall, unsigned long>> tolerated = {
        {SystemCall::close, 1}, {SystemCall::close, 2}, {SystemCall::fstat, 3}};
    InsertCard(16384);
    RunJob(1, u"LBL");  // warms up per-thread queues and the resolver
    platform::SystemCallFaults faults;
    const Messages clean = RunJob(1, u"LBL");
    ASSERT_EQ(clean[clean.size() - 2], Result(1, 1));
    std::vector<std::pair<SystemCall, unsigned long>> made;
    for (std::size_t i = 0; i < platform::kSystemCallCount; ++i) {
        const auto call = static_cast<SystemCall>(i);
        // The worker's own thread belongs to the dialog, not to the job.
        if (call == SystemCall::startThread || platform::InfoOf(call).style == platform::FailureStyle::Never) continue;
        if (faults.Count(call) != 0) made.emplace_back(call, faults.Count(call));
    }
    ASSERT_FALSE(made.empty());
    const std::size_t descriptors = OpenDescriptorCount();
    const std::size_t handles = platform::OpenHandleCount();
    for (const auto& [call, times] : made) {
        for (unsigned long k = 1; k <= times; ++k) {
            const std::string where = std::string(platform::InfoOf(call).name) + " #" + std::to_string(k);
            InsertCard(16384);
            m_dialog.m_reason = CFailureReason();
            faults.FailNth(call, k, EIO);
            const Messages got = RunJob(1, u"LBL");
            faults.Disarm();
            ASSERT_GE(got.size(), 3u) << where;
            EXPECT_TRUE(faults.Fired()) << where;
            EXPECT_EQ(OpenDescriptorCount(), descriptors) << where;
            EXPECT_EQ(platform::OpenHandleCount(), handles) << where;
            if (got[got.size() - 2] == Result(1, 1)) {
                EXPECT_TRUE(tolerated.count({call, k})) << where << " failed and the format passed";
                continue;
            }
            EXPECT_EQ(got[got.size() - 2], Result(0, 1)) << where;
            EXPECT_NE(m_dialog.m_reason.m_nId, 0u) << where << ": no reason";
            EXPECT_EQ(faults.CountAfterFault(SystemCall::pwrite), 0u) << where;
        }
    }
}

}  // namespace
