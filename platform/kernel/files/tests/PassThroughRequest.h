// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: builds one pass-through request with its sense area and sends it to a handle.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiPassThrough.h"

namespace testing_support {

struct Request {
    SCSI_PASS_THROUGH_DIRECT sptd;
    BYTE sense[32];
};

struct Outcome {
    BOOL ok;
    DWORD error;  // GetLastError after a failed call
    DWORD returned;
    Request request;

    BYTE SenseKey() const { return request.sense[2] & 0x0F; }
    BYTE Asc() const { return request.sense[12]; }
    BYTE Ascq() const { return request.sense[13]; }
};

using Cdb = std::array<BYTE, 16>;

// A READ(10) or WRITE(10) block: LBA in bytes 2-5, blocks in bytes 7-8, big-endian.
inline Cdb Transfer10(BYTE opcode, DWORD lba, WORD blocks, BYTE flags = 0)
{
    return {opcode, flags, static_cast<BYTE>(lba >> 24), static_cast<BYTE>(lba >> 16), static_cast<BYTE>(lba >> 8),
            static_cast<BYTE>(lba), 0, static_cast<BYTE>(blocks >> 8), static_cast<BYTE>(blocks)};
}

// A READ(16) or WRITE(16) block: LBA in bytes 2-9, blocks in bytes 10-13, big-endian.
inline Cdb Transfer16(BYTE opcode, std::uint64_t lba, DWORD blocks)
{
    Cdb cdb{};
    cdb[0] = opcode;
    for (int i = 0; i < 8; ++i) cdb[2 + i] = static_cast<BYTE>(lba >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i) cdb[10 + i] = static_cast<BYTE>(blocks >> (24 - 8 * i));
    return cdb;
}

inline Outcome Send(HANDLE handle, const Cdb& cdb, UCHAR dataIn, void* buffer, DWORD length)
{
    Outcome outcome{};
    Request& r = outcome.request;
    std::memset(&r, 0, sizeof r);
    r.sptd.Length = sizeof r.sptd;
    r.sptd.CdbLength = 16;
    r.sptd.SenseInfoLength = sizeof r.sense;
    r.sptd.DataIn = dataIn;
    r.sptd.DataTransferLength = length;
    r.sptd.TimeOutValue = 5;
    r.sptd.DataBuffer = buffer;
    r.sptd.SenseInfoOffset = sizeof r.sptd;
    std::memcpy(r.sptd.Cdb, cdb.data(), cdb.size());
    outcome.ok = DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, sizeof r, &r, sizeof r, &outcome.returned,
                                 nullptr);
    outcome.error = outcome.ok ? 0 : GetLastError();
    return outcome;
}

}  // namespace testing_support
