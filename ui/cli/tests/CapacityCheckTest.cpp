// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format --check on image files whose SCSI answers lie past a point the way fake cards do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "tests/support/TestSupport.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiPassThrough.h"
#include "res/Resources.h"
#include "ui/cli/CapacityCheck.h"
#include "ui/cli/FormatRunner.h"

namespace {

using testsupport::Shell;

enum class Lie { None, Wrap, DropZeros, Fail, GoneFrom };

// The card behind every pass-through request of the process while a test runs: READ(10) and
// WRITE(10) below `real` reach the image; past it they wrap, vanish or fail. Every other request,
// and everything below `real`, goes to the real translator.
struct FakeCard {
    Lie lie = Lie::None;
    std::uint32_t real = 0;
    int goneFrom = 0;  // GoneFrom: the k-th command (1-based) and all after it find no device
    int commands = 0;
    int writes = 0;
    int commandsAfterGone = 0;
    std::vector<std::uint32_t> writesPast;  // first sectors of WRITE(10)s that reached past real
};
FakeCard g_card;

std::uint32_t Be32(const UCHAR* p) { return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]; }

void StoreBe32(UCHAR* p, std::uint32_t v)
{
    p[0] = UCHAR(v >> 24);
    p[1] = UCHAR(v >> 16);
    p[2] = UCHAR(v >> 8);
    p[3] = UCHAR(v);
}

// One block at lba, past the fake's end, as the card's lie says.
BOOL AnswerPastTheEnd(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPDWORD returned, LPOVERLAPPED overlapped,
                      std::uint32_t lba)
{
    const auto real = platform::RealFileApi().DeviceIoControl;
    auto* sptd = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
    const UCHAR op = sptd->Cdb[0];
    switch (g_card.lie) {
    case Lie::Wrap: {
        UCHAR saved[4];
        std::memcpy(saved, sptd->Cdb + 2, 4);
        StoreBe32(sptd->Cdb + 2, lba % g_card.real);
        const BOOL ok = real(h, code, in, inSize, in, inSize, returned, overlapped);
        std::memcpy(sptd->Cdb + 2, saved, 4);
        return ok;
    }
    case Lie::DropZeros:
        if (op == 0x28) std::memset(sptd->DataBuffer, 0, sptd->DataTransferLength);
        sptd->ScsiStatus = 0;
        sptd->SenseInfoLength = 0;
        return TRUE;
    default: {
        // CHECK CONDITION, MEDIUM ERROR, unrecovered read error: fixed-format sense as a reader sends it.
        UCHAR* sense = static_cast<UCHAR*>(in) + sptd->SenseInfoOffset;
        std::memset(sense, 0, 18);
        sense[0] = 0x70;
        sense[2] = 0x03;
        sense[7] = 10;
        sense[12] = 0x11;
        sptd->ScsiStatus = 2;
        sptd->SenseInfoLength = 18;
        sptd->DataTransferLength = 0;
        return TRUE;
    }
    }
}

BOOL LyingIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                    LPOVERLAPPED overlapped)
{
    const auto real = platform::RealFileApi().DeviceIoControl;
    if (code != IOCTL_SCSI_PASS_THROUGH_DIRECT || in == nullptr)
        return real(h, code, in, inSize, out, outSize, returned, overlapped);
    auto* sptd = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
    ++g_card.commands;
    if (g_card.lie == Lie::GoneFrom && g_card.commands >= g_card.goneFrom) {
        if (g_card.commands > g_card.goneFrom) ++g_card.commandsAfterGone;
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    const UCHAR op = sptd->Cdb[0];
    if (op != 0x28 && op != 0x2A) return real(h, code, in, inSize, out, outSize, returned, overlapped);
    if (op == 0x2A) ++g_card.writes;
    const std::uint32_t lba = Be32(sptd->Cdb + 2);
    const std::uint32_t blocks = std::uint32_t(sptd->Cdb[7]) << 8 | sptd->Cdb[8];
    if (g_card.lie == Lie::None || g_card.lie == Lie::GoneFrom || std::uint64_t{lba} + blocks <= g_card.real)
        return real(h, code, in, inSize, out, outSize, returned, overlapped);
    if (op == 0x2A) g_card.writesPast.push_back(lba);
    EXPECT_EQ(in, out);
    // A run across the fake's end: block by block, each as the card treats it; the first block that
    // fails fails the command.
    std::vector<UCHAR> one(inSize);
    auto* part = reinterpret_cast<SCSI_PASS_THROUGH_DIRECT*>(one.data());
    for (std::uint32_t i = 0; i < blocks; ++i) {
        std::memcpy(one.data(), in, inSize);
        const std::uint32_t at = lba + i;
        StoreBe32(part->Cdb + 2, at);
        part->Cdb[7] = 0;
        part->Cdb[8] = 1;
        part->DataBuffer = static_cast<UCHAR*>(sptd->DataBuffer) + std::size_t{i} * 512;
        part->DataTransferLength = 512;
        const BOOL ok = at < g_card.real ? real(h, code, one.data(), inSize, one.data(), inSize, returned, overlapped)
                                         : AnswerPastTheEnd(h, code, one.data(), inSize, returned, overlapped, at);
        if (!ok || part->ScsiStatus != 0) {
            // The whole command's request, with that block's outcome and sense data.
            std::memcpy(part->Cdb, sptd->Cdb, sizeof part->Cdb);
            part->DataBuffer = sptd->DataBuffer;
            part->DataTransferLength = 0;
            std::memcpy(in, one.data(), inSize);
            return ok;
        }
    }
    sptd->ScsiStatus = 0;
    sptd->SenseInfoLength = 0;
    if (returned != nullptr) *returned = sizeof *sptd;
    return TRUE;
}

class CapacityCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        m_dir = std::filesystem::temp_directory_path() / ("miravel-check-" + std::to_string(rd()));
        std::filesystem::create_directories(m_dir);
        g_card = FakeCard();
        platform::FileApi().DeviceIoControl = LyingIoControl;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string Image(std::uint64_t bytes)
    {
        const std::string path = (m_dir / "card.img").string();
        std::filesystem::remove(path);
        std::ofstream(path, std::ios::binary).put('\0');
        std::filesystem::resize_file(path, bytes);
        return path;
    }
    int Run(const std::vector<std::string>& args, const std::string& answers = "")
    {
        FormatOptions o;
        std::string error;
        EXPECT_EQ(ParseArguments(args, &o, &error), 1) << error;
        std::ostringstream out, err;
        std::istringstream in(answers);
        const int rc = RunFormat(o, out, err, in, false);
        m_out = out.str();
        m_err = err.str();
        return rc;
    }

    platform::ScopedTable<platform::FileApiCalls> m_fileApi;  // SetUp puts the lying card in
    std::filesystem::path m_dir;
    std::string m_out;
    std::string m_err;
};

constexpr std::uint32_t kSectors = 131072;  // a 64 MiB card

TEST_F(CapacityCheck, EachKindIsFoundAndOnlyTheWorkingPartIsFormatted)
{
    struct Case {
        const char* name;
        Lie lie;
        std::uint32_t real;
        const char* how;
    };
    const Case cases[] = {
        {"wraps at 32 MiB", Lie::Wrap, 65536, "wrap around"},
        {"drops writes past 24.4 MiB", Lie::DropZeros, 50007, "loses what is written"},
        {"fails past 48.8 MiB", Lie::Fail, 100003, "fails reads and writes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = Image(std::uint64_t{kSectors} * 512);
        g_card = FakeCard();
        g_card.lie = c.lie;
        g_card.real = c.real;
        // The check alone, its offer declined.
        ASSERT_EQ(Run({"--check", "--yes", image}, "n\n"), EXIT_CARD_FAKE) << m_out << m_err;
        const std::string verdict = "Fake: reports 67108864 bytes, keeps " + std::to_string(std::uint64_t{c.real} * 512) + " bytes.";
        EXPECT_NE(m_out.find(verdict), std::string::npos) << m_out;
        EXPECT_NE(m_out.find(c.how), std::string::npos) << m_out;
        EXPECT_NE(m_out.find("Format only the part that works"), std::string::npos) << m_out;
        const std::size_t checkWritesPast = g_card.writesPast.size();

        // Again, the working part formatted: the format adds no write past the first bad sector.
        g_card.writesPast.clear();
        ASSERT_EQ(Run({"--check", "--usable", "--yes", "--label", "WORKS", image}), EXIT_CARD_FAKE) << m_out << m_err;
        EXPECT_NE(m_out.find(verdict), std::string::npos) << m_out;
        EXPECT_NE(m_out.find("Format Successfully."), std::string::npos) << m_out;
        EXPECT_EQ(g_card.writesPast.size(), checkWritesPast);

        std::string dump;
        ASSERT_EQ(Shell("sfdisk --dump " + image, &dump), 0) << dump;
        const std::size_t start = dump.find("start=");
        const std::size_t size = dump.find("size=");
        ASSERT_NE(size, std::string::npos) << dump;
        const std::uint64_t first = std::stoull(dump.substr(start + 6));
        const std::uint64_t sectors = std::stoull(dump.substr(size + 5));
        EXPECT_LE(first + sectors, c.real) << dump;
        std::string fsck;
        const std::string part = (m_dir / "part.img").string();
        ASSERT_EQ(Shell("dd if=" + image + " of=" + part + " bs=512 skip=" + std::to_string(first) +
                            " count=" + std::to_string(sectors) + " status=none && fsck.fat -n " + part, &fsck), 0)
            << fsck;
        std::string label;
        ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + part + " ::", &label), 0) << label;
        EXPECT_NE(label.find("WORKS"), std::string::npos) << label;
    }
}

TEST_F(CapacityCheck, AGoodCardIsGoodAndLeftErased)
{
    const std::string image = Image(std::uint64_t{kSectors} * 512);
    {
        // Something on it before: a check erases, as a format does.
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        const std::string junk(4096, 'J');
        f.seekp(0);
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    ASSERT_EQ(Run({"--check", image}, "y\n"), EXIT_FORMAT_OK) << m_out << m_err;
    EXPECT_NE(m_out.find("Good, 67108864 bytes."), std::string::npos) << m_out;
    EXPECT_EQ(m_out.find("Fake"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("Checking: 100%"), std::string::npos) << m_out;
    std::ifstream f(image, std::ios::binary);
    std::vector<char> bytes(std::size_t(kSectors) * 512);
    f.read(bytes.data(), std::streamsize(bytes.size()));
    // Nothing of the probe stays behind where a system would look for a layout.
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 512, [](char b) { return b == 0; }));
    for (std::uint32_t lba = 0; lba < kSectors; lba += 256)
        EXPECT_NE(std::string(bytes.data() + std::size_t(lba) * 512, 8), "CAPPROBE") << lba;

    // Declined: nothing is written.
    g_card = FakeCard();
    EXPECT_EQ(Run({"--check", image}, "n\n"), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_out.find("Nothing was written."), std::string::npos) << m_out;
    EXPECT_EQ(g_card.writes, 0);
}

TEST_F(CapacityCheck, ACardPulledDuringTheCheckEndsWithoutVerdict)
{
    const std::string image = Image(std::uint64_t{kSectors} * 512);
    ASSERT_EQ(Run({"--check", "--yes", image}), EXIT_FORMAT_OK) << m_out << m_err;
    const int total = g_card.commands;
    ASSERT_GT(total, 100);
    // Every 37th command, the first and the last: the card goes there and never comes back.
    for (int k = 1; k <= total; k = k == total ? total + 1 : std::min(total, k + 37)) {
        SCOPED_TRACE(k);
        g_card = FakeCard();
        g_card.lie = Lie::GoneFrom;
        g_card.goneFrom = k;
        EXPECT_EQ(Run({"--check", "--usable", "--yes", image}), EXIT_FORMAT_FAILED) << m_out;
        EXPECT_NE(m_out.find("The capacity check did not finish."), std::string::npos) << m_out;
        EXPECT_EQ(m_out.find("Good,"), std::string::npos) << m_out;
        EXPECT_EQ(m_out.find("Fake:"), std::string::npos) << m_out;
        EXPECT_EQ(g_card.commandsAfterGone, 0);
    }
}

TEST_F(CapacityCheck, TheVerdictInChinese)
{
    const char* lang = std::getenv("LANG");
    const std::string saved = lang ? lang : "";
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
    setenv("LANG", "zh_CN.UTF-8", 1);
    const std::string image = Image(std::uint64_t{kSectors} * 512);
    g_card.lie = Lie::Wrap;
    g_card.real = 65536;
    const int rc = Run({"--check", "--yes", image}, "n\n");
    if (lang) setenv("LANG", saved.c_str(), 1);
    else unsetenv("LANG");
    EXPECT_EQ(rc, EXIT_CARD_FAKE) << m_err;
    EXPECT_NE(m_out.find("容量虚假：标称 67108864 字节，实际只能保存 33554432 字节。"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("地址回绕"), std::string::npos) << m_out;
}

TEST(CapacityCheckText, TimeLeft)
{
    testsupport::ScopedLanguage language("en_US.UTF-8");
    res::InstallResources();
    EXPECT_EQ(TimeLeftText(0.2), "About 1 s left");
    EXPECT_EQ(TimeLeftText(59), "About 59 s left");
    EXPECT_EQ(TimeLeftText(125), "About 2 min 5 s left");
}

}  // namespace
