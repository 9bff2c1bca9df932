// SPDX-License-Identifier: GPL-3.0-or-later
// The storage pass-through request (SCSI_PASS_THROUGH_DIRECT) and its control code, in the 64-bit layout.
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

// Control code of a pass-through request whose data buffer the driver uses in place (0x4D014:
// IOCTL_SCSI_BASE 4, function 0x405, METHOD_BUFFERED, read and write access).
constexpr DWORD IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x0004D014u;

// DataIn values.
constexpr UCHAR SCSI_IOCTL_DATA_OUT = 0;
constexpr UCHAR SCSI_IOCTL_DATA_IN = 1;
constexpr UCHAR SCSI_IOCTL_DATA_UNSPECIFIED = 2;

// Field order and widths as the storage driver interface defines them; natural alignment of a
// 64-bit build puts DataBuffer at 24 and the whole record at 56 bytes (44 in a 32-bit build).
struct SCSI_PASS_THROUGH_DIRECT {
    USHORT Length;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    LPVOID DataBuffer;
    ULONG SenseInfoOffset;
    UCHAR Cdb[16];
};
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == 8);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == 16);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 32);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 36);
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56, "64-bit layout of the pass-through record");
