// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatJob as a sector device: 128-sector commands, the sector count, and the ANSI label text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "job/FailureReason.h"
#include "job/AnsiText.h"
#include "job/FormatJob.h"
#include "res/resource.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiPassThrough.h"
#include "tests/support/TestSupport.h"
#include "platform/ScsiCodes.h"

namespace {

using namespace scsi;

struct Command {
    BYTE opcode;
    std::uint64_t lba;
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
    // A card past 2 TiB: READ CAPACITY(16) answers this reply, and the 16-byte transfers are served.
    // Without it they end in CHECK CONDITION, as on an older reader.
    std::optional<std::array<BYTE, 32>> capacity16;
    std::vector<BYTE> byte1;  // of each command: flags, or a service action
    // When set, the failing command ends in CHECK CONDITION with this sense data instead of a
    // system error; only what fits the caller's sense area arrives.
    std::optional<std::vector<BYTE>> sense;
};
// Global because the replaced function is a plain function pointer and has no parameter to carry
// the test's state.
FakeDriver g_driver;

BOOL FakeDeviceIoControl(HANDLE, DWORD code, LPVOID in, DWORD, LPVOID, DWORD, LPDWORD returned, LPOVERLAPPED)
{
    if (code != IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    auto* request = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
    const BYTE* cdb = request->Cdb;
    const auto be = [cdb](int from, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | cdb[from + i];
        return v;
    };
    const bool sixteen = cdb[0] == kOpRead16 || cdb[0] == kOpWrite16 || cdb[0] == kOpServiceActionIn16;
    Command c{cdb[0], sixteen ? be(2, 8) : be(2, 4), static_cast<DWORD>(sixteen ? be(10, 4) : be(7, 2)),
              request->DataTransferLength,
              g_driver.base ? static_cast<const BYTE*>(request->DataBuffer) - g_driver.base : 0};
    g_driver.commands.push_back(c);
    g_driver.byte1.push_back(cdb[1]);
    if (sixteen && !g_driver.capacity16) {
        static const BYTE kInvalidOpcode[18] = {kSenseFixedCurrent, 0, kKeyIllegalRequest, 0, 0, 0, 0, 10,
                                                0, 0, 0, 0, kAscInvalidOperationCode};
        std::memcpy(static_cast<BYTE*>(in) + request->SenseInfoOffset, kInvalidOpcode, sizeof kInvalidOpcode);
        request->SenseInfoLength = sizeof kInvalidOpcode;
        request->ScsiStatus = kStatusCheckCondition;
        request->DataTransferLength = 0;
        return TRUE;
    }
    if (static_cast<int>(g_driver.commands.size()) == g_driver.failAt && g_driver.sense) {
        const std::size_t length = std::min<std::size_t>(g_driver.sense->size(), request->SenseInfoLength);
        if (length != 0) std::memcpy(static_cast<BYTE*>(in) + request->SenseInfoOffset, g_driver.sense->data(), length);
        request->SenseInfoLength = static_cast<UCHAR>(length);
        request->ScsiStatus = kStatusCheckCondition;
        request->DataTransferLength = 0;
        return TRUE;
    }
    if (static_cast<int>(g_driver.commands.size()) == g_driver.failAt) {
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    if (c.opcode == kOpReadCapacity10) std::memcpy(request->DataBuffer, g_driver.capacityReply, 8);
    if (c.opcode == kOpServiceActionIn16)
        std::memcpy(request->DataBuffer, g_driver.capacity16->data(), std::min<DWORD>(request->DataTransferLength, 32));
    request->SenseInfoLength = 0;
    if (returned) *returned = 0;
    return TRUE;
}

class FormatJobDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_driver = FakeDriver{};
    }
    platform::ScopedTableEntry<platform::FileApiCalls, decltype(platform::FileApiCalls::DeviceIoControl)> m_ioctl{
        &platform::FileApiCalls::DeviceIoControl, &FakeDeviceIoControl};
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
    // 300 sectors go out as 128 + 128 + 44; the last command carries 44 * 512 = 22528 bytes from
    // offset 256 * 512 = 131072. When the second command fails, the result is the 128 sectors done
    // before it, and the third is not sent.
    const Case cases[] = {
        {false, 0, 300, 0, 300,
         {{kOpRead10, 0, 128, 65536, 0}, {kOpRead10, 128, 128, 65536, 65536}, {kOpRead10, 256, 44, 22528, 131072}}},
        {false, 0, 300, 2, 128, {{kOpRead10, 0, 128, 65536, 0}, {kOpRead10, 128, 128, 65536, 65536}}},
        {false, 7, 128, 0, 128, {{kOpRead10, 7, 128, 65536, 0}}},
        {true, 1000, 129, 0, 129, {{kOpWrite10, 1000, 128, 65536, 0}, {kOpWrite10, 1128, 1, 512, 65536}}},
        {true, 1000, 129, 2, 128, {{kOpWrite10, 1000, 128, 65536, 0}, {kOpWrite10, 1128, 1, 512, 65536}}},
        {true, 5, 1, 1, 0, {{kOpWrite10, 5, 1, 512, 0}}},
        {true, 5, 0, 0, 0, {}},  // nothing to send
    };
    for (const Case& c : cases) {
        // At least one sector, so that the row with a count of 0 still passes a real buffer.
        std::vector<BYTE> buffer(static_cast<std::size_t>(std::max(c.count, 1)) * 512);
        g_driver = FakeDriver{};
        g_driver.failAt = c.failAt;
        // Set after the reset above, which would clear it.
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
    // In the first row the last LBA is 0x003CFFFF = 3997695, which gives 3997696 sectors; byte 6
    // holds 2, so the block length is 0x200 = 512. The rows with other lengths have 0x1000 = 4096,
    // 0x800 = 2048 and 0.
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
        // Exactly one command, also after a failure or a wrapped count: there is no retry. ASSERT,
        // since the next line indexes the list.
        ASSERT_EQ(g_driver.commands.size(), 1u);
        EXPECT_EQ(g_driver.commands[0].opcode, kOpReadCapacity10);
    }
}

// A card past 2 TiB: READ CAPACITY(10) says 0xFFFFFFFF and READ CAPACITY(16) the card's size; the
// transfers use READ(10) and WRITE(10) as far as they reach and READ(16) and WRITE(16) past them.
TEST_F(FormatJobDevice, CardsPastTwoTiBAreAskedAndAddressedWithSixteenByteCommands)
{
    const std::array<BYTE, 32> fourTiB = {0, 0, 0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0};  // 2^33 - 1, 512
    const std::array<BYTE, 32> bigBlocks = {0, 0, 0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0};
    struct Size {
        const char* what;
        std::array<BYTE, 8> reply10;
        std::optional<std::array<BYTE, 32>> reply16;
        std::uint64_t sectors;
        std::vector<BYTE> opcodes;
    };
    const Size cases[] = {
        {"4 TiB", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}, fourTiB, 1ull << 33, {kOpReadCapacity10, kOpServiceActionIn16}},
        {"READ CAPACITY(16) refused", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}, std::nullopt, 0,
         {kOpReadCapacity10, kOpServiceActionIn16}},
        {"4096-byte blocks", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}, bigBlocks, 0, {kOpReadCapacity10, kOpServiceActionIn16}},
        {"2 TiB - 1024 bytes: no 16-byte command", {0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 2, 0}, fourTiB, 0xFFFFFFFEull,
         {kOpReadCapacity10}},
    };
    for (const Size& c : cases) {
        SCOPED_TRACE(c.what);
        g_driver = FakeDriver{};
        std::memcpy(g_driver.capacityReply, c.reply10.data(), 8);
        g_driver.capacity16 = c.reply16;
        EXPECT_EQ(m_job.GetDeviceSectors(), c.sectors);
        std::vector<BYTE> opcodes;
        for (const Command& command : g_driver.commands) opcodes.push_back(command.opcode);
        EXPECT_EQ(opcodes, c.opcodes);
        if (opcodes.size() == 2) {
            EXPECT_EQ(g_driver.byte1[1], kActionReadCapacity16) << "service action";
            EXPECT_EQ(g_driver.commands[1].blocks, 32u) << "allocation length";
        }
    }

    // 300 sectors across sector 2^32: two commands that READ(10) and WRITE(10) reach, the rest as (16).
    struct Transfer {
        bool write;
        std::uint64_t lba;
        std::int32_t count;
        std::vector<Command> commands;
    };
    const Transfer transfers[] = {
        {true, 0xFFFFFF00ull, 300,
         {{kOpWrite10, 0xFFFFFF00ull, 128, 65536, 0}, {kOpWrite10, 0xFFFFFF80ull, 128, 65536, 65536},
          {kOpWrite16, 0x100000000ull, 44, 22528, 131072}}},
        {false, 0xFFFFFF81ull, 128, {{kOpRead16, 0xFFFFFF81ull, 128, 65536, 0}}},
        {false, (1ull << 33) - 1, 1, {{kOpRead16, (1ull << 33) - 1, 1, 512, 0}}},
    };
    for (const Transfer& t : transfers) {
        std::vector<BYTE> buffer(static_cast<std::size_t>(t.count) * 512);
        g_driver = FakeDriver{};
        g_driver.capacity16 = fourTiB;
        g_driver.base = buffer.data();
        const std::int32_t done = t.write ? m_job.WriteSectors64(t.lba, t.count, buffer.data())
                                          : m_job.ReadSectors64(t.lba, t.count, buffer.data());
        EXPECT_EQ(done, t.count) << t.lba;
        EXPECT_EQ(g_driver.commands, t.commands) << t.lba;
    }
    // A reader that refuses the 16-byte commands: the transfer stops where the 10-byte ones end.
    std::vector<BYTE> buffer(300 * 512);
    g_driver = FakeDriver{};
    EXPECT_EQ(m_job.WriteSectors64(0xFFFFFF00ull, 300, buffer.data()), 256);
    EXPECT_TRUE(m_job.m_bCommandFailed);
    EXPECT_EQ(m_job.m_bAsc, kAscInvalidOperationCode);
}

// Sense data in either format, whole or cut short, becomes the key, code and qualifier the device
// keeps, and from them the reason the user reads.
TEST_F(FormatJobDevice, SenseDataOfAFailedCommandBecomesTheReason)
{
    // Fixed format: response code, 0, key, INFORMATION (4), additional length, 4 bytes, ASC, ASCQ.
    auto fixed = [](BYTE code, BYTE key, BYTE asc, BYTE ascq, std::size_t length = 18) {
        // Byte 7, the additional length, is 10: 8 + 10 makes the 18 bytes of the full form. The
        // code and qualifier sit at indexes 12 and 13.
        std::vector<BYTE> sense = {code, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
        // Cutting to 13 bytes keeps the code at index 12 and drops the qualifier; cutting to 8
        // drops both and leaves the key at index 2.
        sense.resize(length);
        return sense;
    };
    struct Case {
        const char* what;
        std::vector<BYTE> sense;
        BYTE key, asc, ascq;
        UINT reason;
        const char16_t* detail2;  // for the device error: the code and qualifier as shown
    };
    // Descriptor sense holds the key, code and qualifier in bytes 1, 2 and 3, so reading it with
    // the fixed layout would give other values. The unknown response code must yield zeros
    // although the bytes behind it look like a removed card.
    const Case cases[] = {
        {"fixed, current", fixed(kSenseFixedCurrent, kKeyNotReady, kAscMediumNotPresent, kAscqMediumNotPresentTrayOpen),
         kKeyNotReady, kAscMediumNotPresent, kAscqMediumNotPresentTrayOpen, IDS_REASON_CARD_REMOVED, nullptr},
        {"fixed, deferred", fixed(kSenseFixedDeferred, kKeyDataProtect, kAscWriteProtected, 0), kKeyDataProtect,
         kAscWriteProtected, 0, IDS_REASON_WRITE_PROTECTED, nullptr},
        {"fixed with VALID set", fixed(kSenseValid | kSenseFixedCurrent, kKeyMediumError, kAscWriteError, 0x02),
         kKeyMediumError, kAscWriteError, 0x02, IDS_REASON_DEVICE_ERROR, u"0Ch/02h"},
        {"descriptor, current", {kSenseDescriptorCurrent, kKeyUnitAttention, kAscMediumMayHaveChanged, 0, 0, 0, 0, 0},
         kKeyUnitAttention, kAscMediumMayHaveChanged, 0, IDS_REASON_CARD_CHANGED, nullptr},
        {"descriptor, deferred", {kSenseDescriptorDeferred, kKeyNotReady, kAscMediumNotPresent, 0x01, 0, 0, 0, 0},
         kKeyNotReady, kAscMediumNotPresent, 0x01, IDS_REASON_CARD_REMOVED, nullptr},
        {"descriptor, medium error", {kSenseDescriptorCurrent, kKeyMediumError, kAscUnrecoveredReadError, 0x04, 0, 0, 0, 0},
         kKeyMediumError, kAscUnrecoveredReadError, 0x04, IDS_REASON_DEVICE_ERROR, u"11h/04h"},
        // Short sense: what arrived counts, the rest reads as 0.
        {"fixed, 8 bytes: the key only", fixed(kSenseFixedCurrent, kKeyDataProtect, kAscWriteProtected, 0, 8),
         kKeyDataProtect, 0, 0, IDS_REASON_WRITE_PROTECTED, nullptr},
        {"fixed, 13 bytes: no ASCQ", fixed(kSenseFixedCurrent, kKeyMediumError, kAscWriteError, 0x02, 13),
         kKeyMediumError, kAscWriteError, 0, IDS_REASON_DEVICE_ERROR, u"0Ch/00h"},
        {"descriptor, 2 bytes: the key only", {kSenseDescriptorCurrent, kKeyHardwareError}, kKeyHardwareError, 0, 0,
         IDS_REASON_DEVICE_ERROR, u"00h/00h"},
        {"an unknown response code", {0x7F, kKeyNotReady, kAscMediumNotPresent, 0}, 0, 0, 0, IDS_REASON_DEVICE_ERROR,
         u"00h/00h"},
        {"CHECK CONDITION without sense", {}, 0, 0, 0, IDS_REASON_DEVICE_ERROR, u"00h/00h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_driver = FakeDriver{};
        g_driver.failAt = 1;
        g_driver.sense = c.sense;
        BYTE data[512];
        // No sectors, although DeviceIoControl itself returned TRUE.
        EXPECT_EQ(m_job.Read10(0, 1, data, sizeof data), 0);
        EXPECT_TRUE(m_job.m_bCommandFailed);
        // 0 because no system error occurred; m_bCommandFailed alone tells that the command
        // failed.
        EXPECT_EQ(m_job.m_dwCommandError, 0u);
        EXPECT_EQ(m_job.m_bSenseKey, c.key);
        EXPECT_EQ(m_job.m_bAsc, c.asc);
        EXPECT_EQ(m_job.m_bAscq, c.ascq);
        // The empty refusal leaves the sense data as what decides the reason.
        const CFailureReason reason = ReasonForDevice(m_job, platform::Refusal());
        EXPECT_EQ(reason.m_nId, c.reason);
        if (c.detail2) {
            EXPECT_EQ(reason.m_strDetail2.str(), c.detail2);
        }
    }
}

TEST(WideToAnsi, FillsTheBufferWithZeroesAndAtMostSizeBytes)
{
    struct Case {
        const char* lang;
        const char16_t* text;
        // Built with an explicit length of 12, as the text has zeros inside that would otherwise
        // end it.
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
        // Filled with 'x' so that a zero found afterwards must have been written by WideToAnsi.
        std::memset(buffer, 'x', 11);
        // The guard lies just past the 11 bytes handed over; a terminating zero written behind a
        // full label would overwrite it.
        buffer[11] = '#';
        WideToAnsi(c.text, buffer, 11);
        EXPECT_EQ(std::string(buffer, 12), c.expected);
    }
    // Nothing to compare here: the call passes by returning.
    WideToAnsi(u"ignored", nullptr, 11);  // a null buffer is left alone
}

}  // namespace
