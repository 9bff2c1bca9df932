// SPDX-License-Identifier: GPL-3.0-or-later
// CCardSweepJob: the overwrite and the surface test on an opened, confirmed card device.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "device/ScsiDevice.h"
#include "engine/CardSweep.h"
#include "job/FailureReason.h"
#include "job/SideThread.h"

// The sweep's three sector operations as READ(10) and WRITE(10), and READ(16) and WRITE(16) for the
// sectors past 2^32 - 1 (as the format sends them), on a device the caller opened (past
// the system's cache where it can) and whose warning the user confirmed; the job neither opens nor
// closes it.
class CCardSweepJob : public CCardSweep {
public:
    explicit CCardSweepJob(CScsiDevice& device);
    ~CCardSweepJob() override;

    std::uint64_t GetSectorCount() override;
    // A buffer on a page boundary goes to the device as it is; any other, of 128 sectors at the
    // most, through one of the job's own.
    std::int32_t ReadSectors(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer) override;
    std::int32_t WriteSectors(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer) override;
    // The card was pulled or changed, the reader went away or stopped answering, or the card is
    // locked: no command that follows can tell anything.
    bool IsCardGone() override;
    std::uint32_t MaxTransferSectors() override;
    // Flushes and drops the system's cached copy (platform::DropCachedSectors): the read-back asks
    // the card.
    bool FlushWrites() override;
    bool ShouldStop() override { return m_shouldStop && m_shouldStop(); }
    void OnProgress(const SweepProgress& progress) override;
    // An uncached command pins every page of its buffer: a 4 MiB read of an image in the host's
    // cache, in 4 KiB pages, takes over twice as long as in 2 MiB pages, and longer than dd's.
    void OnNewBuffer(std::uint8_t* data, std::size_t bytes) override;
    // The signatures are made and compared on a side thread while the device moves the other
    // buffer: the device never waits for the processor.
    void RunBeside(const std::function<void()>& work, const std::function<void()>& command) override
    {
        m_side.RunBeside(work, command);
    }

    // 1 when every sector was zeroed; 0 with m_reason (stopped, failed, gone).
    int RunOverwrite(OverwriteResult* result);
    // 1 when both passes ran over the whole card, with the result (bad sectors and a card that keeps
    // less than it reports are findings, not failures); 0 with m_reason.
    int RunSurfaceTest(std::uint64_t runValue, SurfaceResult* result);

    std::function<bool()> m_shouldStop;
    std::function<void(const SweepProgress&)> m_onProgress;
    CFailureReason m_reason;

private:
    CFailureReason DeviceReason(UINT fallback) const;

    CScsiDevice& m_device;
    CSideThread m_side;
    alignas(4096) std::array<std::uint8_t, 128 * 512> m_bounce{};
};

// Whether the last failure of device means it can no longer be reached: removed, changed, locked,
// gone from the bus or silent past its time-out.
bool IsDeviceUnreachable(const CScsiDevice& device);
