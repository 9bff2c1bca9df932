// SPDX-License-Identifier: GPL-3.0-or-later
// CCapacityCheckJob: the capacity probe of one card, its sector operations sent as SCSI commands.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "device/ScsiDevice.h"
#include "engine/CapacityProbe.h"
#include "job/CardSession.h"
#include "job/FailureReason.h"
#include "platform/CString.h"
#include "platform/FileApi.h"
#include "platform/WinTypes.h"

class CCapacityCheckJob : public CScsiDevice, public CCapacityProbe {
public:
    CCapacityCheckJob();
    ~CCapacityCheckJob() override;

    // Sectors of the card from READ CAPACITY(10), or (16) for a card of 2 TiB and more; 0 when it
    // fails or the blocks are not 512 bytes.
    std::uint64_t GetSectorCount() override;
    // One command each: READ(10) or WRITE(10), READ(16) or WRITE(16) past sector 2^32 - 1. A buffer
    // aligned to 4096 bytes goes to the device as it is; any other, of 128 sectors at the most,
    // through an aligned one of the job's own.
    std::int32_t ReadSectors(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer) override;
    std::int32_t WriteSectors(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer) override;
    // What the card's adapter takes in one command (asked when the device is opened).
    std::uint32_t MaxTransferSectors() override { return m_nMaxTransfer; }
    // The card was pulled or changed, the reader went away, or the card is locked: no command that
    // follows can tell anything about its capacity.
    bool IsCardGone() override;
    void OnProbeProgress(std::uint32_t done, std::uint32_t total) override;

    // Checks the card of drive 'A' + driveIndex, whose device the card-reader service (or the front
    // end, for an image) gave as devicePath, in a card session: its volume is opened first, which
    // unmounts the card, and the card is flushed and dismounted at the end so that the system sees
    // the erased card. runValue marks this run's signatures. A write the card failed makes it a card
    // that fails from that sector on, never a good one. An interrupt the command line held back stops
    // the probe at its next command; what the probe wrote is zeroed again before the job ends.
    // Returns 1 with the verdict, or 0 with m_reason set (m_bCardWritten once a write went out).
    int Run(int driveIndex, const CString& devicePath, BYTE lun, std::uint64_t runValue, CapacityVerdict* verdict);

    // Told after every step of the probe (on the calling thread).
    std::function<void(std::uint32_t done, std::uint32_t total)> m_onProgress;
    CFailureReason m_reason;

private:
    // Opens m_strPath past the system's cache where the device allows it: a card read back through
    // the cache would show what was written even when the card kept nothing.
    static void OpenUncached(CScsiDevice& device);
    // Ends a run that failed: the reason from the device where no step gave one.
    int Fail();
    // Zeroes what the probe wrote, after it was stopped halfway; false when a write failed.
    bool ZeroWritten();

    CCardSession m_session{*this};
    // The sectors the probe wrote, as runs [first, end), for the zeroing after an interrupt.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_written;
    // The lowest sector of a write the card failed; kNoFailedWrite while none failed.
    static constexpr std::uint64_t kNoFailedWrite = ~std::uint64_t{0};
    std::uint64_t m_nFirstFailedWrite = kNoFailedWrite;
    bool m_bInterrupted = false;
    bool m_bZeroing = false;  // ZeroWritten's own writes: not stopped, not noted
    std::uint32_t m_nMaxTransfer = 128;
    // Transfers go through here: reads and writes that bypass the cache need aligned memory.
    alignas(4096) std::array<std::uint8_t, 128 * 512> m_buffer{};
};

// A run value for the probe's signatures that no earlier run shares.
std::uint64_t NewCapacityRunValue();
