// SPDX-License-Identifier: GPL-3.0-or-later
// CScsiDevice's provisioning commands against a stand-in device: which VPD pages it asks for, what
// it reads from them, and the UNMAP and WRITE SAME(16) it sends.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "device/ScsiDevice.h"
#include "engine/BigEndian.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiCodes.h"
#include "platform/ScsiPassThrough.h"
#include "tests/support/ScsiReply.h"

namespace {

// Drives CScsiDevice's provisioning query, UNMAP and WRITE SAME(16) without hardware, by putting a
// fake DeviceIoControl into the process-wide call table. The fixture points a global at its own
// fake device, because the replaced call is a plain function and can carry no state of its own.
// Each command is recorded first and then answered from the pages and switches the test has set.
// Tests set up the fake, call the device, then compare both the parsed result and the recorded
// commands.
struct Sent {
    std::array<BYTE, 16> cdb;
    DWORD timeout;
    UCHAR dataIn;
    std::vector<BYTE> data;  // what went out
};

// A device that answers INQUIRY with the pages it holds and ILLEGAL REQUEST for any other page.
struct FakeDevice {
    // Keyed by page code, each value being the whole page with its 4-byte header.
    std::map<BYTE, std::vector<BYTE>> pages;
    bool refuseVpd = false;  // ILLEGAL REQUEST for every VPD page
    bool timeOut = false;    // the call fails as a stopped device's does
    // The default matches none of the opcodes these tests send, so nothing is refused until a test
    // sets it.
    BYTE refuseOpcode = 0xFF;
    std::vector<Sent> sent;
};
FakeDevice* g_device = nullptr;

// Answers in a fixed order: a time-out beats everything, then the refused opcode, then plain
// success for whatever is not INQUIRY, and last the page lookup.
BOOL FakeDeviceIoControl(HANDLE, DWORD, LPVOID in, DWORD, LPVOID out, DWORD, LPDWORD returned, LPOVERLAPPED)
{
    // Request and reply share the output buffer, so the fields changed below are what the device
    // reads back.
    auto& request = *static_cast<SCSI_PASS_THROUGH_DIRECT*>(out);
    (void)in;
    Sent sent{};
    std::memcpy(sent.cdb.data(), request.Cdb, 16);
    sent.timeout = request.TimeOutValue;
    sent.dataIn = request.DataIn;
    if (request.DataIn == SCSI_IOCTL_DATA_OUT) {
        const BYTE* data = static_cast<const BYTE*>(request.DataBuffer);
        // Copied, since the buffer is the caller's and may be gone by the time the test looks at
        // it.
        sent.data.assign(data, data + request.DataTransferLength);
    }
    // Recorded before any answer is chosen, so commands that time out or are refused are counted
    // too.
    g_device->sent.push_back(sent);
    if (returned) *returned = sizeof request;
    // On entry this holds the room for sense data; left as it was, it would claim that sense data
    // came back, which the device takes for a failure.
    request.SenseInfoLength = 0;
    if (g_device->timeOut) {
        SetLastError(ERROR_SEM_TIMEOUT);
        return FALSE;
    }
    const BYTE opcode = request.Cdb[0];
    if (opcode == g_device->refuseOpcode)
        return testsupport::CheckConditionReply(request, static_cast<BYTE*>(out), scsi::kKeyIllegalRequest, scsi::kAscInvalidOperationCode);
    // The transfer length stays as requested, which reports that all the data moved.
    if (opcode != scsi::kOpInquiry) return TRUE;
    const auto page = g_device->pages.find(request.Cdb[2]);
    // An INQUIRY without the EVPD bit is refused as well, so the query cannot pass by reading
    // standard inquiry data.
    if (g_device->refuseVpd || (request.Cdb[1] & scsi::kInquiryEvpd) == 0 || page == g_device->pages.end())
        return testsupport::CheckConditionReply(request, static_cast<BYTE*>(out), scsi::kKeyIllegalRequest, scsi::kAscInvalidFieldInCdb);
    const DWORD length = static_cast<DWORD>(page->second.size()) < request.DataTransferLength
                             ? static_cast<DWORD>(page->second.size())
                             : request.DataTransferLength;
    std::memcpy(request.DataBuffer, page->second.data(), length);
    request.DataTransferLength = length;  // a page shorter than asked for
    return TRUE;
}

// The page lists itself first, hence the extra one in the length: {0xB0, 0xB2} gives length 3 and
// 7 bytes in all. The length is stored in a single byte, so at most 254 codes fit.
std::vector<BYTE> SupportedPages(std::vector<BYTE> codes)
{
    std::vector<BYTE> page = {0, scsi::kVpdSupportedPages, 0, static_cast<BYTE>(codes.size() + 1), 0x00};
    page.insert(page.end(), codes.begin(), codes.end());
    return page;
}

// Builds the full page, then cuts it to the given length, which must be at least 4 for the
// header's subtraction not to wrap. With 16 the header says 12 and the unmap fields are cut off.
std::vector<BYTE> BlockLimits(DWORD maxUnmap, DWORD descriptors, DWORD granularity, ULONGLONG maxWriteSame,
                              std::size_t length = scsi::kVpdBlockLimitsLength)
{
    std::vector<BYTE> page(scsi::kVpdBlockLimitsLength);
    page[1] = scsi::kVpdBlockLimits;
    StoreBe16(page.data(), 2, static_cast<WORD>(length - 4));
    StoreBe32(page.data(), scsi::VPDB0_MaxUnmapLbaCount, maxUnmap);
    StoreBe32(page.data(), scsi::VPDB0_MaxUnmapDescriptorCount, descriptors);
    StoreBe32(page.data(), scsi::VPDB0_OptimalUnmapGranularity, granularity);
    StoreBe64(page.data(), scsi::VPDB0_MaxWriteSameLength, maxWriteSame);
    // Cut only after the stores, as they write at offsets a short page does not have.
    page.resize(length);
    return page;
}

std::vector<BYTE> Provisioning(BYTE flags) { return {0, scsi::kVpdLogicalBlockProvisioning, 0, 4, 0, flags, 0x02, 0}; }

class ScsiProvisioningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_device = &m_device;
        platform::FileApi().DeviceIoControl = FakeDeviceIoControl;
    }
    void TearDown() override
    {
        // Restores the whole table, so that no later test reaches the fake through a null pointer.
        platform::FileApi() = platform::RealFileApi();
        g_device = nullptr;
    }
    // Keeps the order of asking, so a comparison also checks which page came first.
    std::vector<BYTE> PagesAsked() const
    {
        std::vector<BYTE> asked;
        for (const Sent& s : m_device.sent)
            if (s.cdb[0] == scsi::kOpInquiry) asked.push_back(s.cdb[2]);
        return asked;
    }
    FakeDevice m_device;
};

TEST_F(ScsiProvisioningTest, ReadsOnlyTheListedPages)
{
    struct Case {
        const char* name;
        std::vector<BYTE> listed;
        BYTE flags;
        std::vector<BYTE> limits;
        std::vector<BYTE> asked;
        ScsiProvisioning expected;
    };
    const std::vector<BYTE> limits = BlockLimits(0x400000, 1, 8, 0x200000);
    ScsiProvisioning full;
    full.bLbpu = TRUE;
    full.bLbprz = TRUE;
    full.bBlockLimits = TRUE;
    full.dwMaxUnmapLbaCount = 0x400000;
    full.dwMaxUnmapDescriptors = 1;
    full.dwOptimalUnmapGranularity = 8;
    full.qwMaxWriteSameLength = 0x200000;
    ScsiProvisioning writeSameOnly;
    writeSameOnly.bLbpws = TRUE;
    ScsiProvisioning limitsOnly = full;
    limitsOnly.bLbpu = limitsOnly.bLbprz = FALSE;
    ScsiProvisioning sbc4Pattern;  // LBPRZ 010b: blocks read as a pattern of the device's, not zeros
    sbc4Pattern.bLbpu = TRUE;
    // LBPRZ is the three-bit field from bit 2 of the flags: 0x04 gives 001b and sets bLbprz, 0x08
    // gives 010b and must not.
    const Case cases[] = {
        {"both pages, UNMAP and zeros", {0xB0, 0xB2}, scsi::kVpdB2Lbpu | 0x04, limits, {0x00, 0xB2, 0xB0}, full},
        {"provisioning only: Block Limits is never asked", {0xB2}, scsi::kVpdB2Lbpws, limits, {0x00, 0xB2}, writeSameOnly},
        {"neither page", {0x80, 0x83}, scsi::kVpdB2Lbpu, limits, {0x00}, ScsiProvisioning()},
        {"limits only", {0xB0}, scsi::kVpdB2Lbpu, limits, {0x00, 0xB0}, limitsOnly},
        {"SBC-2 Block Limits page without the unmap fields", {0xB0, 0xB2}, scsi::kVpdB2Lbpu | 0x08,
         BlockLimits(7, 7, 7, 7, 16), {0x00, 0xB2, 0xB0}, sbc4Pattern},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's pages and commands; assignment keeps the object's address, so
        // the global still points at it.
        m_device = FakeDevice();
        m_device.pages[0x00] = SupportedPages(c.listed);
        // Both pages are held even when unlisted, so only the list can keep the device from asking
        // for them.
        m_device.pages[0xB0] = c.limits;
        m_device.pages[0xB2] = Provisioning(c.flags);
        CScsiDevice device;
        ScsiProvisioning got;
        ASSERT_EQ(device.QueryProvisioning(&got), 1);
        EXPECT_EQ(PagesAsked(), c.asked);
        EXPECT_EQ(got.bLbpu, c.expected.bLbpu);
        EXPECT_EQ(got.bLbpws, c.expected.bLbpws);
        EXPECT_EQ(got.bLbprz, c.expected.bLbprz);
        EXPECT_EQ(got.bBlockLimits, c.expected.bBlockLimits);
        EXPECT_EQ(got.dwMaxUnmapLbaCount, c.expected.dwMaxUnmapLbaCount);
        EXPECT_EQ(got.dwMaxUnmapDescriptors, c.expected.dwMaxUnmapDescriptors);
        EXPECT_EQ(got.dwOptimalUnmapGranularity, c.expected.dwOptimalUnmapGranularity);
        EXPECT_EQ(got.qwMaxWriteSameLength, c.expected.qwMaxWriteSameLength);
        EXPECT_FALSE(device.m_bCommandFailed);  // short pages are no failure
        for (const Sent& s : m_device.sent) {
            EXPECT_EQ(s.dataIn, SCSI_IOCTL_DATA_IN);
            EXPECT_EQ(s.cdb[1], scsi::kInquiryEvpd);
        }
    }
}

TEST_F(ScsiProvisioningTest, DeviceWithoutPagesStatesNothingButAStoppedOneFails)
{
    m_device.refuseVpd = true;
    CScsiDevice device;
    ScsiProvisioning got;
    // Set beforehand to show that the query clears old values even when the device states nothing.
    got.bLbpu = TRUE;
    EXPECT_EQ(device.QueryProvisioning(&got), 1);
    EXPECT_FALSE(got.bLbpu);
    EXPECT_FALSE(device.m_bCommandFailed);

    // Also empties the record, so the count below covers the second query alone.
    m_device = FakeDevice();
    m_device.timeOut = true;
    EXPECT_EQ(device.QueryProvisioning(&got), 0);
    EXPECT_TRUE(device.m_bCommandFailed);
    EXPECT_EQ(device.m_dwCommandError, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_EQ(m_device.sent.size(), 1u);  // nothing more is asked of a device that stopped answering
}

TEST_F(ScsiProvisioningTest, UnmapAndWriteSameCommandBlocks)
{
    CScsiDevice device;
    // An LBA wider than 32 bits shows that the upper half reaches the descriptor.
    ASSERT_EQ(device.Unmap(0x123456789AULL, 0x00400000), 1);
    ASSERT_EQ(device.WriteSameUnmap(0xFEDCBA9876ULL, 0x00010000), 1);
    ASSERT_EQ(m_device.sent.size(), 2u);

    const Sent& unmap = m_device.sent[0];
    // Byte 8 is the parameter list length: an 8-byte header and one 16-byte descriptor make 24.
    const std::array<BYTE, 16> unmapCdb = {scsi::kOpUnmap, 0, 0, 0, 0, 0, 0, 0, 24};
    EXPECT_EQ(unmap.cdb, unmapCdb);
    // The first length leaves out its own two bytes, 24 - 2 = 22; the second counts the
    // descriptors alone, 16.
    const std::vector<BYTE> list = {0, 22, 0, 16, 0, 0, 0, 0,                  // header
                                    0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A,     // LBA
                                    0x00, 0x40, 0x00, 0x00, 0, 0, 0, 0};       // blocks
    EXPECT_EQ(unmap.data, list);
    EXPECT_EQ(unmap.dataIn, SCSI_IOCTL_DATA_OUT);
    // Longer than the 5 seconds that reads and writes get.
    EXPECT_EQ(unmap.timeout, 30u);

    const Sent& same = m_device.sent[1];
    // The LBA fills bytes 2 to 9 and the block count bytes 10 to 13, both big-endian.
    const std::array<BYTE, 16> sameCdb = {scsi::kOpWriteSame16, scsi::kWriteSameUnmap, 0, 0, 0, 0xFE, 0xDC, 0xBA,
                                          0x98, 0x76, 0x00, 0x01, 0x00, 0x00, 0, 0};
    EXPECT_EQ(same.cdb, sameCdb);
    EXPECT_EQ(same.data, std::vector<BYTE>(512, 0));  // one block of zeros
    EXPECT_EQ(same.timeout, 30u);

    // A device that does not take the command says so with ILLEGAL REQUEST.
    m_device.refuseOpcode = scsi::kOpUnmap;
    // The same opcode succeeded above, so the failure comes from the refusal, and its sense codes
    // must be kept for the caller.
    EXPECT_EQ(device.Unmap(0, 8), 0);
    EXPECT_EQ(device.m_bSenseKey, scsi::kKeyIllegalRequest);
    EXPECT_EQ(device.m_bAsc, scsi::kAscInvalidOperationCode);
}

}  // namespace
