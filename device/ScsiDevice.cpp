// SPDX-License-Identifier: GPL-3.0-or-later
// CScsiDevice: builds SBC command blocks, sends them through the pass-through request, reads replies.
#include "device/ScsiDevice.h"

#include <cstddef>
#include <cstring>

#include "engine/BigEndian.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiCodes.h"
#include "platform/ScsiPassThrough.h"
#include "platform/StorageProperty.h"

namespace {

constexpr std::size_t kCdbSize = 16;     // every command travels in a 16-byte block
constexpr std::size_t kSenseSize = 32;   // room for fixed-format sense data and more

// The request buffer: the pass-through record with the sense area right behind it. In the 64-bit
// layout the record is 56 bytes, so the sense area sits at 56 and the request is 88 bytes long
// (48 and 80 with the 44-byte record of a 32-bit build).
struct ScsiRequest {
    SCSI_PASS_THROUGH_DIRECT sptd;
    BYTE sense[kSenseSize];
};
static_assert(offsetof(ScsiRequest, sense) == sizeof(SCSI_PASS_THROUGH_DIRECT));
static_assert(sizeof(ScsiRequest) == 88);

// Status values of ExecuteCdb besides system error codes.
constexpr LONG kStatusSuccess = 1;
constexpr LONG kStatusDeviceFailure = 5;

// READ(10) and WRITE(10) share one layout: LBA in bytes 2-5, transfer length in bytes 7-8.
void BuildTransferCdb(BYTE (&cdb)[kCdbSize], BYTE opcode, DWORD lba, WORD blocks)
{
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = opcode;
    StoreBe32(cdb, 2, lba);
    StoreBe16(cdb, 7, blocks);
}

// READ(16) and WRITE(16): LBA in bytes 2-9, transfer length in bytes 10-13.
void BuildTransferCdb16(BYTE (&cdb)[kCdbSize], BYTE opcode, std::uint64_t lba, DWORD blocks)
{
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = opcode;
    StoreBe32(cdb, 2, static_cast<std::uint32_t>(lba >> 32));
    StoreBe32(cdb, 6, static_cast<std::uint32_t>(lba));
    StoreBe32(cdb, 10, blocks);
}

}  // namespace

CScsiDevice::CScsiDevice()
    : m_hDevice(INVALID_HANDLE_VALUE),
      m_nTransferred(0),
      m_nLun(0),
      m_nTimeout(5),
      m_nLastLba(0),
      m_nBlockLength(0),
      m_nLastLba16(0),
      m_dwOpenError(0),
      m_bCommandFailed(FALSE),
      m_dwCommandError(0),
      m_bSenseKey(0),
      m_bAsc(0),
      m_bAscq(0),
      m_bWriteTried(FALSE),
      m_bWriteSent(FALSE)
{
}

CScsiDevice::~CScsiDevice() { Close(); }

void CScsiDevice::SetPath(const CString& path) { m_strPath = path; }

void CScsiDevice::SetLun(BYTE lun) { m_nLun = lun; }

void CScsiDevice::Open()
{
    Close();
    m_hDevice = CreateFileW(m_strPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
    m_dwOpenError = m_hDevice == INVALID_HANDLE_VALUE ? GetLastError() : 0;
}

int CScsiDevice::Close()
{
    if (m_hDevice == INVALID_HANDLE_VALUE) return 1;
    const BOOL closed = CloseHandle(m_hDevice);
    m_hDevice = INVALID_HANDLE_VALUE;
    return closed ? 1 : 0;
}

LONG CScsiDevice::ExecuteCdb(UCHAR direction, const BYTE* cdb, void* buffer, DWORD length)
{
    ScsiRequest request;
    std::memset(&request, 0, sizeof request);
    SCSI_PASS_THROUGH_DIRECT& sptd = request.sptd;
    sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    sptd.Lun = m_nLun;
    sptd.CdbLength = kCdbSize;
    sptd.SenseInfoLength = kSenseSize;
    sptd.DataIn = direction;
    sptd.DataTransferLength = length;
    sptd.TimeOutValue = m_nTimeout;
    sptd.DataBuffer = buffer;
    sptd.SenseInfoOffset = offsetof(ScsiRequest, sense);
    std::memcpy(sptd.Cdb, cdb, kCdbSize);

    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(m_hDevice, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request,
                                    &request, sizeof request, &returned, nullptr);
    m_nTransferred = sptd.DataTransferLength;

    if (!ok) {
        const DWORD error = GetLastError();
        // A failed call must never read as success; ERROR_INVALID_FUNCTION (1) would.
        return NoteFailure(error == ERROR_INVALID_FUNCTION ? 0 : static_cast<LONG>(error), error, nullptr, 0);
    }
    if (sptd.SenseInfoLength != 0) return NoteFailure(kStatusDeviceFailure, 0, request.sense, sptd.SenseInfoLength);
    // Without sense data a device can still refuse a command (BUSY, RESERVATION CONFLICT) or move
    // fewer bytes than asked; the callers would otherwise take missing data for written sectors.
    if (sptd.ScsiStatus != 0 || sptd.DataTransferLength < length) return NoteFailure(kStatusDeviceFailure, 0, nullptr, 0);
    return kStatusSuccess;
}

LONG CScsiDevice::NoteFailure(LONG status, DWORD error, const BYTE* sense, DWORD senseLength)
{
    m_bCommandFailed = TRUE;
    m_dwCommandError = error;
    m_bSenseKey = m_bAsc = m_bAscq = 0;
    if (!sense || senseLength == 0) return status;
    // A device may return less sense data than the format holds; what arrived is used, a field that
    // did not arrive reads as 0.
    auto byteAt = [&](DWORD offset) { return offset < senseLength ? sense[offset] : BYTE{0}; };
    const BYTE format = sense[0] & scsi::kSenseResponseCodeMask;
    if (format == scsi::kSenseFixedCurrent || format == scsi::kSenseFixedDeferred) {
        // Fixed format (SPC-4 4.5.3): key in byte 2, ASC and ASCQ in bytes 12 and 13.
        m_bSenseKey = byteAt(2) & 0x0F;
        m_bAsc = byteAt(12);
        m_bAscq = byteAt(13);
    } else if (format == scsi::kSenseDescriptorCurrent || format == scsi::kSenseDescriptorDeferred) {
        // Descriptor format (SPC-4 4.5.2): key, ASC and ASCQ in bytes 1 to 3.
        m_bSenseKey = byteAt(1) & 0x0F;
        m_bAsc = byteAt(2);
        m_bAscq = byteAt(3);
    }
    return status;
}

int CScsiDevice::Read10(DWORD lba, WORD blocks, void* buffer, DWORD bytes)
{
    BYTE cdb[kCdbSize];
    BuildTransferCdb(cdb, scsi::kOpRead10, lba, blocks);
    return ExecuteCdb(SCSI_IOCTL_DATA_IN, cdb, buffer, bytes) == kStatusSuccess ? 1 : 0;
}

int CScsiDevice::Write10(DWORD lba, WORD blocks, const void* buffer, DWORD bytes)
{
    BYTE cdb[kCdbSize];
    BuildTransferCdb(cdb, scsi::kOpWrite10, lba, blocks);
    return SendWrite(cdb, buffer, bytes);
}

int CScsiDevice::Read16(std::uint64_t lba, DWORD blocks, void* buffer, DWORD bytes)
{
    BYTE cdb[kCdbSize];
    BuildTransferCdb16(cdb, scsi::kOpRead16, lba, blocks);
    return ExecuteCdb(SCSI_IOCTL_DATA_IN, cdb, buffer, bytes) == kStatusSuccess ? 1 : 0;
}

int CScsiDevice::Write16(std::uint64_t lba, DWORD blocks, const void* buffer, DWORD bytes)
{
    BYTE cdb[kCdbSize];
    BuildTransferCdb16(cdb, scsi::kOpWrite16, lba, blocks);
    return SendWrite(cdb, buffer, bytes);
}

int CScsiDevice::SendWrite(const BYTE* cdb, const void* buffer, DWORD bytes)
{
    if (m_hDevice != INVALID_HANDLE_VALUE) m_bWriteTried = TRUE;
    // The request's DataBuffer is not const; for data going out the driver only reads it.
    const LONG status = ExecuteCdb(SCSI_IOCTL_DATA_OUT, cdb, const_cast<void*>(buffer), bytes);
    // A write may have changed the card unless it failed with none of its data taken: a device that
    // never received the data cannot have written it. A failed call, which reports nothing of the
    // transfer, leaves the count as asked and so counts as written.
    if (m_hDevice != INVALID_HANDLE_VALUE && (status == kStatusSuccess || m_nTransferred != 0)) m_bWriteSent = TRUE;
    return status == kStatusSuccess ? 1 : 0;
}

int CScsiDevice::ReadCapacity(void* buffer, DWORD length)
{
    constexpr DWORD kReplySize = 8;  // last LBA and block length, four bytes each
    if (length < kReplySize) return 0;
    BYTE cdb[kCdbSize] = {};
    cdb[0] = scsi::kOpReadCapacity10;
    if (ExecuteCdb(SCSI_IOCTL_DATA_IN, cdb, buffer, length) != kStatusSuccess) return 0;
    const BYTE* reply = static_cast<const BYTE*>(buffer);
    m_nLastLba = LoadBe32(reply, 0);
    m_nBlockLength = LoadBe32(reply, 4);
    return 1;
}

int CScsiDevice::ReadCapacity16(void* buffer, DWORD length)
{
    constexpr DWORD kFieldsNeeded = 12;  // last LBA (8 bytes) and block length (4)
    if (length < kFieldsNeeded) return 0;
    BYTE cdb[kCdbSize] = {};
    cdb[0] = scsi::kOpServiceActionIn16;
    cdb[1] = scsi::kActionReadCapacity16;
    StoreBe32(cdb, 10, length);
    if (ExecuteCdb(SCSI_IOCTL_DATA_IN, cdb, buffer, length) != kStatusSuccess) return 0;
    const BYTE* reply = static_cast<const BYTE*>(buffer);
    m_nLastLba16 = (std::uint64_t{LoadBe32(reply, 0)} << 32) | LoadBe32(reply, 4);
    m_nBlockLength = LoadBe32(reply, 8);
    return 1;
}

DWORD CScsiDevice::QueryMaxTransferBlocks()
{
    constexpr DWORD kEveryAdapter = 128;
    constexpr DWORD kPageBytes = 4096;
    if (m_hDevice == INVALID_HANDLE_VALUE) return kEveryAdapter;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageAdapterProperty;
    query.QueryType = PropertyStandardQuery;
    STORAGE_ADAPTER_DESCRIPTOR adapter{};
    DWORD returned = 0;
    constexpr DWORD kFieldsNeeded = offsetof(STORAGE_ADAPTER_DESCRIPTOR, AlignmentMask);
    if (!DeviceIoControl(m_hDevice, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &adapter, sizeof adapter,
                         &returned, nullptr) ||
        returned < kFieldsNeeded)
        return kEveryAdapter;
    DWORD bytes = adapter.MaximumTransferLength;
    // A buffer that starts on a page spans as many pages as it is long.
    if (adapter.MaximumPhysicalPages != 0 && adapter.MaximumPhysicalPages < bytes / kPageBytes)
        bytes = adapter.MaximumPhysicalPages * kPageBytes;
    const DWORD blocks = bytes / 512;
    if (blocks == 0) return kEveryAdapter;
    // The transfer length of READ(10) and WRITE(10) is 16 bits wide.
    return blocks > 0xFFFF ? 0xFFFF : blocks;
}
