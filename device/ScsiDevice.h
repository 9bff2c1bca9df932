// SPDX-License-Identifier: GPL-3.0-or-later
// CScsiDevice: one logical unit of the card reader, driven by SCSI block commands via pass-through.
#pragma once

#include <cstdint>

#include "platform/CString.h"
#include "platform/WinTypes.h"

class CScsiDevice {
public:
    CScsiDevice();
    virtual ~CScsiDevice();
    CScsiDevice(const CScsiDevice&) = delete;
    CScsiDevice& operator=(const CScsiDevice&) = delete;

    // The path to open next, exactly as the card-reader service reported it.
    void SetPath(const CString& path);
    void SetLun(BYTE lun);

    // Opens m_strPath for reading and writing; a failure leaves the device closed and is not reported
    // (the commands that follow fail).
    void Open();
    // Returns 0 when closing the handle failed: what was written may not have reached the card (a
    // write-back error at close). 1 otherwise, also when nothing was open.
    int Close();

    // Sends one 16-byte command block. Returns 1 on success; 5 when the device reported a failure
    // (sense data, a status other than GOOD, or fewer bytes moved than length); otherwise the system
    // error code of the failed call, with ERROR_INVALID_FUNCTION read as 0 so no failure reads as 1.
    // m_nTransferred receives the byte count the driver reported, whatever the outcome.
    LONG ExecuteCdb(UCHAR direction, const BYTE* cdb, void* buffer, DWORD length);

    // 1 on success, 0 on failure. bytes is the buffer's length: blocks * 512.
    int Read10(DWORD lba, WORD blocks, void* buffer, DWORD bytes);
    int Write10(DWORD lba, WORD blocks, const void* buffer, DWORD bytes);
    // The same with the 64-bit addresses of READ(16) and WRITE(16), for blocks past 2^32 - 1.
    int Read16(std::uint64_t lba, DWORD blocks, void* buffer, DWORD bytes);
    int Write16(std::uint64_t lba, DWORD blocks, const void* buffer, DWORD bytes);

    // Reads the 8-byte READ CAPACITY(10) reply into buffer and, on success, m_nLastLba and
    // m_nBlockLength; on failure both keep their values.
    int ReadCapacity(void* buffer, DWORD length);
    // Reads the READ CAPACITY(16) reply (at least its first 12 bytes) into buffer and, on success,
    // m_nLastLba16 and m_nBlockLength; m_nLastLba is left as READ CAPACITY(10) said.
    int ReadCapacity16(void* buffer, DWORD length);

    // The most blocks one READ(10) or WRITE(10) may move from a buffer aligned to 4096 bytes, as the
    // adapter in front of the device states it (IOCTL_STORAGE_QUERY_PROPERTY); 128, the length every
    // adapter takes, when it states nothing.
    DWORD QueryMaxTransferBlocks();

    HANDLE m_hDevice;
    CString m_strPath;
    DWORD m_nTransferred;
    BYTE m_nLun;
    DWORD m_nTimeout;
    DWORD m_nLastLba;
    DWORD m_nBlockLength;
    std::uint64_t m_nLastLba16;

    // What the last failure looked like, for telling the user why a format failed: the system error
    // code of the last failed Open (0 after a successful one); whether a command has failed; for the
    // last one that did, the system error of the call (0 when the device itself reported the failure)
    // and its sense key, additional sense code and qualifier (all 0 when it brought no sense data).
    DWORD m_dwOpenError;
    BOOL m_bCommandFailed;
    DWORD m_dwCommandError;
    BYTE m_bSenseKey;
    BYTE m_bAsc;
    BYTE m_bAscq;
    // Whether a WRITE(10) or WRITE(16) has gone to an open device, and whether one may have changed the card: it
    // succeeded, or failed after the device took some of its data. From then on the card may hold
    // part of a write.
    BOOL m_bWriteTried;
    BOOL m_bWriteSent;

private:
    // Sends a WRITE command block, noting whether it went to the card (m_bWriteTried, m_bWriteSent).
    int SendWrite(const BYTE* cdb, const void* buffer, DWORD bytes);
    // Remembers a failed command's system error and sense data; returns status.
    LONG NoteFailure(LONG status, DWORD error, const BYTE* sense, DWORD senseLength);
};
