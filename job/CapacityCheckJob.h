// SPDX-License-Identifier: GPL-3.0-or-later
// CCapacityCheckJob: the capacity probe of one card, its sector operations sent as SCSI commands.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "device/ScsiDevice.h"
#include "engine/CapacityProbe.h"
#include "job/FailureReason.h"
#include "platform/CString.h"
#include "platform/FileApi.h"
#include "platform/WinTypes.h"

class CCapacityCheckJob : public CScsiDevice, public CCapacityProbe {
public:
    CCapacityCheckJob();
    ~CCapacityCheckJob() override;

    // Sectors of the card from READ CAPACITY(10); 0 when it fails or the blocks are not 512 bytes.
    std::int32_t GetSectorCount() override;
    // One command each. A buffer aligned to 4096 bytes goes to the device as it is; any other, of
    // 128 sectors at the most, through an aligned one of the job's own.
    std::int32_t ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer) override;
    std::int32_t WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer) override;
    // What the card's adapter takes in one command (asked when the device is opened).
    std::uint32_t MaxTransferSectors() override { return m_nMaxTransfer; }
    // The card was pulled or changed, the reader went away, or the card is locked: no command that
    // follows can tell anything about its capacity.
    bool IsCardGone() override;
    void OnProbeProgress(std::uint32_t done, std::uint32_t total) override;

    // Checks the card of drive 'A' + driveIndex, whose device the card-reader service (or the front
    // end, for an image) gave as devicePath: its volume is opened first, which unmounts the card, and
    // dismounted at the end so that the system sees the erased card. runValue marks this run's
    // signatures. Returns 1 with the verdict, or 0 with m_reason set.
    int Run(int driveIndex, const CString& devicePath, BYTE lun, std::uint64_t runValue, CapacityVerdict* verdict);

    // Told after every step of the probe (on the calling thread).
    std::function<void(std::uint32_t done, std::uint32_t total)> m_onProgress;
    CFailureReason m_reason;

private:
    // Opens m_strPath past the system's cache where the device allows it: a card read back through
    // the cache would show what was written even when the card kept nothing.
    void OpenUncached();

    platform::Refusal m_openRefusal;
    std::uint32_t m_nMaxTransfer = 128;
    // Transfers go through here: reads and writes that bypass the cache need aligned memory.
    alignas(4096) std::array<std::uint8_t, 128 * 512> m_buffer{};
};

// A run value for the probe's signatures that no earlier run shares.
std::uint64_t NewCapacityRunValue();
