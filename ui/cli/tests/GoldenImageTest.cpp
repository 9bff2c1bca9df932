// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format's output byte for byte: with SOURCE_DATE_EPOCH set, the same options write the same
// image, and the bytes it writes are compared with dumps kept in golden/.
//
// scripts/update-golden.sh writes the dumps again from the program as it is and shows what changed;
// the field-level tests (engine/tests) say what each byte means.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Every 16-byte row of the image that holds anything but zeros, as "offset: bytes" in hex. A sparse
// image reads as zeros where nothing was written, so this is what the format wrote (its zero
// sectors aside), in a form a reader can diff.
std::string DumpWritten(const fs::path& image)
{
    std::ifstream in(image, std::ios::binary);
    std::ostringstream dump;
    std::vector<char> chunk(1 << 20);
    std::uint64_t offset = 0;
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t row = 0; row < got; row += 16) {
            bool zero = true;
            for (std::size_t i = row; i < row + 16 && i < got; ++i) zero = zero && chunk[i] == 0;
            if (zero) continue;
            char line[80];
            int at = std::snprintf(line, sizeof line, "%08llx:", static_cast<unsigned long long>(offset + row));
            for (std::size_t i = row; i < row + 16 && i < got; ++i)
                at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), " %02x",
                                    static_cast<unsigned char>(chunk[i]));
            dump << line << '\n';
        }
        offset += got;
    }
    return dump.str();
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class GoldenImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/miravel-golden-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        // Stand-ins for the FreeDOS files: fixed bytes of sizes that need one, two and three clusters.
        fs::create_directories(m_dir / "FreeDOS");
        const struct {
            const char* name;
            std::size_t size;
        } files[] = {{"KERNEL.SYS", 1500}, {"SYS.COM", 700}, {"COMMAND.COM", 2100}};
        for (const auto& f : files) {
            std::string bytes(f.size, '\0');
            for (std::size_t i = 0; i < f.size; ++i) bytes[i] = static_cast<char>((i * 7 + f.size) % 251 + 1);
            std::ofstream(m_dir / "FreeDOS" / f.name, std::ios::binary) << bytes;
        }
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

TEST_F(GoldenImage, SameOptionsWriteTheKeptBytes)
{
    struct Case {
        const char* name;         // golden/<name>.hex
        const char* environment;  // before the program
        std::string options;      // before the image
    };
    const std::string freeDos = (m_dir / "FreeDOS").string();
    const Case cases[] = {
        {"fat16-data", "LC_ALL=en_US.UTF-8", "--size 64M --label DATA"},
        // Above 512 MiB a data card gets FAT32.
        {"fat32-data", "LC_ALL=en_US.UTF-8", "--sectors 1050000 --label PHOTOS"},
        {"start-disk", "LC_ALL=en_US.UTF-8", "--size 16M --label BOOT --start-disk " + freeDos},
        // Code page 936 under a Chinese user-interface language.
        {"chinese-label", "LC_ALL=zh_CN.UTF-8", "--size 16M --label 照片"},
        // The SD layout, one card per file system: FAT12 and FAT16 by the table, FAT32 and exFAT chosen
        // on a 64 MiB card (the table gives them to cards too big to dump here); exFAT keeps the
        // label as typed whatever the code page.
        {"sd-fat12", "LC_ALL=en_US.UTF-8", "--layout sd --size 8M --label SD8"},
        {"sd-fat16", "LC_ALL=en_US.UTF-8", "--layout sd --size 256M --label SD256"},
        {"sd-fat32", "LC_ALL=en_US.UTF-8", "--fs fat32 --size 64M --label SDFAT32"},
        {"sd-exfat", "LC_ALL=en_US.UTF-8", "--fs exfat --size 64M --label 照片2027"},
    };
    const bool update = std::getenv("MIRAVEL_UPDATE_GOLDEN") != nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = m_dir / (std::string(c.name) + ".img");
        std::string output;
        ASSERT_EQ(testsupport::Shell(std::string("env ") + c.environment + " SOURCE_DATE_EPOCH=1700000000 " +
                                       MIRAVEL_FORMAT_BIN + " --yes " + c.options + " " + image.string(),
                                   &output),
                  0)
            << output;
        const std::string dump = DumpWritten(image);
        const fs::path golden = fs::path(MIRAVEL_GOLDEN_DIR) / (std::string(c.name) + ".hex");
        if (update) {
            std::ofstream(golden) << dump;
            continue;
        }
        ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; scripts/update-golden.sh writes it";
        // Compared line by line so that a failure names the first row that differs.
        std::istringstream got(dump);
        std::istringstream want(ReadText(golden));
        std::string gotLine;
        std::string wantLine;
        int line = 0;
        while (true) {
            const bool more = static_cast<bool>(std::getline(got, gotLine));
            const bool wanted = static_cast<bool>(std::getline(want, wantLine));
            ++line;
            if (!more && !wanted) break;
            if (!more || !wanted || gotLine != wantLine) {
                ADD_FAILURE() << "row " << line << ": got '" << (more ? gotLine : "<end>") << "', kept '"
                              << (wanted ? wantLine : "<end>") << "'";
                break;
            }
        }
    }
}

// The variable is a plain count of seconds; anything else leaves the clock and identifiers alone,
// and a second run with another value changes the time fields and the identifiers.
TEST_F(GoldenImage, OnlyAValidEpochFixesTheBytes)
{
    auto format = [&](const std::string& epoch, const char* name) {
        const fs::path image = m_dir / name;
        std::string output;
        EXPECT_EQ(testsupport::Shell("env SOURCE_DATE_EPOCH='" + epoch + "' " + std::string(MIRAVEL_FORMAT_BIN) +
                                       " --yes --size 16M --label X " + image.string(),
                                   &output),
                  0)
            << output;
        return DumpWritten(image);
    };
    EXPECT_EQ(format("1700000000", "a.img"), format("1700000000", "b.img"));
    EXPECT_NE(format("1700000000", "c.img"), format("1800000000", "d.img"));
    // Not a number: the real clock and entropy, which differ between two cards.
    EXPECT_NE(format("soon", "e.img"), format("soon", "f.img"));
}

}  // namespace
