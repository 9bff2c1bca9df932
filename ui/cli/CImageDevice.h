// CImageDevice: the formatter over an image file, one sector transfer per file read or write.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "engine/MediaFormatter.h"

class CImageDevice : public CMediaFormatter {
public:
    CImageDevice() = default;
    ~CImageDevice() override;

    // Opens an existing regular file for reading and writing. Returns 1, or 0 with a message.
    int Open(const std::string& path, std::string* error);
    // Flushes and closes; returns 0 when the last writes could not be completed.
    int Close();

    std::int32_t GetSectorCount() override;
    std::int32_t ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer) override;
    std::int32_t WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer) override;

    // Sectors written so far, for the closing report.
    std::uint64_t SectorsWritten() const { return m_nSectorsWritten; }

private:
    std::int32_t Clip(std::uint32_t lba, std::int32_t count) const;

    std::fstream m_file;
    std::uint64_t m_nSectors = 0;
    std::uint64_t m_nSectorsWritten = 0;
};
