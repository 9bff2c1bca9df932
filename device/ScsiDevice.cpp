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

bool IsPageAligned(const void* buffer) { return reinterpret_cast<std::uintptr_t>(buffer) % 4096 == 0; }

constexpr std::size_t kCdbSize = 16;     // every command travels in a 16-byte block
// READ(10) and WRITE(10) address blocks 0 to 2^32 - 1.
constexpr std::uint64_t kTenByteReach = 0x100000000ull;
// The only block length the formatter and the capacity check address.
constexpr DWORD kBlockBytes = 512;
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
      // The block layer gives a discard 30 seconds (the disk driver's command time-out); a bridge
      // that has not answered by then is taken to have stopped.
      m_nEraseTimeout(30),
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
      m_bWriteSent(FALSE),
      m_bLastScsiStatus(0)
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
    return Execute(direction, cdb, buffer, length, m_nTimeout);
}

LONG CScsiDevice::Execute(UCHAR direction, const BYTE* cdb, void* buffer, DWORD length, DWORD timeout)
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
    sptd.TimeOutValue = timeout;
    sptd.DataBuffer = buffer;
    sptd.SenseInfoOffset = offsetof(ScsiRequest, sense);
    std::memcpy(sptd.Cdb, cdb, kCdbSize);

    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(m_hDevice, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request,
                                    &request, sizeof request, &returned, nullptr);
    m_nTransferred = sptd.DataTransferLength;
    m_bLastScsiStatus = ok ? sptd.ScsiStatus : BYTE{0};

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

int CScsiDevice::ReadBlocks(std::uint64_t lba, DWORD blocks, void* buffer, DWORD bytes)
{
    if (lba + blocks > kTenByteReach) return Read16(lba, blocks, buffer, bytes);
    return Read10(static_cast<DWORD>(lba), static_cast<WORD>(blocks), buffer, bytes);
}

int CScsiDevice::WriteBlocks(std::uint64_t lba, DWORD blocks, const void* buffer, DWORD bytes)
{
    if (lba + blocks > kTenByteReach) return Write16(lba, blocks, buffer, bytes);
    return Write10(static_cast<DWORD>(lba), static_cast<WORD>(blocks), buffer, bytes);
}

int CScsiDevice::ReadBlocksVia(std::uint64_t lba, DWORD blocks, void* buffer, BYTE* bounce, DWORD bounceBytes)
{
    const DWORD bytes = blocks * 512;
    if (IsPageAligned(buffer)) return ReadBlocks(lba, blocks, buffer, bytes);
    if (bytes > bounceBytes || ReadBlocks(lba, blocks, bounce, bytes) != 1) return 0;
    std::memcpy(buffer, bounce, bytes);
    return 1;
}

int CScsiDevice::WriteBlocksVia(std::uint64_t lba, DWORD blocks, const void* buffer, BYTE* bounce, DWORD bounceBytes)
{
    const DWORD bytes = blocks * 512;
    if (IsPageAligned(buffer)) return WriteBlocks(lba, blocks, buffer, bytes);
    if (bytes > bounceBytes) return 0;
    std::memcpy(bounce, buffer, bytes);
    return WriteBlocks(lba, blocks, bounce, bytes);
}

bool CScsiDevice::ReadCardSectors(std::uint64_t* sectors)
{
    // On a page of its own, as every buffer that goes to the device past its cache.
    alignas(4096) BYTE reply[scsi::kReadCapacity16ReplySize] = {};
    if (ReadCapacity(reply, 8) != 1) return false;
    // A last LBA of 0xFFFFFFFF says "more than READ CAPACITY(10) can tell" (SBC-3 5.16.2).
    if (m_nLastLba != 0xFFFFFFFFu) {
        *sectors = std::uint64_t{m_nLastLba} + 1;
    } else {
        if (ReadCapacity16(reply, sizeof reply) != 1) return false;
        *sectors = m_nLastLba16 + 1;
    }
    return m_nBlockLength == kBlockBytes;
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

int CScsiDevice::InquiryVpd(BYTE page, void* buffer, DWORD length)
{
    if (length == 0 || length > 0xFFFF) return 0;
    BYTE cdb[kCdbSize] = {};
    cdb[0] = scsi::kOpInquiry;
    cdb[1] = scsi::kInquiryEvpd;
    cdb[2] = page;
    StoreBe16(cdb, 3, static_cast<WORD>(length));
    const FailureState before = SaveFailure();
    if (Execute(SCSI_IOCTL_DATA_IN, cdb, buffer, length, m_nTimeout) == kStatusSuccess) return 1;
    // A page shorter than the allocation length arrives whole, with fewer bytes moved: no failure
    // for INQUIRY, whose page carries its own length.
    const BYTE* reply = static_cast<const BYTE*>(buffer);
    if (m_dwCommandError == 0 && m_bLastScsiStatus == scsi::kStatusGood && m_bSenseKey == 0 && m_nTransferred >= 4 &&
        reply[1] == page) {
        RestoreFailure(before);
        return 1;
    }
    return 0;
}

CScsiDevice::FailureState CScsiDevice::SaveFailure() const
{
    return {m_bCommandFailed, m_dwCommandError, m_bSenseKey, m_bAsc, m_bAscq};
}

void CScsiDevice::RestoreFailure(const FailureState& state)
{
    m_bCommandFailed = state.failed;
    m_dwCommandError = state.error;
    m_bSenseKey = state.key;
    m_bAsc = state.asc;
    m_bAscq = state.ascq;
}

int CScsiDevice::QueryProvisioning(ScsiProvisioning* out)
{
    *out = ScsiProvisioning();
    // The supported-pages list: a header of 4 bytes, then one page code a byte.
    BYTE pages[4 + 255] = {};
    const FailureState before = SaveFailure();
    if (InquiryVpd(scsi::kVpdSupportedPages, pages, sizeof pages) != 1) {
        // A device without VPD pages refuses the request: it states nothing, which is no failure.
        if (m_bSenseKey != scsi::kKeyIllegalRequest) return 0;
        RestoreFailure(before);
        return 1;
    }
    const DWORD listed = pages[3] < m_nTransferred - 4 ? pages[3] : m_nTransferred - 4;
    bool hasLimits = false, hasProvisioning = false;
    for (DWORD i = 0; i < listed; ++i) {
        hasLimits = hasLimits || pages[4 + i] == scsi::kVpdBlockLimits;
        hasProvisioning = hasProvisioning || pages[4 + i] == scsi::kVpdLogicalBlockProvisioning;
    }
    if (hasProvisioning) {
        BYTE page[scsi::kVpdProvisioningLength] = {};
        if (InquiryVpd(scsi::kVpdLogicalBlockProvisioning, page, sizeof page) != 1 ||
            m_nTransferred <= scsi::VPDB2_Flags)
            return 0;
        const BYTE flags = page[scsi::VPDB2_Flags];
        out->bLbpu = (flags & scsi::kVpdB2Lbpu) != 0;
        out->bLbpws = (flags & scsi::kVpdB2Lbpws) != 0;
        out->bLbprz = ((flags >> scsi::kVpdB2LbprzShift) & scsi::kVpdB2LbprzMask) == scsi::kVpdB2LbprzZeros;
    }
    if (hasLimits) {
        BYTE page[scsi::kVpdBlockLimitsLength] = {};
        if (InquiryVpd(scsi::kVpdBlockLimits, page, sizeof page) != 1) return 0;
        // An SBC-2 device's page ends before the unmap fields: they stay 0.
        if (m_nTransferred >= scsi::kVpdBlockLimitsLength) {
            out->bBlockLimits = TRUE;
            out->dwMaxUnmapLbaCount = LoadBe32(page, scsi::VPDB0_MaxUnmapLbaCount);
            out->dwMaxUnmapDescriptors = LoadBe32(page, scsi::VPDB0_MaxUnmapDescriptorCount);
            out->dwOptimalUnmapGranularity = LoadBe32(page, scsi::VPDB0_OptimalUnmapGranularity);
            out->qwMaxWriteSameLength = LoadBe64(page, scsi::VPDB0_MaxWriteSameLength);
        }
    }
    return 1;
}

int CScsiDevice::Unmap(ULONGLONG lba, DWORD blocks)
{
    BYTE list[scsi::kUnmapHeaderLength + scsi::kUnmapDescriptorLength] = {};
    StoreBe16(list, 0, sizeof list - 2);                          // UNMAP DATA LENGTH
    StoreBe16(list, 2, scsi::kUnmapDescriptorLength);             // BLOCK DESCRIPTOR DATA LENGTH
    StoreBe64(list, scsi::kUnmapHeaderLength, lba);
    StoreBe32(list, scsi::kUnmapHeaderLength + 8, blocks);
    BYTE cdb[kCdbSize] = {};
    cdb[0] = scsi::kOpUnmap;
    StoreBe16(cdb, 7, sizeof list);  // PARAMETER LIST LENGTH
    return HandBack(cdb, list, sizeof list);
}

int CScsiDevice::WriteSameUnmap(ULONGLONG lba, DWORD blocks)
{
    // The one block WRITE SAME repeats; with the unmap bit a device that cannot hand a block back
    // writes these zeros into it instead.
    alignas(4096) static const BYTE kZeros[512] = {};
    BYTE cdb[kCdbSize] = {};
    cdb[0] = scsi::kOpWriteSame16;
    cdb[1] = scsi::kWriteSameUnmap;
    StoreBe64(cdb, 2, lba);
    StoreBe32(cdb, 10, blocks);
    return HandBack(cdb, const_cast<BYTE*>(kZeros), sizeof kZeros);
}

int CScsiDevice::HandBack(const BYTE* cdb, void* data, DWORD length)
{
    if (m_hDevice != INVALID_HANDLE_VALUE) m_bWriteTried = TRUE;
    const LONG status = Execute(SCSI_IOCTL_DATA_OUT, cdb, data, length, m_nEraseTimeout);
    // As for WRITE(10): a command refused before it took its data changed nothing, one that failed
    // later (or whose call failed) may have handed back part of its range.
    if (m_hDevice != INVALID_HANDLE_VALUE && (status == kStatusSuccess || m_nTransferred != 0)) m_bWriteSent = TRUE;
    return status == kStatusSuccess ? 1 : 0;
}

int CScsiDevice::QuerySdSlotErase(ULONGLONG cardBlocks, platform::SdSlotErase* out)
{
    *out = platform::SdSlotErase();
    return m_hDevice != INVALID_HANDLE_VALUE && platform::QuerySdSlotErase(m_hDevice, cardBlocks, out) ? 1 : 0;
}

int CScsiDevice::EraseSdSlot(ULONGLONG cardBlocks, ULONGLONG lba, ULONGLONG blocks)
{
    if (m_hDevice == INVALID_HANDLE_VALUE) {
        NoteFailure(0, ERROR_INVALID_HANDLE, nullptr, 0);
        return 0;
    }
    m_bWriteTried = TRUE;
    if (platform::EraseSdSlotBlocks(m_hDevice, cardBlocks, lba, blocks)) {
        m_bWriteSent = TRUE;
        return 1;
    }
    const DWORD error = GetLastError();
    // The answer does not tell which of the erase's commands failed: the card may have begun to erase.
    m_bWriteSent = TRUE;
    NoteFailure(0, error != 0 ? error : ERROR_GEN_FAILURE, nullptr, 0);
    return 0;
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
