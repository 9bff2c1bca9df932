// SPDX-License-Identifier: GPL-3.0-or-later
// SgIoFile: a device that takes the kernel's SCSI pass-through (SG_IO) receives each command as it is.
#include "SgIoFile.h"

#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "ErrnoMapping.h"
#include "platform/FileApi.h"
#include "platform/SystemCalls.h"
#include "platform/SystemRoots.h"

namespace platform {
namespace {

// host_status values of the Linux SCSI mid-layer (DID_*).
constexpr unsigned kDidNoConnect = 0x01;
constexpr unsigned kDidTimeOut = 0x03;
constexpr unsigned kDidBadTarget = 0x04;
// driver_status: the low four bits say what the driver did (DRIVER_* values).
constexpr unsigned kDriverStatusMask = 0x0F;
constexpr unsigned kDriverTimeout = 0x06;
constexpr unsigned kDriverSense = 0x08;

// The first version of the sg driver that has the sg_io_hdr interface.
constexpr int kFirstSgIoVersion = 30000;

constexpr DWORD kPageBytes = 4096;

}  // namespace

bool SgIoFile::Accepts(int fd)
{
    int version = 0;
    return Sys().ioctl(fd, SG_GET_VERSION_NUM, &version) == 0 && version >= kFirstSgIoVersion;
}

BOOL SgIoFile::PassThrough(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense)
{
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    if (request.DataTransferLength == 0) {
        io.dxfer_direction = SG_DXFER_NONE;
    } else if (request.DataIn == SCSI_IOCTL_DATA_IN) {
        io.dxfer_direction = SG_DXFER_FROM_DEV;
    } else if (request.DataIn == SCSI_IOCTL_DATA_OUT) {
        io.dxfer_direction = SG_DXFER_TO_DEV;
    } else {
        // A data phase of unknown direction has no safe counterpart in SG_IO.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The LUN is the node's own: /dev/sdX and /dev/sgN each stand for one logical unit, as a disk
    // handle does on Windows, where the class driver puts its own address into the request.
    io.cmd_len = request.CdbLength;
    io.cmdp = request.Cdb;
    io.mx_sb_len = request.SenseInfoLength;
    io.sbp = sense;
    io.dxfer_len = request.DataTransferLength;
    io.dxferp = request.DataBuffer;
    io.timeout = request.TimeOutValue > UINT_MAX / 1000 ? UINT_MAX : request.TimeOutValue * 1000;

    if (Sys().ioctl(Descriptor(), SG_IO, &io) != 0) {
        SetLastError(WinErrorFromErrno(errno));
        return FALSE;
    }
    // The transport failed before the device could answer: the call itself fails, as the storage
    // driver fails the request with a time-out or a missing device.
    const unsigned driver = io.driver_status & kDriverStatusMask;
    if (io.host_status == kDidTimeOut || driver == kDriverTimeout) {
        SetLastError(ERROR_SEM_TIMEOUT);
        return FALSE;
    }
    if (io.host_status == kDidNoConnect || io.host_status == kDidBadTarget) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    if (io.host_status != 0 || (driver != 0 && driver != kDriverSense)) {
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    request.ScsiStatus = io.status;
    request.SenseInfoLength = io.sb_len_wr < request.SenseInfoLength ? io.sb_len_wr : request.SenseInfoLength;
    const unsigned resid = io.resid > 0 ? static_cast<unsigned>(io.resid) : 0;
    request.DataTransferLength = resid < request.DataTransferLength ? request.DataTransferLength - resid : 0;
    return TRUE;
}

BOOL SgIoFile::QueryAdapter(STORAGE_ADAPTER_DESCRIPTOR& adapter)
{
    const SystemCalls& calls = Sys();
    struct stat st {};
    if (calls.fstat(Descriptor(), &st) != 0) {
        SetLastError(WinErrorFromErrno(errno));
        return FALSE;
    }
    // BLKSECTGET: a disk's block layer answers in 512-byte sectors (an unsigned short), the SCSI
    // generic driver in bytes (an int).
    DWORD bytes = 0;
    if (S_ISBLK(st.st_mode)) {
        unsigned short sectors = 0;
        if (calls.ioctl(Descriptor(), BLKSECTGET, &sectors) != 0) {
            SetLastError(WinErrorFromErrno(errno));
            return FALSE;
        }
        bytes = DWORD{sectors} * 512;
    } else {
        int count = 0;
        if (calls.ioctl(Descriptor(), BLKSECTGET, &count) != 0) {
            SetLastError(WinErrorFromErrno(errno));
            return FALSE;
        }
        bytes = count > 0 ? static_cast<DWORD>(count) : 0;
    }
    adapter.MaximumTransferLength = bytes;
    // A buffer of that length that does not start on a page boundary spans one page more.
    adapter.MaximumPhysicalPages = bytes / kPageBytes + 1;
    // The block layer's default DMA alignment; a buffer off it is copied, not refused.
    adapter.AlignmentMask = 511;
    return TRUE;
}

}  // namespace platform
