// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format --check on image files whose SCSI answers lie past a point the way fake cards do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "tests/support/FakeCard.h"
#include "tests/support/TestSupport.h"
#include "res/Resources.h"
#include "ui/cli/CapacityCheck.h"
#include "ui/cli/Commands.h"

namespace {

using testsupport::Shell;

using testsupport::Lie;

class CapacityCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        m_dir = std::filesystem::temp_directory_path() / ("miravel-check-" + std::to_string(rd()));
        std::filesystem::create_directories(m_dir);
        m_fake.emplace();
    }
    void TearDown() override
    {
        m_fake.reset();
        std::filesystem::remove_all(m_dir);
    }
    testsupport::FakeCardState& Card() { return m_fake->State(); }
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

    std::optional<testsupport::ScopedFakeCard> m_fake;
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
        m_fake->Set(c.lie, c.real);
        // The check alone, its offer declined.
        ASSERT_EQ(Run({"--check", "--yes", image}, "n\n"), EXIT_CARD_FAKE) << m_out << m_err;
        const std::string verdict = "Fake: reports 67108864 bytes, keeps " + std::to_string(std::uint64_t{c.real} * 512) + " bytes.";
        EXPECT_NE(m_out.find(verdict), std::string::npos) << m_out;
        EXPECT_NE(m_out.find(c.how), std::string::npos) << m_out;
        EXPECT_NE(m_out.find("Format only the part that works"), std::string::npos) << m_out;
        const std::size_t checkWritesPast = Card().writesPast.size();

        // Again, the working part formatted: the format adds no write past the first bad sector.
        Card().writesPast.clear();
        ASSERT_EQ(Run({"--check", "--usable", "--yes", "--label", "WORKS", image}), EXIT_CARD_FAKE) << m_out << m_err;
        EXPECT_NE(m_out.find(verdict), std::string::npos) << m_out;
        EXPECT_NE(m_out.find("Format Successfully."), std::string::npos) << m_out;
        EXPECT_EQ(Card().writesPast.size(), checkWritesPast);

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

// Cards of 2 TiB and more: a good 3 TiB image is checked whole and formatted in the SD layout (a GUID
// table); one that drops what it is given past 2 TiB and 1 GiB gets the verdict to the sector, and of
// its working part, which 32 bits of sectors no longer count, the format takes the first 2^32 - 1
// sectors and writes nothing past the first bad one. An image without a whole sector is refused.
TEST_F(CapacityCheck, CardsOfTwoTiBAndMoreAreCheckedWhole)
{
    constexpr std::uint64_t kBig = 3ull << 40;  // 3 TiB, in bytes
    const std::string image = Image(kBig);
    ASSERT_EQ(Run({"--check", "--layout", "sd", "--yes", image}), EXIT_FORMAT_OK) << m_out << m_err;
    EXPECT_NE(m_out.find("Good, 3298534883328 bytes."), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("Format Successfully."), std::string::npos) << m_out;
    std::string out;
    ASSERT_EQ(Shell("blkid -p -o value -s PTTYPE " + image, &out), 0) << out;
    EXPECT_EQ(out, "gpt\n");
    // Checked only, it is not held to the classic layout's limit of 1 TiB.
    Image(kBig);
    ASSERT_EQ(Run({"--check", "--no-format", "--yes", image}), EXIT_FORMAT_OK) << m_out << m_err;
    EXPECT_NE(m_out.find("Good, 3298534883328 bytes."), std::string::npos) << m_out;
    EXPECT_NE(Shell("blkid -p " + image, &out), 0) << "a check without a format left " << out;

    constexpr std::uint64_t kReal = (1ull << 32) + 2097152 + 4321;  // sectors
    Image(kBig);
    m_fake->Set(Lie::DropZeros, kReal);
    ASSERT_EQ(Run({"--check", "--usable", "--layout", "sd", "--yes", image}), EXIT_CARD_FAKE) << m_out << m_err;
    EXPECT_NE(m_out.find("Fake: reports 3298534883328 bytes, keeps " + std::to_string(kReal * 512) + " bytes."),
              std::string::npos)
        << m_out;
    EXPECT_NE(m_out.find("Format Successfully."), std::string::npos) << m_out;
    EXPECT_GT(Card().sixteen, 0);
    const std::size_t checkWritesPast = Card().writesPast.size();
    ASSERT_EQ(Shell("sfdisk --dump " + image, &out), 0) << out;
    const std::uint64_t first = std::stoull(out.substr(out.find("start=") + 6));
    const std::uint64_t sectors = std::stoull(out.substr(out.find("size=") + 5));
    EXPECT_LE(first + sectors, 0xFFFFFFFFull) << out;
    EXPECT_NE(out.find("type=7"), std::string::npos) << out;

    // Checked again and formatted: the format adds no write past the first bad sector.
    Card().writesPast.clear();
    ASSERT_EQ(Run({"--check", "--usable", "--layout", "sd", "--yes", image}), EXIT_CARD_FAKE) << m_out << m_err;
    EXPECT_EQ(Card().writesPast.size(), checkWritesPast);

    const std::string empty = Image(0);
    EXPECT_EQ(Run({"--check", "--yes", empty}), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_err.find("holds no whole sector"), std::string::npos) << m_err;
}

// The surface test finds the same fakes: the card is not formatted whole, the capacity check's
// verdict and offer are shown, the exit status is 3, and the offer taken formats the working part.
TEST_F(CapacityCheck, TheSurfaceTestGivesTheCheckVerdictAndOffer)
{
    const std::string image = Image(std::uint64_t{kSectors} * 512);
    m_fake->Set(Lie::DropZeros, 50007);
    ASSERT_EQ(Run({"--test", "--yes", image}, "n\n"), EXIT_CARD_FAKE) << m_out << m_err;
    EXPECT_NE(m_out.find("Fake: reports 67108864 bytes, keeps 25603584 bytes."), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("Write speed: "), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("it keeps less than it reports"), std::string::npos) << m_out;
    EXPECT_EQ(m_out.find("Format Successfully."), std::string::npos) << m_out;
    std::string dump;
    EXPECT_NE(Shell("sfdisk --dump " + image + " 2>&1", &dump), 0) << "a partition table was written: " << dump;

    ASSERT_EQ(Run({"--test", "--usable", "--yes", image}), EXIT_CARD_FAKE) << m_out << m_err;
    EXPECT_NE(m_out.find("Format Successfully."), std::string::npos) << m_out;
    ASSERT_EQ(Shell("sfdisk --dump " + image, &dump), 0) << dump;
    const std::uint64_t first = std::stoull(dump.substr(dump.find("start=") + 6));
    const std::uint64_t sectors = std::stoull(dump.substr(dump.find("size=") + 5));
    EXPECT_LE(first + sectors, 50007u) << dump;
}

TEST_F(CapacityCheck, AGoodCardIsFormattedAsTheOptionsSayOrLeftEmptyWhenAsked)
{
    const std::string image = Image(std::uint64_t{kSectors} * 512);
    {
        // Something on it before: a check erases, as a format does.
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        const std::string junk(4096, 'J');
        f.seekp(0);
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    // Left empty: nothing of the probe stays behind where a system would look for a layout, and
    // the user is told that nothing is on the card now.
    ASSERT_EQ(Run({"--check", "--no-format", image}, "y\n"), EXIT_FORMAT_OK) << m_out << m_err;
    EXPECT_NE(m_out.find("Good, 67108864 bytes."), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("The card is now empty"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("Checking: 100%"), std::string::npos) << m_out;
    {
        std::ifstream f(image, std::ios::binary);
        std::vector<char> bytes(std::size_t(kSectors) * 512);
        f.read(bytes.data(), std::streamsize(bytes.size()));
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 512, [](char b) { return b == 0; }));
        for (std::uint32_t lba = 0; lba < kSectors; lba += 256)
            EXPECT_NE(std::string(bytes.data() + std::size_t(lba) * 512, 8), "CAPPROBE") << lba;
    }

    // Formatted: the whole card, with the label asked for.
    ASSERT_EQ(Run({"--check", "--yes", "--label", "CHECKED", image}), EXIT_FORMAT_OK) << m_out << m_err;
    EXPECT_NE(m_out.find("Good, 67108864 bytes."), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("Format Successfully."), std::string::npos) << m_out;
    std::string dump;
    ASSERT_EQ(Shell("sfdisk --dump " + image, &dump), 0) << dump;
    const std::uint64_t first = std::stoull(dump.substr(dump.find("start=") + 6));
    const std::uint64_t sectors = std::stoull(dump.substr(dump.find("size=") + 5));
    // The partition ends on a whole cylinder (255 heads of 63 sectors) of the card, not before.
    EXPECT_GT(first + sectors, kSectors - 16065u) << dump;
    std::string label;
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + image + "@@" + std::to_string(first * 512) + " ::", &label), 0)
        << label;
    EXPECT_NE(label.find("CHECKED"), std::string::npos) << label;

    // Declined: nothing is written.
    m_fake->Set(Lie::None);
    EXPECT_EQ(Run({"--check", image}, "n\n"), EXIT_FORMAT_FAILED);
    EXPECT_NE(m_out.find("Nothing was written."), std::string::npos) << m_out;
    EXPECT_EQ(Card().writes, 0);
}

TEST_F(CapacityCheck, ACardPulledDuringTheCheckEndsWithoutVerdict)
{
    const std::string image = Image(std::uint64_t{kSectors} * 512);
    ASSERT_EQ(Run({"--check", "--no-format", "--yes", image}), EXIT_FORMAT_OK) << m_out << m_err;
    const int total = Card().commands;
    ASSERT_GT(total, 100);
    // Every 37th command, the first and the last: the card goes there and never comes back.
    for (int k = 1; k <= total; k = k == total ? total + 1 : std::min(total, k + 37)) {
        SCOPED_TRACE(k);
        m_fake->Set(Lie::GoneFrom, 0, k);
        EXPECT_EQ(Run({"--check", "--usable", "--no-format", "--yes", image}), EXIT_FORMAT_FAILED) << m_out;
        EXPECT_NE(m_out.find("The capacity check did not finish."), std::string::npos) << m_out;
        EXPECT_EQ(m_out.find("Good,"), std::string::npos) << m_out;
        EXPECT_EQ(m_out.find("Fake:"), std::string::npos) << m_out;
        EXPECT_EQ(Card().commandsAfterGone, 0);
    }
}

TEST_F(CapacityCheck, TheVerdictInChinese)
{
    const char* lang = std::getenv("LANG");
    const std::string saved = lang ? lang : "";
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
    setenv("LANG", "zh_CN.UTF-8", 1);
    const std::string image = Image(std::uint64_t{kSectors} * 512);
    m_fake->Set(Lie::Wrap, 65536);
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
