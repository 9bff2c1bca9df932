// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end runs of miravel-format on image files, checked with mtools, sfdisk and fsck.fat.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <cstdlib>

#include <unistd.h>

#include "platform/ComTransport.h"
#include "platform/FileApi.h"
#include "platform/ScsiPassThrough.h"
#include "platform/ScsiCodes.h"
#include "platform/SdSlotErase.h"
#include "platform/SystemCallFaults.h"
#include "ui/cli/Commands.h"
#include "service/CardRecord.h"
#include "service/CardServiceWire.h"
#include "tests/support/ScsiReply.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::Shell;

// Runs the formatter on image files in a temporary directory and examines the results with
// independent tools, so a mistake in the formatter's own reading code cannot hide one in its
// writing code. SetUp makes the directory with a FreeDOS folder inside, WriteFile fills that
// folder, Run parses arguments and formats, and Mdir lists the finished volume. Run leaves its
// texts in m_out and m_err, which the next Run replaces. TearDown removes the whole directory,
// images included.
class FormatRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        MIRAVEL_REQUIRE_TOOLS("mdir", "sfdisk", "fsck.fat", "setpriv");
        std::random_device rd;
        // The random number keeps test processes that run at the same time out of each other's
        // directories.
        m_dir = std::filesystem::temp_directory_path() / ("miravel-cli-" + std::to_string(rd()));
        std::filesystem::create_directories(m_dir / "FreeDOS");
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }
    // Goes through ParseArguments like the real command line, so the arguments must be valid: a
    // refusal is recorded as a test failure, but the run still goes on. Tests of refused arguments
    // therefore do not belong here. A test that needs the output of two runs has to copy m_out
    // before the second.
    int Run(const std::vector<std::string>& args)
    {
        FormatOptions o;
        std::string error;
        EXPECT_EQ(ParseArguments(args, &o, &error), 1) << error;
        std::ostringstream out, err;
        const int rc = RunFormat(o, out, err);
        m_out = out.str();
        m_err = err.str();
        return rc;
    }
    // The "@@32256" tells mtools where the volume begins inside the image: 63 sectors * 512 bytes,
    // the start of the partition. If the formatter placed the partition elsewhere, mdir would find
    // no volume there and the exit status check would fail.
    std::string Mdir(const std::string& image, const std::string& args = "::")
    {
        std::string out;
        EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + image + "@@32256 " + args, &out), 0) << out;
        return out;
    }
    void WriteFile(const std::string& name, std::size_t size)
    {
        std::vector<char> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 13 + name.size());
        std::ofstream(m_dir / "FreeDOS" / name, std::ios::binary).write(bytes.data(), std::streamsize(size));
    }

    std::filesystem::path m_dir;
    std::string m_out;
    std::string m_err;
};

TEST_F(FormatRunner, PlainCardsFat16AndFat32)
{
    const std::string image = PathOf("card.img");
    // 1048576 sectors are 512 MiB, the largest size in this test that still gets FAT16; partition
    // type e is FAT16 with LBA addressing, and type c below is FAT32 with LBA.
    ASSERT_EQ(Run({"--sectors", "1048576", "--label", "PHOTOS", image}), EXIT_FORMAT_OK) << m_err;
    // The dialog's progress values for a plain format, then its result text.
    EXPECT_EQ(m_out, "Progress: 10%\nProgress: 90%\nProgress: 100%\nFormat Successfully.\n");
    EXPECT_EQ(std::filesystem::file_size(image), 1048576ull * 512);
    EXPECT_NE(Mdir(image).find("Volume in drive : is PHOTOS"), std::string::npos);
    std::string out;
    Shell("sfdisk --dump " + image, &out);
    EXPECT_NE(out.find("type=e, bootable"), std::string::npos) << out;

    // One sector more and a new image becomes a FAT32 card; without a label none is written.
    std::filesystem::remove(image);
    // The old image had to be removed first, because --sectors sets the size of a new image and
    // never resizes an existing one.
    ASSERT_EQ(Run({"--sectors", "1048577", image}), EXIT_FORMAT_OK) << m_err;
    Shell("sfdisk --dump " + image, &out);
    EXPECT_NE(out.find("type=c, bootable"), std::string::npos) << out;
    EXPECT_NE(Mdir(image).find("has no label"), std::string::npos);

    // An existing image keeps its size when none is given.
    ASSERT_EQ(Run({"--yes", "--label", "AGAIN", image}), EXIT_FORMAT_OK) << m_err;
    // 1048577 * 512 = 536871424 bytes, the size from the run before, although this run named none.
    EXPECT_EQ(std::filesystem::file_size(image), 1048577ull * 512);
    EXPECT_NE(Mdir(image).find("Volume in drive : is AGAIN"), std::string::npos);
}

TEST_F(FormatRunner, StartDiskWithSystemFiles)
{
    // The lower-case name is deliberate: on a case-sensitive file system the formatter finds it
    // only by comparing names without regard to case.
    WriteFile("kernel.sys", 45000);
    WriteFile("SYS.COM", 9000);
    WriteFile("COMMAND.COM", 70000);
    const std::string image = PathOf("start.img");
    ASSERT_EQ(Run({"--size", "64M", "--label", "FREEDOS", "--start-disk", (m_dir / "FreeDOS").string(), image}),
              EXIT_FORMAT_OK)
        << m_err;
    // A start disk reports 30, 50 and 70 percent as well, between the 10 and 90 that a plain
    // format also shows.
    EXPECT_EQ(m_out, "Progress: 10%\nProgress: 30%\nProgress: 50%\nProgress: 70%\nProgress: 90%\nProgress: 100%\n"
                     "Format as Start Disk Successfully.\n");
    // The -a option makes mdir list hidden entries too, which it otherwise leaves out.
    const std::string listing = Mdir(image, "-a ::");
    EXPECT_NE(listing.find("Volume in drive : is FREEDOS"), std::string::npos) << listing;
    // kernel.sys was found without regard to case; the entry takes the name the job asked for.
    for (const char* name : {"KERNEL   SYS     45000", "SYS      COM      9000", "COMMAND  COM     70000"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    std::string out;
    // The listing proves only names and sizes. Copying COMMAND.COM out of the image and comparing
    // it with its source also proves that its 70000 bytes were stored in the right order.
    EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + image + "@@32256 ::/COMMAND.COM " + PathOf("back") +
                        " && cmp " + PathOf("back") + " " + (m_dir / "FreeDOS" / "COMMAND.COM").string(),
                    &out),
              0)
        << out;
}

// A FreeDOS folder this user may not list (search allowed, reading not): the folder cannot be read,
// in both languages, not that a file is missing; nothing is created.
TEST_F(FormatRunner, FreeDosFolderWithoutReadPermission)
{
    WriteFile("KERNEL.SYS", 100);
    WriteFile("SYS.COM", 100);
    WriteFile("COMMAND.COM", 100);
    const std::string folder = (m_dir / "FreeDOS").string();
    const std::string image = PathOf("start.img");
    // Root reads every folder: the run is made as nobody, who may only search this one.
    std::filesystem::permissions(m_dir, std::filesystem::perms::all);
    std::filesystem::permissions(m_dir / "FreeDOS", std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_exec |
                                                        std::filesystem::perms::others_exec);
    const std::string user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    if (::geteuid() != 0) std::filesystem::permissions(m_dir / "FreeDOS", std::filesystem::perms::owner_exec);
    const struct { const char* lang; const char* text; } cases[] = {
        {"C.UTF-8", "The FreeDOS folder %s cannot be read: this user may not list what is in it."},
        {"zh_CN.UTF-8", "无法读取 FreeDOS 文件夹 %s：当前用户无权列出其中的内容。"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Shell("LANG=" + std::string(c.lang) + " " + user + MIRAVEL_FORMAT_BIN " --size 64M --start-disk " +
                            folder + " " + image,
                        &out),
                  EXIT_FORMAT_FAILED)
            << out;
        std::string want = c.text;
        want.replace(want.find("%s"), 2, folder);
        EXPECT_NE(out.find(want), std::string::npos) << c.lang << ": " << out;
        EXPECT_FALSE(std::filesystem::exists(image));
    }
    std::filesystem::permissions(m_dir / "FreeDOS", std::filesystem::perms::owner_all);
}

TEST_F(FormatRunner, FailuresSayWhatAndWriteNothing)
{
    WriteFile("KERNEL.SYS", 100);
    WriteFile("COMMAND.COM", 100);
    const std::string image = PathOf("start.img");
    EXPECT_EQ(Run({"--size", "64M", "--start-disk", (m_dir / "FreeDOS").string(), image}), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_err.find("SYS.COM is missing"), std::string::npos) << m_err;
    EXPECT_FALSE(std::filesystem::exists(image)) << "nothing is created before the inputs are checked";
    // Present but empty is no system file: the same rule as the format job's.
    WriteFile("sys.com", 0);
    EXPECT_EQ(Run({"--size", "64M", "--start-disk", (m_dir / "FreeDOS").string(), image}), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_err.find("SYS.COM in the folder " + (m_dir / "FreeDOS").string() + " is empty"), std::string::npos)
        << m_err;
    EXPECT_FALSE(std::filesystem::exists(image));
    // A start disk without a working SYS.COM still starts; without KERNEL.SYS or COMMAND.COM it does not.
    EXPECT_NE(m_err.find("is empty, so the start disk would be incomplete: it would start"), std::string::npos) << m_err;
    WriteFile("sys.com", 100);
    WriteFile("COMMAND.COM", 0);
    EXPECT_EQ(Run({"--size", "64M", "--start-disk", (m_dir / "FreeDOS").string(), image}), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_err.find("COMMAND.COM in the folder " + (m_dir / "FreeDOS").string() +
                         " is empty; a start disk with it would not start"),
              std::string::npos)
        << m_err;
    WriteFile("COMMAND.COM", 100);
    // Files the start disk on the card could not hold: said before the image is made.
    WriteFile("sys.com", 100);
    WriteFile("KERNEL.SYS", 5000000);
    EXPECT_EQ(Run({"--size", "4M", "--start-disk", (m_dir / "FreeDOS").string(), image}), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_err.find("The FreeDOS system files need 4884 KiB"), std::string::npos) << m_err;
    EXPECT_FALSE(std::filesystem::exists(image));
    // One 512-byte cluster short, though the files' bytes (3703 KiB rounded up) would fit the room:
    // the numbers show the shortfall. One byte less and they fit.
    WriteFile("KERNEL.SYS", 3790849);
    EXPECT_EQ(Run({"--size", "4M", "--start-disk", (m_dir / "FreeDOS").string(), image}), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_err.find("need 3704 KiB on the card (each file takes whole clusters), but a start disk on this card "
                         "holds 3703 KiB"),
              std::string::npos)
        << m_err;
    EXPECT_FALSE(std::filesystem::exists(image));
    WriteFile("KERNEL.SYS", 3790848);
    EXPECT_EQ(Run({"--size", "4M", "--start-disk", (m_dir / "FreeDOS").string(), image}), EXIT_FORMAT_OK) << m_err;
    std::filesystem::remove(image);
    WriteFile("KERNEL.SYS", 100);

    EXPECT_EQ(Run({"--size", "64M", "--start-disk", PathOf("nowhere"), image}), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_err.find("does not exist"), std::string::npos) << m_err;
    // A folder that is a link to itself is there, but leads nowhere: said as such.
    std::filesystem::create_directory_symlink("loop", m_dir / "loop");
    EXPECT_EQ(Run({"--size", "64M", "--start-disk", PathOf("loop"), image}), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_err.find("FreeDOS folder " + PathOf("loop") + " cannot be reached: too many levels of symbolic links"),
              std::string::npos) << m_err;
    EXPECT_FALSE(std::filesystem::exists(image));

    EXPECT_EQ(Run({"--sectors", "7559", image}), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_err.find("too small"), std::string::npos) << m_err;
    EXPECT_FALSE(std::filesystem::exists(image));

    EXPECT_EQ(Run({PathOf("missing.img")}), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_err.find("does not exist"), std::string::npos) << m_err;

    EXPECT_EQ(Run({"--size", "64M", m_dir.string()}), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_err.find("not a regular image file"), std::string::npos) << m_err;

    // An existing image that is too small is left as it was.
    std::ofstream(image, std::ios::binary) << std::string(4096, 'x');
    EXPECT_EQ(Run({image}), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_err.find("too small"), std::string::npos) << m_err;
    std::ifstream in(image, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), std::string(4096, 'x'));
}

// A new image that cannot be made or grown to its size is said as such, and no format is tried on it.
TEST_F(FormatRunner, AnImageThatCannotBeMadeIsNotFormatted)
{
    const std::string image = PathOf("new.img");
    // The two rows break the making of an image at different points: at open no file comes into
    // being, while at ftruncate it exists but has not got its size.
    const struct {
        platform::SystemCall call;
        int error;
        const char* said;
    } cases[] = {
        {platform::SystemCall::open, EACCES, "cannot create"},
        {platform::SystemCall::ftruncate, ENOSPC, "cannot resize"},
    };
    for (const auto& c : cases) {
        const std::string what(platform::InfoOf(c.call).name);
        platform::SystemCallFaults faults;
        // Must be set before Run. The Fired check below then proves that the run really reached
        // this call; without it, a failure from some other cause would pass for the expected one.
        faults.FailNth(c.call, 1, c.error);
        EXPECT_EQ(Run({"--size", "64M", image}), EXIT_FORMAT_FAILED) << what;
        EXPECT_TRUE(faults.Fired()) << what;
        EXPECT_NE(m_err.find(c.said), std::string::npos) << what << ": " << m_err;
        // Both result texts, "Format Successfully." and "Format Unsuccessfully!", begin with this
        // word, so its absence shows that no format was reported at all.
        EXPECT_EQ(m_out.find("Format"), std::string::npos) << what << ": " << m_out;
        EXPECT_EQ(faults.CountAfterFault(platform::SystemCall::pwrite), 0u) << what;
        // After the ftruncate row the file may be there. After the open row there is nothing to
        // remove, which is no error.
        std::filesystem::remove(image);
    }
}

// A reader that answers every WRITE(10) with CHECK CONDITION, DATA PROTECT / WRITE PROTECTED, as a
// card with its lock switch set does.
BOOL WriteProtectedDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                   LPDWORD returned, LPOVERLAPPED overlapped)
{
    auto* request = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
    // The control code is tested first because the buffer has the layout of a pass-through request
    // only for that code; Cdb may not be read for another one.
    if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT && request->Cdb[0] == scsi::kOpWrite10) {
        // The sense buffer lies inside the caller's own block, SenseInfoOffset bytes from its
        // start. It is cleared over the length the caller gave, and must have room for the 18
        // bytes reported below.
        BYTE* sense = static_cast<BYTE*>(in) + request->SenseInfoOffset;
        std::fill(sense, sense + request->SenseInfoLength, BYTE{0});
        sense[0] = scsi::kSenseFixedCurrent;
        sense[2] = scsi::kKeyDataProtect;
        // In fixed-format sense data, byte 7 counts the bytes that follow it: 8 + 10 = 18, the
        // length given back in SenseInfoLength. The sense key sits in byte 2 and the additional
        // sense code in byte 12.
        sense[7] = 10;
        sense[12] = scsi::kAscWriteProtected;
        request->SenseInfoLength = 18;
        request->ScsiStatus = scsi::kStatusCheckCondition;
        request->DataTransferLength = 0;
        // TRUE because the request itself was delivered; that the command failed is told only by
        // ScsiStatus and the sense data. Returning FALSE would test a different error path.
        return TRUE;
    }
    // Everything but the write goes to the real function, so the run gets as far as its first
    // write before it fails.
    return platform::RealFileApi().DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
}

// The result text stays as it is; why the format failed is the line below it, in the UI language.
TEST_F(FormatRunner, AFailureSaysWhyOnTheLineBelowTheResult)
{
    const std::string image = PathOf("locked.img");
    const platform::ScopedTableEntry ioctl(&platform::FileApiCalls::DeviceIoControl, &WriteProtectedDeviceIoControl);
    const int english = Run({"--size", "8M", image});
    const std::string englishOut = m_out;

    const int chinese = [&] {
        const testsupport::ScopedLanguage language("zh_CN.UTF-8");
        return Run({"--yes", image});
    }();

    EXPECT_EQ(english, EXIT_FORMAT_FAILED);
    EXPECT_EQ(englishOut, "Progress: 10%\nFormat Unsuccessfully!\n"
                          "The card is write-protected. Slide its lock switch to the unlocked position and try again.\n");
    EXPECT_EQ(chinese, EXIT_FORMAT_FAILED);
    // The existing image was confirmed first (--yes); the run ends with the result and its reason.
    const std::string tail = "进度：10%\n格式化失败!\n记忆卡处于写保护状态。请将卡上的写保护开关拨到解锁位置后重试。\n";
    ASSERT_GE(m_out.size(), tail.size()) << m_out;
    EXPECT_EQ(m_out.substr(m_out.size() - tail.size()), tail);
}

// A file that holds data is a card the user may not mean: never resized, erased only after the warning.
TEST_F(FormatRunner, AnExistingFileIsNeverResizedAndErasedOnlyWhenConfirmed)
{
    const std::string file = PathOf("important.dat");
    std::string data(10 * 1024 * 1024, '\0');
    // Puts a mark at the start of each 4096-byte block, 1 in the first, 2 in the second and so on,
    // cut to one byte. A write to the front of the file or a moved block then shows in the
    // comparison; a file of zeros would hide cleared areas.
    for (std::size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>(i / 4096 + 1);
    std::ofstream(file, std::ios::binary) << data;
    auto contents = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    EXPECT_EQ(Run({"--size", "4M", file}), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_err.find("never resized"), std::string::npos) << m_err;
    // Even --yes does not allow a resize: it answers the question about erasing, not the one about
    // size. Both a smaller and a larger size are refused.
    EXPECT_EQ(Run({"--yes", "--size", "20M", file}), EXIT_FORMAT_FAILED);
    EXPECT_EQ(contents(), data);

    // No input at all counts as a refusal, just like "n". The "y" has to come last, since it
    // erases the data that the other rows compare against.
    struct Answer {
        const char* text;
        int rc;
    } const answers[] = {{"", EXIT_FORMAT_FAILED}, {"n\n", EXIT_FORMAT_FAILED}, {"y\n", EXIT_FORMAT_OK}};
    for (const Answer& a : answers) {
        FormatOptions o;
        std::string error;
        // 10M is exactly the size the file already has, so naming it asks for no resize and is
        // accepted.
        ASSERT_EQ(ParseArguments({"--size", "10M", file}, &o, &error), 1) << error;
        std::ostringstream out, err;
        std::istringstream in(a.text);
        // The answer comes from the given stream. The last argument says whether output goes to a
        // terminal; false gives plain progress lines instead of a bar.
        EXPECT_EQ(RunFormat(o, out, err, in, false), a.rc) << a.text;
        // The card's warning, word for word, before the question.
        EXPECT_NE(out.str().find("Warning: The procedure of Formatting will eliminate entire data on memory card."),
                  std::string::npos) << out.str();
        if (a.rc == EXIT_FORMAT_FAILED) {
            EXPECT_NE(out.str().find("Nothing was written."), std::string::npos) << out.str();
            EXPECT_EQ(contents(), data);
        }
    }
    EXPECT_EQ(std::filesystem::file_size(file), data.size());
    EXPECT_NE(Mdir(file).find("has no label"), std::string::npos);
}

// Before its question the command line says what the format would erase, as the system's own
// tools find it on the file.
TEST_F(FormatRunner, TheWarningNamesWhatIsOnTheFile)
{
    const std::string image = PathOf("held.img");
    const std::string prefix = "To be erased: SD card, 64.0 MiB.\nDevice: " + image + "\n";
    // The figures of the first layout belong together. The FAT partition has 32768 sectors, or 16
    // MiB, which mkfs.fat takes as 16384 blocks of 1 KiB. The second partition starts at sector
    // 36864, and 36864 * 512 = 18874368 is the ext4 offset. The remaining 131072 - 36864 = 94208
    // sectors are 47104 KiB, shown as 46.0 MiB. Changing one number means changing the others.
    struct Layout {
        const char* name;
        std::vector<std::string> make;  // %s is the image
        std::string expected;
    } const layouts[] = {
        {"fat and ext4",
         {"printf 'label: dos\\nstart=2048, size=32768, type=c\\nstart=36864, type=83\\n' | sfdisk --no-reread -q %s",
          "mkfs.fat -F 16 -n HOLIDAY --offset 2048 %s 16384",
          "mkfs.ext4 -q -F -L photos -E offset=18874368 %s 47104k"},
         prefix + "Now on the card (MBR partition table):\n"
                  "  Partition 1: 16.0 MiB, vfat, label \"HOLIDAY\"\n"
                  "  Partition 2: 46.0 MiB, ext4, label \"photos\"\n[y/N] "},
        {"whole-card exfat", {"mkfs.exfat -L CAMERA %s"},
         prefix + "Now on the card (no partition table):\n  Whole card: exfat, label \"CAMERA\"\n[y/N] "},
        {"zeros", {}, prefix + "No partitions or file systems were found on the card.\n[y/N] "},
    };
    for (const Layout& layout : layouts) {
        std::filesystem::remove(image);
        std::ofstream(image, std::ios::binary).close();
        // Growing an empty file gives 64 MiB of zeros, so nothing of the previous layout is left.
        // The "zeros" row runs no command and uses the image as it is.
        std::filesystem::resize_file(image, 64ull << 20);
        // Taken by copy, because the placeholder is replaced in place and the table is constant.
        // Each command must contain "%s" once: only the first is replaced, and with none replace
        // would throw.
        for (std::string make : layout.make) {
            make.replace(make.find("%s"), 2, image);
            std::string out;
            ASSERT_EQ(Shell(make + " >/dev/null 2>&1", &out), 0) << make << ": " << out;
        }
        std::string before;
        // Taken after the layout is made and before the run, so the later sum shows whether
        // looking at the file or declining the format changed it.
        ASSERT_EQ(Shell("sha256sum < " + image, &before), 0);

        FormatOptions o;
        std::string error;
        ASSERT_EQ(ParseArguments({image}, &o, &error), 1) << error;
        std::ostringstream out, err;
        std::istringstream in("n\n");
        EXPECT_EQ(RunFormat(o, out, err, in, false), EXIT_FORMAT_FAILED) << layout.name;
        const std::string text = out.str();
        const std::string warning = "Press 'OK' to continue or 'Cancel' to abort. \n";
        const std::size_t at = text.find(warning);
        ASSERT_NE(at, std::string::npos) << text;
        // The lines follow the unchanged warning and come before the question.
        EXPECT_EQ(text.substr(at + warning.size(), layout.expected.size()), layout.expected) << layout.name;
        std::string after;
        ASSERT_EQ(Shell("sha256sum < " + image, &after), 0);
        EXPECT_EQ(after, before) << layout.name << ": declined, nothing written";
    }
}

// A card that held another layout shows nothing of it after the format: other tools see the DOS
// partition table and, in the partition, the FAT volume, and nothing else.
TEST_F(FormatRunner, NoStaleSignaturesSurviveTheFormat)
{
    // These layouts leave their marks in different places. An ext4 superblock begins 1024 bytes
    // into the volume, while GPT also keeps a backup header in the last sector, so clearing only
    // the start of the card would not remove every trace.
    struct Old {
        const char* name;
        const char* make;  // %s is the image
    } const olds[] = {
        {"ext4", "mkfs.ext4 -q -F %s"},
        {"exfat", "mkfs.exfat %s"},
        {"ntfs", "mkntfs -q -F -f %s"},
        {"gpt", "sgdisk -q -n 1:2048:0 -t 1:0700 %s"},
    };
    const std::string image = PathOf("old.img");
    for (const Old& old : olds) {
        std::filesystem::remove(image);
        std::ofstream(image, std::ios::binary).close();
        std::filesystem::resize_file(image, 64ull << 20);
        std::string out;
        std::string make = old.make;
        make.replace(make.find("%s"), 2, image);
        ASSERT_EQ(Shell(make + " >/dev/null 2>&1", &out), 0) << old.name << ": " << out;
        ASSERT_EQ(Run({"--yes", image}), EXIT_FORMAT_OK) << old.name << ": " << m_err;

        // With -p blkid probes the image itself and does not answer from its cache, which could
        // still describe the old content.
        ASSERT_EQ(Shell("blkid -p -o export " + image, &out), 0) << old.name << ": " << out;
        EXPECT_NE(out.find("PTTYPE=dos"), std::string::npos) << old.name << ": " << out;
        // The newline in front keeps the search from matching the end of "PTTYPE=", which has to
        // be there.
        EXPECT_EQ(out.find("\nTYPE="), std::string::npos) << old.name << ": " << out;
        EXPECT_EQ(out.find("gpt"), std::string::npos) << old.name << ": " << out;
        // With -n wipefs only lists the signatures and erases nothing. The pipeline drops the
        // heading, keeps the type column and joins the distinct types with spaces, so a single DOS
        // table gives "dos " with a space at the end.
        Shell("wipefs -n " + image + " | tail -n +2 | awk '{print $3}' | sort -u | tr '\\n' ' '", &out);
        EXPECT_EQ(out, "dos ") << old.name;
        // Probes again at byte 32256, sector 63, where the partition begins: the FAT volume has to
        // be found there and not at the start of the card.
        Shell("blkid -p -o value -s TYPE -O 32256 " + image, &out);
        EXPECT_EQ(out, "vfat\n") << old.name;
    }
}

TEST_F(FormatRunner, BarOnATerminalAndTextsInTheUiLanguage)
{
    const std::string image = PathOf("card.img");
    FormatOptions o;
    std::string error;
    ASSERT_EQ(ParseArguments({"--size", "8M", image}, &o, &error), 1) << error;
    std::ostringstream out, err;
    std::istringstream in;
    // The image is new, so no question is asked and the empty input stream is never needed for an
    // answer; true asks for the bar.
    ASSERT_EQ(RunFormat(o, out, err, in, true), EXIT_FORMAT_OK) << err.str();
    // The bar is 40 characters wide, so 10% fills 4 and 90% fills 36. Each step starts with a
    // carriage return and draws over the one before; only the last ends with a newline.
    EXPECT_EQ(out.str(), "\r[####                                    ] 10%"
                         "\r[####################################    ] 90%"
                         "\r[########################################] 100%\nFormat Successfully.\n");

    const testsupport::ScopedLanguage language("zh_CN.UTF-8");
    const int rc = Run({"--yes", image});
    EXPECT_EQ(rc, EXIT_FORMAT_OK) << m_err;
    EXPECT_NE(m_out.find("\xE6\xA0\xBC\xE5\xBC\x8F\xE5\x8C\x96\xE5\xAE\x8C\xE6\xAF\x95"), std::string::npos) << m_out;
}

// Starts the built program instead of calling RunFormat, because the usage text and the exit
// status for bad arguments come from outside that function.
TEST_F(FormatRunner, ProgramExitStatuses)
{
    std::string out;
    EXPECT_EQ(Shell(std::string(MIRAVEL_FORMAT_BIN) + " --bogus x.img", &out), EXIT_BAD_ARGUMENTS);
    EXPECT_NE(out.find("unknown option --bogus"), std::string::npos) << out;
    EXPECT_NE(out.find("Usage: miravel-format"), std::string::npos) << out;
    EXPECT_EQ(Shell(std::string(MIRAVEL_FORMAT_BIN) + " --help", &out), EXIT_FORMAT_OK);
    EXPECT_EQ(Shell(std::string(MIRAVEL_FORMAT_BIN) + " --size 4M " + PathOf("c.img"), &out), EXIT_FORMAT_OK) << out;
    EXPECT_NE(out.find("Format Successfully."), std::string::npos) << out;
    // A missing image is a failed format and not a bad argument: the command line itself is well
    // formed, so no usage error is reported.
    EXPECT_EQ(Shell(std::string(MIRAVEL_FORMAT_BIN) + " " + PathOf("none.img"), &out), EXIT_FORMAT_FAILED);
}

// The warning that the image may be half written follows a write that went wrong, never a failure
// before the first write.
TEST_F(FormatRunner, PartlyWrittenOnlyAfterAWrite)
{
    const std::string image = PathOf("card.img");
    ASSERT_EQ(Run({"--size", "64M", image}), EXIT_FORMAT_OK) << m_err;
    std::string before;
    ASSERT_EQ(Shell("sha256sum < " + image, &before), 0);
    const std::string format = std::string(MIRAVEL_FORMAT_BIN) + " --yes " + image;
    const std::string notAllowed = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " + format
                                                    : "chmod a-w " + image + " && " + format;
    // A file size limit of 1 KiB: the first write reaches the image in part, then fails (the signal
    // that would end the program is ignored, so the write returns an error).
    const std::string cutShort = "bash -c 'trap \"\" XFSZ; ulimit -f 1; exec " + format + "'";
    // One who may not write the image is told so before the warning, and nothing is tried.
    const struct { const char* what; std::string command; bool written; const char* says; } cases[] = {
        {"user who may not write the image", notAllowed, false, "no permission to write"},
        {"write cut short", cutShort, true, "Format Unsuccessfully!"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Shell(c.command, &out), EXIT_FORMAT_FAILED) << c.what << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(out.find("Warning") == std::string::npos, !c.written) << c.what << ": " << out;
        EXPECT_EQ(out.find("may be partly written") != std::string::npos, c.written) << c.what << ": " << out;
        if (!c.written) {
            std::string after;
            ASSERT_EQ(Shell("sha256sum < " + image, &after), 0);
            EXPECT_EQ(after, before) << c.what;
        }
    }
}

// A service whose card table comes back with the given HRESULT (an empty table with S_OK).
class TableAnswer final : public platform::IComTransport, public platform::IComChannel,
                          public std::enable_shared_from_this<TableAnswer> {
public:
    explicit TableAnswer(HRESULT hr) : m_hr(hr) {}
    // Hands out the object itself as the channel. This works only while a shared_ptr owns it, as
    // make_shared sees to below; otherwise shared_from_this would throw.
    HRESULT Connect(const std::string&, std::shared_ptr<platform::IComChannel>* channel) override
    {
        *channel = shared_from_this();
        return S_OK;
    }
    HRESULT Call(const char*, const char* method, const std::vector<platform::BusValue>&, const char*,
                 std::vector<platform::BusValue>* out) override
    {
        // There is no return here: the ready byte is added, and the next line then ends the call
        // with S_OK, as it does for every method except the one that fetches the table.
        if (std::string(method) == cardwire::kQueryReady.name) out->emplace_back(std::uint8_t{0});
        if (std::string(method) != cardwire::kGetCardTable.name) return S_OK;
        // On failure nothing is added to the output, so the caller has only the HRESULT to go by
        // and no table it could take for an empty one.
        if (FAILED(m_hr)) return m_hr;
        out->emplace_back(platform::BusBytes(CARD_TABLE_BYTES, 0));
        return S_OK;
    }

private:
    HRESULT m_hr;
};

// --list tells "no card" only when the service said so; a table that did not come is an error.
TEST(FormatRunnerList, NoCardOnlyWhenTheServiceAnswersATable)
{
    // The expected texts are English, so the language must not depend on the environment the test
    // is run in.
    testsupport::ScopedLanguage language("C.UTF-8");
    // An empty string means that the text must be missing, not that it goes unchecked. Access
    // denied has a message of its own; the other failures show their HRESULT in hexadecimal.
    const struct {
        HRESULT hr;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {S_OK, EXIT_FORMAT_OK, "No card is inserted.", ""},
        {E_ACCESSDENIED, EXIT_FORMAT_FAILED, "", "refused this user access"},
        {RPC_E_DISCONNECTED, EXIT_FORMAT_FAILED, "", "did not give its list of cards (error 0x80010108)"},
        {E_FAIL, EXIT_FORMAT_FAILED, "", "did not give its list of cards (error 0x80004005)"},
    };
    for (const auto& c : cases) {
        auto service = std::make_shared<TableAnswer>(c.hr);
        // The transport is passed as a raw pointer, so `service` has to stay alive until the
        // previous transport is put back after the run.
        platform::IComTransport* previous = platform::SetComTransport(service.get());
        FormatOptions o;
        std::string error;
        ASSERT_EQ(ParseArguments({"--list"}, &o, &error), 1) << error;
        std::ostringstream out, err;
        EXPECT_EQ(RunFormat(o, out, err), c.status) << std::hex << c.hr;
        platform::SetComTransport(previous);
        if (*c.out) {
            EXPECT_NE(out.str().find(c.out), std::string::npos) << out.str();
        } else {
            // The failure that matters most here: an error must not be reported as an empty
            // reader.
            EXPECT_EQ(out.str().find("No card is inserted."), std::string::npos) << std::hex << c.hr << out.str();
        }
        if (*c.err) {
            EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
        } else {
            EXPECT_EQ(err.str(), "");
        }
    }
}

// Every sector gone over before the format, in the same run: nothing of the old contents is left
// anywhere, the result says what was done, and the card is formatted clean.
TEST_F(FormatRunner, EraseOverwriteAndTestLeaveNoOldByteAndACleanCard)
{
    const struct {
        const char* option;
        const char* warned;
        const char* result;
        bool sparse;  // the image gives its space back
    } cases[] = {
        {"--erase", "handed back to the card first", "the old contents read as zeros", true},
        {"--overwrite", "overwritten with zeros first", "overwritten with zeros", false},
        {"--test", "written with test data and read back first", "Every sector kept what was written", false},
    };
    const std::string image = PathOf("old.img");
    const std::string old = "OLD CARD DATA 0123456789 ";
    for (const auto& c : cases) {
        std::string bytes;
        while (bytes.size() < (32u << 20)) bytes += old;
        bytes.resize(32u << 20);
        std::ofstream(image, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
        ASSERT_EQ(Run({"--yes", "--label", "FRESH", c.option, image}), EXIT_FORMAT_OK) << c.option << ": " << m_err;
        EXPECT_NE(m_out.find(c.warned), std::string::npos) << c.option << ":\n" << m_out;
        EXPECT_LT(m_out.find(c.warned), m_out.find("Progress: 10%")) << c.option << ": warned after the start";
        EXPECT_NE(m_out.find(c.result), std::string::npos) << c.option << ":\n" << m_out;
        EXPECT_NE(m_out.find("Format Successfully."), std::string::npos) << c.option;
        std::ifstream in(image, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(after.size(), bytes.size()) << c.option;
        EXPECT_EQ(after.find("OLD CARD"), std::string::npos) << c.option << ": old contents left";
        std::string out;
        EXPECT_EQ(Shell("dd if=" + image + " of=" + image + ".part bs=512 skip=63 status=none && fsck.fat -n " +
                            image + ".part",
                        &out),
                  0)
            << c.option << ": " << out;
        std::filesystem::remove(image + ".part");
        EXPECT_NE(Mdir(image).find("Volume in drive : is FRESH"), std::string::npos) << c.option;
        struct stat st {};
        ASSERT_EQ(::stat(image.c_str(), &st), 0);
        if (c.sparse) {
            EXPECT_LT(st.st_blocks * 512, 4 << 20) << c.option << ": the space was not given back";
        }
    }
    // The test's result: both speeds and the classes the write speed meets.
    ASSERT_EQ(Run({"--yes", "--test", image}), EXIT_FORMAT_OK) << m_err;
    EXPECT_NE(m_out.find("Write speed: "), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("Read speed: "), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("speed classes Class 2"), std::string::npos) << m_out;
}

// A card in a built-in slot whose system refuses the card's own erase commands, and whose driver
// states no SCSI erase either (an image whose INQUIRY for vital product data is refused): --erase
// says so with the system's answer and writes nothing; with --overwrite the overwrite is taken
// instead and the card is formatted.
BOOL RefusingSlotQuery(HANDLE, std::uint64_t, platform::SdSlotErase* out)
{
    *out = platform::SdSlotErase();
    out->bBuiltInSlot = TRUE;
    out->dwRefusal = ERROR_INVALID_FUNCTION;
    return TRUE;
}

BOOL WithoutVitalProductData(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                             LPDWORD returned, LPOVERLAPPED overlapped)
{
    auto* request = code == IOCTL_SCSI_PASS_THROUGH_DIRECT ? static_cast<SCSI_PASS_THROUGH_DIRECT*>(in) : nullptr;
    if (request && request->Cdb[0] == scsi::kOpInquiry && (request->Cdb[1] & 1) != 0)
        return testsupport::CheckConditionReply(*request, static_cast<BYTE*>(in), scsi::kKeyIllegalRequest,
                                                scsi::kAscInvalidFieldInCdb);
    return platform::RealFileApi().DeviceIoControl(h, code, in, inSize, out, outSize, returned, overlapped);
}

TEST_F(FormatRunner, ASlotThatRefusesTheEraseIsOfferedTheOverwrite)
{
    platform::ScopedTableEntry<platform::SdSlotEraseCalls, decltype(&RefusingSlotQuery)> slot(
        &platform::SdSlotEraseCalls::QuerySdSlotErase, &RefusingSlotQuery);
    platform::ScopedTableEntry<platform::FileApiCalls, decltype(&WithoutVitalProductData)> control(
        &platform::FileApiCalls::DeviceIoControl, &WithoutVitalProductData);
    const std::string image = PathOf("slot.img");
    const std::string old(1 << 20, 'O');
    {
        std::ofstream file(image, std::ios::binary);
        for (int i = 0; i < 32; ++i) file.write(old.data(), std::streamsize(old.size()));
    }
    EXPECT_NE(Run({"--yes", "--erase", image}), EXIT_FORMAT_OK);
    EXPECT_NE(m_out.find("does not let this program erase the card"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("takes no card commands from programs (error 1)"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("cannot be erased, and --yes was given without --overwrite"), std::string::npos) << m_out;
    {
        std::ifstream in(image, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(after.size(), 32u << 20);
        EXPECT_EQ(after.find_first_not_of('O'), std::string::npos) << "written although it cannot erase";
    }

    ASSERT_EQ(Run({"--yes", "--erase", "--overwrite", "--label", "FRESH", image}), EXIT_FORMAT_OK) << m_out << m_err;
    EXPECT_NE(m_out.find("overwritten with zeros"), std::string::npos) << m_out;
    EXPECT_NE(Mdir(image).find("Volume in drive : is FRESH"), std::string::npos);
}

}  // namespace
