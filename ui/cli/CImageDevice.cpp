// CImageDevice: sector reads and writes on an image file through std::fstream.
#include "ui/cli/CImageDevice.h"

#include <filesystem>
#include <limits>

CImageDevice::~CImageDevice()
{
    Close();
}

int CImageDevice::Open(const std::string& path, std::string* error)
{
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) {
        *error = "'" + path + "' does not exist (give --sectors or --size to create it)";
        return 0;
    }
    // Only image files: a device node or a directory given by mistake is never written.
    if (!std::filesystem::is_regular_file(st)) {
        *error = "'" + path + "' is not a regular image file";
        return 0;
    }
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec) {
        *error = "cannot read the size of '" + path + "': " + ec.message();
        return 0;
    }
    m_file.open(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!m_file.is_open()) {
        *error = "cannot open '" + path + "' for reading and writing";
        return 0;
    }
    m_nSectors = bytes / 512;
    m_nSectorsWritten = 0;
    return 1;
}

int CImageDevice::Close()
{
    if (!m_file.is_open())
        return 1;
    m_file.flush();
    const bool ok = !m_file.fail();
    m_file.close();
    return ok && !m_file.fail() ? 1 : 0;
}

std::int32_t CImageDevice::GetSectorCount()
{
    // The interface counts in a signed 32-bit number; a larger image is no usable medium.
    if (!m_file.is_open() || m_nSectors > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return 0;
    return static_cast<std::int32_t>(m_nSectors);
}

std::int32_t CImageDevice::Clip(std::uint32_t lba, std::int32_t count) const
{
    // Like a card, the image does not grow: a transfer stops at its last sector.
    if (count < 1 || lba >= m_nSectors)
        return 0;
    const std::uint64_t left = m_nSectors - lba;
    return static_cast<std::int32_t>(left < static_cast<std::uint64_t>(count) ? left : count);
}

std::int32_t CImageDevice::ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer)
{
    const std::int32_t n = Clip(lba, count);
    if (n == 0 || !m_file.is_open())
        return 0;
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(lba) * 512);
    m_file.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(n) * 512);
    const std::streamsize got = m_file.gcount();
    m_file.clear();
    return static_cast<std::int32_t>(got / 512);
}

std::int32_t CImageDevice::WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer)
{
    const std::int32_t n = Clip(lba, count);
    if (n == 0 || !m_file.is_open())
        return 0;
    m_file.clear();
    m_file.seekp(static_cast<std::streamoff>(lba) * 512);
    m_file.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(n) * 512);
    // Pushed to the file now, so that a failure is seen by the write that caused it.
    m_file.flush();
    if (m_file.fail()) {
        m_file.clear();
        return 0;
    }
    m_nSectorsWritten += static_cast<std::uint64_t>(n);
    return n;
}
