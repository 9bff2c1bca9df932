// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatJob as a sector device: 128-sector commands, the sector count, and the ANSI label text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "job/FormatJob.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiPassThrough.h"
#include "tests/support/TestSupport.h"

namespace {

struct Command {
    BYTE opcode;
    DWORD lba;
    DWORD blocks;
    DWORD bytes;
    std::ptrdiff_t bufferOffset;  // from the start of the caller's buffer
    friend bool operator==(const Command&, const Command&) = default;
};

// A pass-through driver that records each command and fails the one numbered failAt (1-based).
struct FakeDriver {
    std::vector<Command> commands;
    int failAt = 0;
    const BYTE* base = nullptr;
    BYTE capacityReply[8] = {};
};
FakeDriver g_driver;

BOOL FakeDeviceIoControl(HANDLE, DWORD code, LPVOID in, DWORD, LPVOID, DWORD, LPDWORD returned, LPOVERLAPPED)
{
    if (code != IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    auto* request = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
    const BYTE* cdb = request->Cdb;
    Command c{cdb[0],
              (DWORD(cdb[2]) << 24) | (DWORD(cdb[3]) << 16) | (DWORD(cdb[4]) << 8) | cdb[5],
              (DWORD(cdb[7]) << 8) | cdb[8],
              request->DataTransferLength,
              g_driver.base ? static_cast<const BYTE*>(request->DataBuffer) - g_driver.base : 0};
    g_driver.commands.push_back(c);
    if (static_cast<int>(g_driver.commands.size()) == g_driver.failAt) {
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    if (c.opcode == 0x25) std::memcpy(request->DataBuffer, g_driver.capacityReply, 8);
    request->SenseInfoLength = 0;
    if (returned) *returned = 0;
    return TRUE;
}

class FormatJobDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_driver = FakeDriver{};
        platform::FileApi().DeviceIoControl = &FakeDeviceIoControl;
    }
    void TearDown() override { platform::FileApi().DeviceIoControl = platform::RealFileApi().DeviceIoControl; }
    CFormatJob m_job;
};

TEST_F(FormatJobDevice, TransfersGoOutInCommandsOfAtMost128Sectors)
{
    struct Case {
        bool write;
        std::uint32_t lba;
        std::int32_t count;
        int failAt;
        std::int32_t expected;
        std::vector<Command> commands;
    };
    const Case cases[] = {
        {false, 0, 300, 0, 300,
         {{0x28, 0, 128, 65536, 0}, {0x28, 128, 128, 65536, 65536}, {0x28, 256, 44, 22528, 131072}}},
        {false, 0, 300, 2, 128, {{0x28, 0, 128, 65536, 0}, {0x28, 128, 128, 65536, 65536}}},
        {false, 7, 128, 0, 128, {{0x28, 7, 128, 65536, 0}}},
        {true, 1000, 129, 0, 129, {{0x2A, 1000, 128, 65536, 0}, {0x2A, 1128, 1, 512, 65536}}},
        {true, 1000, 129, 2, 128, {{0x2A, 1000, 128, 65536, 0}, {0x2A, 1128, 1, 512, 65536}}},
        {true, 5, 1, 1, 0, {{0x2A, 5, 1, 512, 0}}},
        {true, 5, 0, 0, 0, {}},  // nothing to send
    };
    for (const Case& c : cases) {
        std::vector<BYTE> buffer(static_cast<std::size_t>(std::max(c.count, 1)) * 512);
        g_driver = FakeDriver{};
        g_driver.failAt = c.failAt;
        g_driver.base = buffer.data();
        const std::int32_t done = c.write ? m_job.WriteSectors(c.lba, c.count, buffer.data())
                                          : m_job.ReadSectors(c.lba, c.count, buffer.data());
        EXPECT_EQ(done, c.expected) << c.count << " sectors, failing command " << c.failAt;
        EXPECT_EQ(g_driver.commands, c.commands) << c.count << " sectors, failing command " << c.failAt;
    }
}

TEST_F(FormatJobDevice, SectorCountIsLastLbaPlusOneAndZeroOnFailure)
{
    struct Case {
        BYTE reply[8];
        int failAt;
        std::int32_t expected;
    };
    const Case cases[] = {
        {{0x00, 0x3C, 0xFF, 0xFF, 0, 0, 2, 0}, 0, 3997696},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}, 0, 0},  // last LBA 0xFFFFFFFF wraps to 0
        {{0x00, 0x3C, 0xFF, 0xFF, 0, 0, 2, 0}, 1, 0},  // READ CAPACITY(10) failed
        // Blocks of another length: every 512-byte offset would be wrong, so no sectors at all.
        {{0x00, 0x07, 0x9F, 0xFF, 0, 0, 0x10, 0}, 0, 0},
        {{0x00, 0x0F, 0x3F, 0xFF, 0, 0, 0x08, 0}, 0, 0},
        {{0x00, 0x3C, 0xFF, 0xFF, 0, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        g_driver = FakeDriver{};
        std::memcpy(g_driver.capacityReply, c.reply, 8);
        g_driver.failAt = c.failAt;
        EXPECT_EQ(m_job.GetSectorCount(), c.expected);
        ASSERT_EQ(g_driver.commands.size(), 1u);
        EXPECT_EQ(g_driver.commands[0].opcode, 0x25);
    }
}

TEST(WideToAnsi, FillsTheBufferWithZeroesAndAtMostSizeBytes)
{
    struct Case {
        const char* lang;
        const char16_t* text;
        std::string expected;  // the 11 bytes of the label, then the guard byte
    };
    const Case cases[] = {
        {"en_US.UTF-8", u"Data", std::string("Data\0\0\0\0\0\0\0#", 12)},
        {"en_US.UTF-8", u"ABCDEFGHIJK", std::string("ABCDEFGHIJK#", 12)},    // no room for the zero
        {"en_US.UTF-8", u"ABCDEFGHIJKLMN", std::string("ABCDEFGHIJK#", 12)},  // cut to 11 bytes
        {"en_US.UTF-8", u"Caf\u00e9", std::string("Caf\xE9\0\0\0\0\0\0\0#", 12)},
        {"zh_CN.UTF-8", u"\u5361\u7247", std::string("\xBF\xA8\xC6\xAC\0\0\0\0\0\0\0#", 12)},  // GBK
        // Six double-byte characters need 12 bytes: five fit, the sixth is not split.
        {"zh_CN.UTF-8", u"\u5361\u5361\u5361\u5361\u5361\u5361",
         std::string("\xBF\xA8\xBF\xA8\xBF\xA8\xBF\xA8\xBF\xA8\0#", 12)},
    };
    for (const Case& c : cases) {
        testsupport::ScopedLanguage language(c.lang);
        char buffer[12];
        std::memset(buffer, 'x', 11);
        buffer[11] = '#';
        WideToAnsi(c.text, buffer, 11);
        EXPECT_EQ(std::string(buffer, 12), c.expected);
    }
    WideToAnsi(u"ignored", nullptr, 11);  // a null buffer is left alone
}

}  // namespace
