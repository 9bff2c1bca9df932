// SPDX-License-Identifier: GPL-3.0-or-later
// CScsiDevice over the real platform calls with an image file as the card.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "device/ScsiDevice.h"
#include "platform/Handles.h"
#include "platform/ScsiCodes.h"

namespace {

namespace fs = std::filesystem;

// Drives CScsiDevice end to end on a zero-filled temporary file that SetUp creates and TearDown
// removes. The test writes through the device and then looks at the file directly with FileBytes,
// so a write is checked without relying on the device's own read path.
class ScsiDeviceImageTest : public ::testing::Test {
protected:
    static constexpr std::size_t kBlocks = 4096;  // a 2 MiB card

    void SetUp() override
    {
        m_path = fs::temp_directory_path() / ("miravel-device-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".img");
        // Truncation discards an image left by an earlier run; the stream closes with SetUp, so
        // the zeros are in the file before the device opens it.
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        std::vector<char> zeros(kBlocks * 512, 0);
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    void TearDown() override { fs::remove(m_path); }

    // Bytes past the end of the file read as 0, because the vector starts zeroed.
    std::vector<unsigned char> FileBytes(std::size_t offset, std::size_t length) const
    {
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::vector<unsigned char> bytes(length);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
        return bytes;
    }

    fs::path m_path;
};

TEST_F(ScsiDeviceImageTest, CapacityWriteAndReadBack)
{
    // Counted before the device exists; the inner scope ends its life, so the last check also
    // covers the destructor's close.
    const std::size_t handles = platform::OpenHandleCount();
    {
        CScsiDevice device;
        device.SetPath(CString::FromUtf8(m_path.string()));
        device.Open();
        ASSERT_NE(device.m_hDevice, INVALID_HANDLE_VALUE);

        BYTE reply[8] = {};
        ASSERT_EQ(device.ReadCapacity(reply, 8), 1);
        EXPECT_EQ(device.m_nLastLba, kBlocks - 1);
        EXPECT_EQ(device.m_nBlockLength, 512u);

        std::vector<BYTE> data(128 * 512);
        // i * 7 alone repeats every 256 bytes and would make all blocks alike; i / 512 makes block
        // n start with byte n, so misplaced blocks show.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + i / 512);
        ASSERT_EQ(device.Write10(100, 128, data.data(), 65536), 1);
        EXPECT_EQ(device.m_nTransferred, 65536u);
        EXPECT_EQ(FileBytes(100 * 512, data.size()), std::vector<unsigned char>(data.begin(), data.end()));

        std::vector<BYTE> back(128 * 512);
        ASSERT_EQ(device.Read10(100, 128, back.data(), 65536), 1);
        EXPECT_EQ(back, data);

        // The last block is readable; one past it is not, and the device says so with sense data.
        ASSERT_EQ(device.Read10(kBlocks - 1, 1, back.data(), 512), 1);
        EXPECT_EQ(device.Read10(kBlocks - 1, 2, back.data(), 1024), 0);
        // The same read sent raw, from LBA 0x0FFF (4095) for 2 blocks, to see the status that
        // Read10 reduces to 0. It is refused whole: not even the readable block 4095 is moved.
        BYTE cdb[16] = {scsi::kOpRead10, 0, 0, 0, 0x0F, 0xFF, 0, 0, 2};
        EXPECT_EQ(device.ExecuteCdb(1, cdb, back.data(), 1024), 5);
        EXPECT_EQ(device.m_nTransferred, 0u);
    }
    EXPECT_EQ(platform::OpenHandleCount(), handles);
}

}  // namespace
