// SPDX-License-Identifier: GPL-3.0-or-later
// CFileDevice: the formatter over a sparse image file, for checks by tools that read images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/MediaFormatter.h"

// Serves sector transfers from an image file of 512-byte sectors through one stream that reads and
// writes share. The 32-bit calls forward to the 64-bit ones, which turn a sector number into a
// byte offset. A read crossing the end returns the sectors it got, while such a write moves
// nothing.
class CFileDevice : public CMediaFormatter {
public:
    // A new file of sectors, or with keep the file as it is (its size is then the device's).
    CFileDevice(const std::string& path, std::uint64_t sectors, bool keep = false) : m_nSectors(sectors)
    {
        if (!keep) {
            // Opening for both reading and writing does not create a missing file, so this creates
            // or empties it first.
            std::ofstream(path, std::ios::binary).close();
            std::filesystem::resize_file(path, sectors * 512);
        }
        // The file's size replaces the argument; a partial last sector is not counted.
        m_nSectors = std::filesystem::file_size(path) / 512;
        m_file.open(path, std::ios::in | std::ios::out | std::ios::binary);
    }
    std::int32_t GetSectorCount() override { return static_cast<std::int32_t>(m_nSectors); }
    std::uint64_t GetDeviceSectors() override { return m_nSectors; }
    std::int32_t ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer) override
    {
        return ReadSectors64(lba, count, buffer);
    }
    std::int32_t WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer) override
    {
        return WriteSectors64(lba, count, buffer);
    }
    std::int32_t ReadSectors64(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer) override
    {
        m_file.seekg(static_cast<std::streamoff>(lba * 512));
        m_file.read(reinterpret_cast<char*>(buffer), std::streamsize(count) * 512);
        const auto got = m_file.gcount();
        // A short read sets the fail bit, which would make every later seek and transfer fail.
        m_file.clear();
        return static_cast<std::int32_t>(got / 512);
    }
    std::int32_t WriteSectors64(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer) override
    {
        // Writing past the end would grow the file.
        if (lba + std::uint64_t(count) > m_nSectors)
            return 0;
        m_file.seekp(static_cast<std::streamoff>(lba * 512));
        m_file.write(reinterpret_cast<const char*>(buffer), std::streamsize(count) * 512);
        // Flushing brings out buffered write errors before the check below.
        m_file.flush();
        return m_file.fail() ? 0 : count;
    }

private:
    std::uint64_t m_nSectors;
    std::fstream m_file;
};
