// SPDX-License-Identifier: GPL-3.0-or-later
// CMemoryDevice: an in-memory sector device for engine tests that can fail or shorten the k-th transfer.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/MediaFormatter.h"

struct Transfer {
    bool bWrite;
    std::uint32_t dwLba;
    std::int32_t nCount;
};

class CMemoryDevice : public CMediaFormatter {
public:
    enum class FaultMode { Fail, Short };

    explicit CMemoryDevice(std::uint32_t sectors, std::uint8_t fill = 0) : m_image(std::size_t(sectors) * 512, fill) {}
    // A device of `sectors` of which only the first `backed` are stored; the others read as `fill`
    // and writes to them are logged but dropped. Big layouts need no gigabytes of memory.
    CMemoryDevice(std::uint32_t sectors, std::uint8_t fill, std::uint32_t backed)
        : m_image(std::size_t(backed) * 512, fill), m_nSectors(sectors), m_fill(fill)
    {
    }

    // The k-th transfer (1-based, reads and writes counted together) fails: moves nothing and
    // returns 0, or in Short mode moves and reports one sector fewer than asked.
    void FailTransfer(int k, FaultMode mode)
    {
        m_nFaultAt = k;
        m_mode = mode;
    }

    std::int32_t GetSectorCount() override { return m_bReportCount ? m_nReportedCount : SectorCount(); }

    std::int32_t ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer) override
    {
        const std::int32_t n = Admit(false, lba, count);
        for (std::int32_t i = 0; i < n; ++i) {
            const std::size_t at = (std::size_t(lba) + i) * 512;
            if (at < m_image.size())
                std::memcpy(buffer + std::size_t(i) * 512, m_image.data() + at, 512);
            else
                std::memset(buffer + std::size_t(i) * 512, m_fill, 512);
        }
        return n;
    }

    std::int32_t WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer) override
    {
        const std::int32_t n = Admit(true, lba, count);
        if (n > 0) {
            for (std::int32_t i = 0; i < n; ++i) {
                const std::size_t at = (std::size_t(lba) + i) * 512;
                if (at < m_image.size())
                    std::memcpy(m_image.data() + at, buffer + std::size_t(i) * 512, 512);
            }
            if (m_bFaulted && m_nTransfers > m_nFaultAt)
                ++m_nWritesAfterFault;
        }
        return n;
    }

    std::int32_t SectorCount() const
    {
        return m_nSectors != 0 ? static_cast<std::int32_t>(m_nSectors) : static_cast<std::int32_t>(m_image.size() / 512);
    }
    std::uint8_t* Sector(std::uint32_t lba) { return m_image.data() + std::size_t(lba) * 512; }
    std::vector<std::uint8_t>& Image() { return m_image; }
    const std::vector<Transfer>& Log() const { return m_log; }
    void ClearLog() { m_log.clear(); }
    int Writes() const
    {
        int n = 0;
        for (const Transfer& t : m_log)
            n += t.bWrite ? 1 : 0;
        return n;
    }
    bool Faulted() const { return m_bFaulted; }
    int WritesAfterFault() const { return m_nWritesAfterFault; }
    void ReportSectorCount(std::int32_t n)
    {
        m_bReportCount = true;
        m_nReportedCount = n;
    }
    const std::array<std::uint8_t, 512>& BootSector() const { return m_BootSector; }
    std::array<std::uint8_t, 512>& MutableBootSector() { return m_BootSector; }

private:
    std::int32_t Admit(bool write, std::uint32_t lba, std::int32_t count)
    {
        m_log.push_back({write, lba, count});
        ++m_nTransfers;
        if (count < 1)
            return 0;
        // Past the end of the medium nothing moves, as on a card.
        if (std::uint64_t(lba) + std::uint64_t(count) > std::uint64_t(SectorCount()))
            return 0;
        if (m_nTransfers == m_nFaultAt) {
            m_bFaulted = true;
            return m_mode == FaultMode::Fail ? 0 : count - 1;
        }
        return count;
    }

    std::vector<std::uint8_t> m_image;
    std::vector<Transfer> m_log;
    int m_nTransfers = 0;
    int m_nFaultAt = 0;
    FaultMode m_mode = FaultMode::Fail;
    bool m_bFaulted = false;
    int m_nWritesAfterFault = 0;
    std::uint32_t m_nSectors = 0;
    std::uint8_t m_fill = 0;
    bool m_bReportCount = false;
    std::int32_t m_nReportedCount = 0;
};
