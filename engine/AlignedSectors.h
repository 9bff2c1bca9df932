// SPDX-License-Identifier: GPL-3.0-or-later
// CAlignedSectors: a run of sectors in whole pages, which a device reading past its cache takes as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// Memory on a 4096-byte boundary (or a larger power of two), rounded up to whole pages of that size:
// an uncached file or device (O_DIRECT, FILE_FLAG_NO_BUFFERING) moves it in one command without a copy.
class CAlignedSectors {
public:
    static constexpr std::size_t kAlignment = 4096;
    explicit CAlignedSectors(std::uint32_t sectors, std::size_t alignment = kAlignment)
        : m_nAlignment(alignment),
          m_nBytes((std::size_t{sectors} * 512 + alignment - 1) / alignment * alignment),
          m_pData(static_cast<std::uint8_t*>(::operator new(m_nBytes, std::align_val_t{alignment})))
    {
    }
    ~CAlignedSectors() { ::operator delete(m_pData, std::align_val_t{m_nAlignment}); }
    CAlignedSectors(const CAlignedSectors&) = delete;
    CAlignedSectors& operator=(const CAlignedSectors&) = delete;

    std::uint8_t* Data() const { return m_pData; }
    std::uint8_t* Sector(std::uint32_t index) const { return m_pData + std::size_t{index} * 512; }
    std::size_t Bytes() const { return m_nBytes; }

private:
    std::size_t m_nAlignment;
    std::size_t m_nBytes;
    std::uint8_t* m_pData;
};
