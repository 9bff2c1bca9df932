// SPDX-License-Identifier: GPL-3.0-or-later
// ScsiTranslatorFile: answers SCSI block commands from an image file or a block device without SG_IO.
#include "ScsiTranslatorFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "ErrnoMapping.h"
#include "engine/BigEndian.h"
#include "platform/FileApi.h"
#include "platform/ScsiCodes.h"
#include "platform/SystemCalls.h"
#include "platform/SystemRoots.h"

namespace platform {
namespace {

constexpr std::uint32_t kBlockSize = 512;

struct SenseCode {
    BYTE key;
    BYTE asc;
    BYTE ascq;
};
constexpr SenseCode kInvalidOpcode{scsi::kKeyIllegalRequest, scsi::kAscInvalidOperationCode, 0};
constexpr SenseCode kLbaOutOfRange{scsi::kKeyIllegalRequest, scsi::kAscLbaOutOfRange, 0};
constexpr SenseCode kInvalidField{scsi::kKeyIllegalRequest, scsi::kAscInvalidFieldInCdb, 0};
constexpr SenseCode kInvalidParameter{scsi::kKeyIllegalRequest, scsi::kAscInvalidFieldInParameterList, 0};
constexpr SenseCode kUnrecoveredRead{scsi::kKeyMediumError, scsi::kAscUnrecoveredReadError, 0};
constexpr SenseCode kWriteError{scsi::kKeyMediumError, scsi::kAscWriteError, 0};
constexpr SenseCode kMediumNotPresent{scsi::kKeyNotReady, scsi::kAscMediumNotPresent, 0};
constexpr SenseCode kMediumChanged{scsi::kKeyUnitAttention, scsi::kAscMediumMayHaveChanged, 0};

// Fixed-format sense data (SPC-4 4.5.3) is 18 bytes: 8 of header and 10 of additional sense.
constexpr std::size_t kFixedSenseLength = 18;

// What goes into the optional fields of the sense data.
struct SenseDetail {
    bool hasInformation = false;   // INFORMATION holds the first block that failed
    std::uint32_t information = 0;
    bool hasFieldPointer = false;  // SENSE KEY SPECIFIC points at the offending CDB byte
    std::uint16_t fieldPointer = 0;
};

BOOL Good(SCSI_PASS_THROUGH_DIRECT& request, DWORD transferred)
{
    request.ScsiStatus = scsi::kStatusGood;
    request.SenseInfoLength = 0;
    request.DataTransferLength = transferred;
    return TRUE;
}

// Ends the command in CHECK CONDITION. The call itself succeeds: the device did answer.
BOOL CheckCondition(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense, SenseCode code, DWORD transferred,
                    SenseDetail detail = {})
{
    BYTE data[kFixedSenseLength] = {};
    data[0] = scsi::kSenseFixedCurrent;
    if (detail.hasInformation) {
        data[0] |= scsi::kSenseValid;
        StoreBe32(data, 3, detail.information);
    }
    data[2] = code.key;
    data[7] = kFixedSenseLength - 8;  // ADDITIONAL SENSE LENGTH
    data[12] = code.asc;
    data[13] = code.ascq;
    if (detail.hasFieldPointer) {
        data[15] = 0xC0;  // SKSV, and C/D = 1: the field is in the CDB
        data[16] = static_cast<BYTE>(detail.fieldPointer >> 8);
        data[17] = static_cast<BYTE>(detail.fieldPointer);
    }
    const std::size_t length =
        request.SenseInfoLength < kFixedSenseLength ? request.SenseInfoLength : kFixedSenseLength;
    std::memcpy(sense, data, length);
    request.ScsiStatus = scsi::kStatusCheckCondition;
    request.SenseInfoLength = static_cast<UCHAR>(length);
    request.DataTransferLength = transferred;
    return TRUE;
}

SenseDetail FieldAt(std::uint16_t cdbByte)
{
    SenseDetail detail;
    detail.hasFieldPointer = true;
    detail.fieldPointer = cdbByte;
    return detail;
}

SenseDetail BlockAt(std::uint64_t lba)
{
    SenseDetail detail;
    // Fixed-format sense holds 32 bits of INFORMATION: a block past them is not named (VALID clear).
    if (lba > 0xFFFFFFFFu) return detail;
    detail.hasInformation = true;
    detail.information = static_cast<std::uint32_t>(lba);
    return detail;
}

// Block descriptors one UNMAP may carry: each is handed back by a call of its own.
constexpr std::uint32_t kMaxUnmapDescriptors = 64;

bool MediumGoneErrno(int error) { return error == ENOMEDIUM || error == ENODEV || error == ENXIO; }
bool HostFileSystemFull(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace

ScsiTranslatorFile::ScsiTranslatorFile(int fd, DWORD access, bool blockDevice)
    : DeviceFile(fd, access), m_bBlockDevice(blockDevice), m_bWritten(false), m_nBlocks(0)
{
    if (QueryBlocks(m_nBlocks) == Medium::Gone) m_nBlocks = 0;
}

ScsiTranslatorFile::~ScsiTranslatorFile()
{
    if (m_bBlockDevice && m_bWritten) Sys().fdatasync(Descriptor());
}

BOOL ScsiTranslatorFile::OnClose()
{
    if (!m_bWritten) return TRUE;
    if (!m_bBlockDevice) {
        // An image that another program cut short (or grew) while it was written holds no complete
        // volume, whatever the commands said: the writes past its new end were lost, or landed in a
        // file of another size.
        m_bWritten = false;
        std::uint64_t blocks = 0;
        if (m_nBlocks != 0 && (QueryBlocks(blocks) == Medium::Gone || blocks != m_nBlocks)) {
            SetLastError(ERROR_MEDIA_CHANGED);
            return FALSE;
        }
        return TRUE;
    }
    m_bWritten = false;
    if (Sys().fdatasync(Descriptor()) != 0) {
        SetLastError(WinErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL ScsiTranslatorFile::DropCache()
{
    // An image cut short (or grown) while it was written is no longer the card that was written, as
    // at close; reading it back would only find the end of the file.
    std::uint64_t blocks = 0;
    if (!m_bBlockDevice && m_bWritten && m_nBlocks != 0 &&
        (QueryBlocks(blocks) == Medium::Gone || blocks != m_nBlocks)) {
        SetLastError(ERROR_MEDIA_CHANGED);
        return FALSE;
    }
    if (m_bWritten && Sys().fdatasync(Descriptor()) != 0) {
        SetLastError(WinErrorFromErrno(errno));
        return FALSE;
    }
    // Only clean pages are dropped, which after the flush is all of them. An image in a memory file
    // system keeps its pages (they are the image), and there is no other copy to read.
    if (Sys().adviseDontNeed(Descriptor()) != 0) {
        SetLastError(WinErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

ScsiTranslatorFile::Medium ScsiTranslatorFile::QueryBlocks(std::uint64_t& blocks) const
{
    if (m_bBlockDevice) {
        std::uint64_t bytes = 0;
        if (Sys().ioctl(Descriptor(), BLKGETSIZE64, &bytes) != 0) return Medium::Gone;
        blocks = bytes / kBlockSize;
        return Medium::Present;
    }
    struct stat st {};
    // A deleted image (no links left) is a card that was taken out.
    if (Sys().fstat(Descriptor(), &st) != 0 || st.st_nlink == 0) return Medium::Gone;
    blocks = static_cast<std::uint64_t>(st.st_size) / kBlockSize;
    return Medium::Present;
}

BOOL ScsiTranslatorFile::QueryAdapter(STORAGE_ADAPTER_DESCRIPTOR& adapter)
{
    // pread and pwrite take any length; the 16-bit block count of READ(10) and WRITE(10) is the limit.
    constexpr DWORD kMostBlocks = 0xFFFF;
    adapter.MaximumTransferLength = kMostBlocks * kBlockSize;
    adapter.MaximumPhysicalPages = adapter.MaximumTransferLength / 4096 + 1;
    // A file or device opened without the system's cache takes only buffers on a block boundary,
    // 4096 bytes on some file systems.
    adapter.AlignmentMask = 4095;
    return TRUE;
}

BOOL ScsiTranslatorFile::PassThrough(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense)
{
    switch (request.Cdb[0]) {
    case scsi::kOpReadCapacity10:
        return ReadCapacity(request, sense);
    case scsi::kOpRead10:
        return Transfer(request, sense, false);
    case scsi::kOpWrite10:
        return Transfer(request, sense, true);
    case scsi::kOpInquiry:
        return Inquiry(request, sense);
    case scsi::kOpUnmap:
        return Unmap(request, sense);
    case scsi::kOpWriteSame16:
        return WriteSame16(request, sense);
    case scsi::kOpServiceActionIn16:
        if ((request.Cdb[1] & scsi::kServiceActionMask) != scsi::kActionReadCapacity16)
            return CheckCondition(request, sense, kInvalidField, 0, FieldAt(1));
        return ReadCapacity(request, sense);
    case scsi::kOpRead16:
        return Transfer(request, sense, false);
    case scsi::kOpWrite16:
        return Transfer(request, sense, true);
    default:
        return CheckCondition(request, sense, kInvalidOpcode, 0, FieldAt(0));
    }
}

void ScsiTranslatorFile::SetUnmapping(std::function<Unmapping()> query)
{
    m_unmapQuery = std::move(query);
    m_unmapping.reset();
}

const ScsiTranslatorFile::Unmapping& ScsiTranslatorFile::UnmapLimits()
{
    if (!m_unmapping) m_unmapping = m_unmapQuery ? m_unmapQuery() : Unmapping();
    return *m_unmapping;
}

BOOL ScsiTranslatorFile::Inquiry(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense)
{
    if (request.CdbLength < 6) return CheckCondition(request, sense, kInvalidField, 0, FieldAt(0));
    if (request.DataTransferLength != 0 && request.DataIn != SCSI_IOCTL_DATA_IN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BYTE* cdb = request.Cdb;
    // Only the pages below are served; the standard inquiry data names no device here.
    if ((cdb[1] & scsi::kInquiryEvpd) == 0) return CheckCondition(request, sense, kInvalidField, 0, FieldAt(1));
    const bool unmaps = UnmapLimits().maxBlocks != 0;
    const std::uint32_t perCommand =
        UnmapLimits().maxBlocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(UnmapLimits().maxBlocks);
    BYTE page[scsi::kVpdBlockLimitsLength] = {};
    std::size_t length = 0;
    page[1] = cdb[2];
    switch (cdb[2]) {
    case scsi::kVpdSupportedPages:
        page[3] = 3;
        page[4] = scsi::kVpdSupportedPages;
        page[5] = scsi::kVpdBlockLimits;
        page[6] = scsi::kVpdLogicalBlockProvisioning;
        length = 7;
        break;
    case scsi::kVpdBlockLimits:
        length = scsi::kVpdBlockLimitsLength;
        StoreBe16(page, 2, static_cast<std::uint16_t>(length - 4));
        page[4] = 0x01;               // WSNZ: a WRITE SAME of 0 blocks is refused, not the whole medium
        StoreBe32(page, 8, 0xFFFF);   // MAXIMUM TRANSFER LENGTH: what READ(10) can count
        StoreBe32(page, scsi::VPDB0_MaxUnmapLbaCount, perCommand);
        StoreBe32(page, scsi::VPDB0_MaxUnmapDescriptorCount, unmaps ? kMaxUnmapDescriptors : 0);
        StoreBe64(page, scsi::VPDB0_MaxWriteSameLength, perCommand);
        break;
    case scsi::kVpdLogicalBlockProvisioning:
        length = scsi::kVpdProvisioningLength;
        page[3] = 4;
        if (unmaps) {
            page[scsi::VPDB2_Flags] = scsi::kVpdB2Lbpu | scsi::kVpdB2Lbpws;
            if (UnmapLimits().readsZeros) page[scsi::VPDB2_Flags] |= scsi::kVpdB2LbprzZeros << scsi::kVpdB2LbprzShift;
            page[6] = 0x02;  // PROVISIONING TYPE: thin
        }
        break;
    default:
        return CheckCondition(request, sense, kInvalidField, 0, FieldAt(2));
    }
    std::size_t moved = LoadBe16(cdb, 3);  // ALLOCATION LENGTH
    if (moved > length) moved = length;
    if (moved > request.DataTransferLength) moved = request.DataTransferLength;
    if (moved != 0) std::memcpy(request.DataBuffer, page, moved);
    return Good(request, static_cast<DWORD>(moved));
}

BOOL ScsiTranslatorFile::Unmap(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense)
{
    if (UnmapLimits().maxBlocks == 0) return CheckCondition(request, sense, kInvalidOpcode, 0, FieldAt(0));
    if (request.CdbLength < 10) return CheckCondition(request, sense, kInvalidField, 0, FieldAt(0));
    if (request.DataTransferLength != 0 && request.DataIn != SCSI_IOCTL_DATA_OUT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD sent = request.DataTransferLength;
    const std::uint32_t listLength = LoadBe16(request.Cdb, 7);
    if (listLength == 0) return Good(request, 0);  // no list: nothing to do
    if (listLength > request.DataTransferLength || listLength < scsi::kUnmapHeaderLength)
        return CheckCondition(request, sense, kInvalidField, 0, FieldAt(7));
    const BYTE* list = static_cast<const BYTE*>(request.DataBuffer);
    std::uint32_t descriptorBytes = LoadBe16(list, 2);
    if (descriptorBytes > listLength - scsi::kUnmapHeaderLength) descriptorBytes = listLength - scsi::kUnmapHeaderLength;
    const std::uint32_t descriptors = descriptorBytes / scsi::kUnmapDescriptorLength;
    if (descriptors > kMaxUnmapDescriptors) return CheckCondition(request, sense, kInvalidParameter, 0);
    if (m_nBlocks == 0) return CheckCondition(request, sense, kMediumNotPresent, 0);
    // Every range is checked before the first is handed back: a refused list changes nothing.
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < descriptors; ++i) {
        const BYTE* d = list + scsi::kUnmapHeaderLength + i * scsi::kUnmapDescriptorLength;
        const std::uint64_t lba = LoadBe64(d, 0);
        const std::uint64_t blocks = LoadBe32(d, 8);
        if (lba > m_nBlocks || blocks > m_nBlocks - lba) return CheckCondition(request, sense, kLbaOutOfRange, 0);
        total += blocks;
    }
    if (total > UnmapLimits().maxBlocks) return CheckCondition(request, sense, kInvalidParameter, 0);
    for (std::uint32_t i = 0; i < descriptors; ++i) {
        const BYTE* d = list + scsi::kUnmapHeaderLength + i * scsi::kUnmapDescriptorLength;
        const BOOL done = HandBack(request, sense, LoadBe64(d, 0), LoadBe32(d, 8));
        if (!done || request.ScsiStatus != scsi::kStatusGood) return done;
    }
    return Good(request, sent);
}

BOOL ScsiTranslatorFile::WriteSame16(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense)
{
    if (UnmapLimits().maxBlocks == 0) return CheckCondition(request, sense, kInvalidOpcode, 0, FieldAt(0));
    if (request.CdbLength < 16) return CheckCondition(request, sense, kInvalidField, 0, FieldAt(0));
    if (request.DataTransferLength != 0 && request.DataIn != SCSI_IOCTL_DATA_OUT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BYTE* cdb = request.Cdb;
    // Only a WRITE SAME that hands its blocks back is served, and only with a block of zeros (or
    // none, NDOB in bit 0), which is what a block handed back here reads as.
    constexpr BYTE kNoDataOut = 0x01;
    if ((cdb[1] & scsi::kWriteSameUnmap) == 0 || (cdb[1] & 0xE0) != 0)
        return CheckCondition(request, sense, kInvalidField, 0, FieldAt(1));
    if ((cdb[1] & kNoDataOut) == 0) {
        if (request.DataTransferLength != kBlockSize) return CheckCondition(request, sense, kInvalidField, 0, FieldAt(1));
        const BYTE* data = static_cast<const BYTE*>(request.DataBuffer);
        for (std::uint32_t i = 0; i < kBlockSize; ++i)
            if (data[i] != 0) return CheckCondition(request, sense, kInvalidField, 0, FieldAt(1));
    }
    const DWORD sent = request.DataTransferLength;
    const std::uint64_t lba = LoadBe64(cdb, 2);
    const std::uint64_t blocks = LoadBe32(cdb, 10);
    if (blocks == 0 || blocks > UnmapLimits().maxBlocks) return CheckCondition(request, sense, kInvalidField, 0, FieldAt(10));
    if (m_nBlocks == 0) return CheckCondition(request, sense, kMediumNotPresent, 0);
    if (lba > m_nBlocks || blocks > m_nBlocks - lba) return CheckCondition(request, sense, kLbaOutOfRange, 0, BlockAt(lba));
    const BOOL done = HandBack(request, sense, lba, blocks);
    if (!done || request.ScsiStatus != scsi::kStatusGood) return done;
    return Good(request, sent);
}

BOOL ScsiTranslatorFile::HandBack(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense, std::uint64_t lba,
                                  std::uint64_t blocks)
{
    if (blocks == 0) return Good(request, 0);
    const off_t offset = static_cast<off_t>(lba * kBlockSize);
    const off_t length = static_cast<off_t>(blocks * kBlockSize);
    int result = 0;
    do {
        result = m_bBlockDevice ? Sys().discard(Descriptor(), offset, length) : Sys().punchHole(Descriptor(), offset, length);
    } while (result != 0 && errno == EINTR);
    // Whatever the outcome, part of the range may have been handed back.
    m_bWritten = true;
    if (result == 0) return Good(request, 0);
    if (MediumGoneErrno(errno)) {
        m_nBlocks = 0;
        return CheckCondition(request, sense, kMediumNotPresent, 0);
    }
    if (errno == ETIMEDOUT) {
        SetLastError(ERROR_SEM_TIMEOUT);  // as a transfer that timed out (Transfer)
        return FALSE;
    }
    // A file system or a device that cannot do it after all (EOPNOTSUPP, ENOTTY): the command is
    // refused as a device that lacks it refuses it, and nothing was handed back.
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == ENOSYS || errno == EINVAL)
        return CheckCondition(request, sense, kInvalidOpcode, 0, FieldAt(0));
    return CheckCondition(request, sense, kWriteError, 0, BlockAt(lba));
}

BOOL ScsiTranslatorFile::ReadCapacity(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense)
{
    const bool sixteen = request.Cdb[0] == scsi::kOpServiceActionIn16;
    if (request.CdbLength < (sixteen ? 16 : 10)) return CheckCondition(request, sense, kInvalidField, 0, FieldAt(0));
    if (request.DataTransferLength != 0 && request.DataIn != SCSI_IOCTL_DATA_IN) {
        SetLastError(ERROR_INVALID_PARAMETER);  // data would flow against the command
        return FALSE;
    }
    // Without PMI (byte 8 of the 10-byte form, 14 of the 16-byte one, bit 0) the LOGICAL BLOCK
    // ADDRESS field must be zero (obsolete in the 16-byte form, where it is bytes 2 to 9).
    if (!sixteen && (request.Cdb[8] & 0x01) == 0 && LoadBe32(request.Cdb, 2) != 0)
        return CheckCondition(request, sense, kInvalidField, 0, FieldAt(2));

    std::uint64_t blocks = 0;
    if (QueryBlocks(blocks) == Medium::Gone || blocks == 0) {
        m_nBlocks = 0;
        return CheckCondition(request, sense, kMediumNotPresent, 0);
    }
    m_nBlocks = blocks;
    if (sixteen) {
        // The 32-byte reply: last LBA, block length, and zeros for one logical block per physical
        // block, aligned at 0, and no protection or provisioning; as much of it as the allocation
        // length (bytes 10 to 13) and the buffer take.
        BYTE reply[scsi::kReadCapacity16ReplySize] = {};
        StoreBe32(reply, 0, static_cast<std::uint32_t>((blocks - 1) >> 32));
        StoreBe32(reply, 4, static_cast<std::uint32_t>(blocks - 1));
        StoreBe32(reply, 8, kBlockSize);
        DWORD length = LoadBe32(request.Cdb, 10);
        if (length > sizeof reply) length = sizeof reply;
        if (length > request.DataTransferLength) length = request.DataTransferLength;
        if (length != 0) std::memcpy(request.DataBuffer, reply, length);
        return Good(request, length);
    }
    // A medium of 2^32 blocks or more answers 0xFFFFFFFF, which sends a host to READ CAPACITY(16).
    const std::uint32_t lastLba = blocks - 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(blocks - 1);
    BYTE reply[8];
    StoreBe32(reply, 0, lastLba);
    StoreBe32(reply, 4, kBlockSize);
    const DWORD length = request.DataTransferLength < sizeof reply ? request.DataTransferLength : DWORD{sizeof reply};
    if (length != 0) std::memcpy(request.DataBuffer, reply, length);
    return Good(request, length);
}

BOOL ScsiTranslatorFile::Transfer(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense, bool write)
{
    // READ(10) and WRITE(10): a 32-bit LBA in bytes 2 to 5 and 16 bits of length in 7 and 8; the
    // 16-byte forms: 64 bits of LBA in bytes 2 to 9 and 32 of length in 10 to 13.
    const bool sixteen = request.Cdb[0] == scsi::kOpRead16 || request.Cdb[0] == scsi::kOpWrite16;
    if (request.CdbLength < (sixteen ? 16 : 10)) return CheckCondition(request, sense, kInvalidField, 0, FieldAt(0));
    const BYTE* cdb = request.Cdb;
    const std::uint64_t lba =
        sixteen ? (std::uint64_t{LoadBe32(cdb, 2)} << 32) | LoadBe32(cdb, 6) : std::uint64_t{LoadBe32(cdb, 2)};
    const std::uint32_t blocks = sixteen ? LoadBe32(cdb, 10) : LoadBe16(cdb, 7);
    const std::uint16_t lengthField = sixteen ? 10 : 7;
    const UCHAR direction = write ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN;
    if (request.DataTransferLength != 0 && request.DataIn != direction) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // RDPROTECT/WRPROTECT (byte 1, bits 7-5) ask for protection information this medium lacks.
    if ((cdb[1] & 0xE0) != 0) return CheckCondition(request, sense, kInvalidField, 0, FieldAt(1));
    // The data buffer must hold exactly the blocks the command moves.
    if (std::uint64_t{blocks} * kBlockSize != request.DataTransferLength)
        return CheckCondition(request, sense, kInvalidField, 0, FieldAt(lengthField));

    // The medium's size is not asked again per command: a system call costs as much as a tenth of
    // a 64 KiB write here. A medium that went away shows in the transfer itself (no data where the
    // capacity promised some, or ENOMEDIUM/ENODEV from a device), and READ CAPACITY asks afresh.
    if (m_nBlocks == 0) return CheckCondition(request, sense, kMediumNotPresent, 0);
    if (lba > m_nBlocks || blocks > m_nBlocks - lba) return CheckCondition(request, sense, kLbaOutOfRange, 0, BlockAt(lba));
    // Except before a write to an image's last block: written past a shorter end, it would grow a
    // file that another program cut short back to its size, and the loss would go unseen at close.
    std::uint64_t now = 0;
    if (write && !m_bBlockDevice && lba + blocks == m_nBlocks &&
        (QueryBlocks(now) == Medium::Gone || now != m_nBlocks)) {
        m_nBlocks = 0;
        return CheckCondition(request, sense, kMediumChanged, 0);
    }

    auto* const data = static_cast<BYTE*>(request.DataBuffer);
    const std::uint64_t total = request.DataTransferLength;
    const off_t start = static_cast<off_t>(lba * kBlockSize);
    std::uint64_t done = 0;
    while (done < total) {
        const ssize_t n = write ? Sys().pwrite(Descriptor(), data + done, total - done, start + static_cast<off_t>(done))
                                : Sys().pread(Descriptor(), data + done, total - done, start + static_cast<off_t>(done));
        if (n > 0) {
            done += static_cast<std::uint64_t>(n);
            m_bWritten = m_bWritten || write;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Only whole blocks count as transferred; the sense data names the first one missing.
        const std::uint64_t whole = done / kBlockSize * kBlockSize;
        const DWORD moved = static_cast<DWORD>(whole);
        // End of data inside the capacity, or a device that went away: the card was taken out.
        if ((n == 0 && !write) || (n < 0 && MediumGoneErrno(errno))) {
            m_nBlocks = 0;  // nothing more goes to it, and a write cannot grow an image back
            return CheckCondition(request, sense, kMediumNotPresent, moved);
        }
        // The file system that holds an image is full: no fault of the medium, and the request
        // fails as a host-side error, the way a pass-through call the system could not carry out does.
        if (write && n < 0 && HostFileSystemFull(errno)) {
            SetLastError(WinErrorFromErrno(errno));
            return FALSE;
        }
        // The device did not answer within the block layer's time-out (BLK_STS_TIMEOUT reaches the
        // caller as ETIMEDOUT): the call fails as a pass-through request that timed out fails, not as
        // a bad block, so that the caller does not wait it out again block by block.
        if (n < 0 && errno == ETIMEDOUT) {
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
        return CheckCondition(request, sense, write ? kWriteError : kUnrecoveredRead, moved,
                              BlockAt(lba + whole / kBlockSize));
    }
    // FUA (byte 1, bit 3): the blocks must be on the medium before the command completes.
    if (write && (cdb[1] & 0x08) != 0 && Sys().fdatasync(Descriptor()) != 0)
        return CheckCondition(request, sense, kWriteError, 0, BlockAt(lba));
    return Good(request, static_cast<DWORD>(total));
}

}  // namespace platform
