// SPDX-License-Identifier: GPL-3.0-or-later
// CScsiDevice: one logical unit of the card reader, driven by SCSI block commands via pass-through.
#pragma once

#include <cstdint>

#include "platform/CString.h"
#include "platform/SdSlotErase.h"
#include "platform/WinTypes.h"

// What a device says about handing blocks back (its Block Limits and Logical Block Provisioning
// pages). A page the device does not list leaves its fields 0.
struct ScsiProvisioning {
    BOOL bLbpu = FALSE;    // takes UNMAP
    BOOL bLbpws = FALSE;   // takes WRITE SAME(16) with the unmap bit
    BOOL bLbprz = FALSE;   // a block handed back reads as zeros
    BOOL bBlockLimits = FALSE;  // the Block Limits page was read
    DWORD dwMaxUnmapLbaCount = 0;       // blocks one UNMAP may hand back; 0: no UNMAP
    DWORD dwMaxUnmapDescriptors = 0;
    DWORD dwOptimalUnmapGranularity = 0;  // blocks; 0: not stated
    ULONGLONG qwMaxWriteSameLength = 0;   // blocks; 0: no limit stated
};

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

    // Read10 and Write10, or Read16 and Write16 for blocks that reach past 2^32 - 1: the 10-byte
    // commands are what every reader takes, the 16-byte ones what readers of cards of 2 TiB and more do.
    int ReadBlocks(std::uint64_t lba, DWORD blocks, void* buffer, DWORD bytes);
    int WriteBlocks(std::uint64_t lba, DWORD blocks, const void* buffer, DWORD bytes);
    // ReadBlocks and WriteBlocks from a buffer anywhere in memory: one that is not page-aligned (the
    // transfers past the system's cache take aligned memory only) goes through bounce, a page-aligned
    // buffer of bounceBytes; a transfer larger than that fails before any command.
    int ReadBlocksVia(std::uint64_t lba, DWORD blocks, void* buffer, BYTE* bounce, DWORD bounceBytes);
    int WriteBlocksVia(std::uint64_t lba, DWORD blocks, const void* buffer, BYTE* bounce, DWORD bounceBytes);
    // The card's blocks: READ CAPACITY(10), then (16) where the 10-byte reply is at its limit. false
    // when a command fails or the blocks are not 512 bytes.
    bool ReadCardSectors(std::uint64_t* sectors);

    // Reads the 8-byte READ CAPACITY(10) reply into buffer and, on success, m_nLastLba and
    // m_nBlockLength; on failure both keep their values.
    int ReadCapacity(void* buffer, DWORD length);
    // Reads the READ CAPACITY(16) reply (at least its first 12 bytes) into buffer and, on success,
    // m_nLastLba16 and m_nBlockLength; m_nLastLba is left as READ CAPACITY(10) said.
    int ReadCapacity16(void* buffer, DWORD length);

    // Reads vital product data page page (INQUIRY with EVPD) into buffer. 1 on success.
    int InquiryVpd(BYTE page, void* buffer, DWORD length);
    // Reads the Block Limits and Logical Block Provisioning pages, each only when the device lists it
    // among its supported pages: some USB bridges stop answering when asked for a page they lack.
    // 1 with *out filled (all FALSE and 0 when the device lists neither page); 0 when a command
    // failed for another reason than an ILLEGAL REQUEST (a device without VPD pages).
    int QueryProvisioning(ScsiProvisioning* out);
    // Hands blocks from lba back to the device: one UNMAP with one block descriptor, or one WRITE
    // SAME(16) with the unmap bit and a block of zeros. 1 on success, 0 on failure (the sense data
    // in m_bSenseKey tells an ILLEGAL REQUEST, a device that cannot do it, from other failures).
    // Both wait m_nEraseTimeout seconds: a device may take long to hand back many blocks.
    int Unmap(ULONGLONG lba, DWORD blocks);
    int WriteSameUnmap(ULONGLONG lba, DWORD blocks);
    // The card's own erase where the device is a card in a built-in SD or MMC slot whose system takes
    // its commands from programs (platform/SdSlotErase.h). QuerySdSlotErase: 1 with *out filled, 0
    // when the device is not open. EraseSdSlot: 1 when every command of the erase of blocks from lba
    // was acknowledged; 0 with the system's answer in m_dwCommandError (no sense data) otherwise.
    // cardBlocks is the card's size, which tells how the card counts its addresses.
    int QuerySdSlotErase(ULONGLONG cardBlocks, platform::SdSlotErase* out);
    int EraseSdSlot(ULONGLONG cardBlocks, ULONGLONG lba, ULONGLONG blocks);

    // The most blocks one READ(10) or WRITE(10) may move from a buffer aligned to 4096 bytes, as the
    // adapter in front of the device states it (IOCTL_STORAGE_QUERY_PROPERTY); 128, the length every
    // adapter takes, when it states nothing.
    DWORD QueryMaxTransferBlocks();

    HANDLE m_hDevice;
    CString m_strPath;
    DWORD m_nTransferred;
    BYTE m_nLun;
    DWORD m_nTimeout;
    DWORD m_nEraseTimeout;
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
    // The status byte of the last command the device answered.
    BYTE m_bLastScsiStatus;

private:
    // Sends a WRITE command block, noting whether it went to the card (m_bWriteTried, m_bWriteSent).
    int SendWrite(const BYTE* cdb, const void* buffer, DWORD bytes);
    // Remembers a failed command's system error and sense data; returns status.
    struct FailureState {
        BOOL failed;
        DWORD error;
        BYTE key, asc, ascq;
    };
    FailureState SaveFailure() const;
    void RestoreFailure(const FailureState& state);
    // Sends UNMAP or WRITE SAME(16) with its data out and notes, as Write10 does, whether the card may have changed.
    int HandBack(const BYTE* cdb, void* data, DWORD length);
    LONG Execute(UCHAR direction, const BYTE* cdb, void* buffer, DWORD length, DWORD timeout);
    LONG NoteFailure(LONG status, DWORD error, const BYTE* sense, DWORD senseLength);
};
