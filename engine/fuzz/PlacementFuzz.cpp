// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: hostile sector 0 and boot sector against LocateVolume, CopyFileToRoot and WriteVolumeLabel.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/LittleEndian.h"
#include "engine/MediaFormatter.h"

namespace {

// A device of up to 2^22 sectors that stores only the sectors that were given or written; every
// other sector reads as zeros.
class CSparseDevice : public CMediaFormatter {
public:
    explicit CSparseDevice(std::int32_t sectors) : m_nSectors(sectors) {}
    std::int32_t GetSectorCount() override { return m_nSectors; }
    std::int32_t ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer) override
    {
        if (count < 1 || std::int64_t(lba) + count > m_nSectors)
            return 0;
        for (std::int32_t i = 0; i < count; ++i) {
            auto it = m_sectors.find(lba + i);
            if (it == m_sectors.end())
                std::memset(buffer + std::size_t(i) * 512, 0, 512);
            else
                std::memcpy(buffer + std::size_t(i) * 512, it->second.data(), 512);
        }
        return count;
    }
    std::int32_t WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer) override
    {
        if (count < 1 || std::int64_t(lba) + count > m_nSectors)
            return 0;
        for (std::int32_t i = 0; i < count; ++i)
            Put(lba + i, buffer + std::size_t(i) * 512, 512);
        return count;
    }
    void Put(std::uint32_t lba, const std::uint8_t* bytes, std::size_t n)
    {
        std::vector<std::uint8_t>& s = m_sectors[lba];
        s.assign(512, 0);
        std::memcpy(s.data(), bytes, n < 512 ? n : 512);
    }

private:
    std::int32_t m_nSectors;
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_sectors;
};

std::string g_hostFile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // One small host file to copy: three clusters of the smallest size plus a tail.
    g_hostFile = "/tmp/miravel-fuzz-KERNEL.SYS";
    if (FILE* f = std::fopen(g_hostFile.c_str(), "wb")) {
        std::vector<std::uint8_t> bytes(1600, 0x5A);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return 0;
}

// Input: sector 0 (512 bytes), the boot sector (512), the device size in sectors (4, little-endian,
// kept below 2^22), an operation byte, then sectors that follow the boot sector (FAT, root).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1029)
        return 0;
    const std::int32_t sectors = static_cast<std::int32_t>(LoadLe32(data, 1024) & 0x3FFFFF);
    const std::uint8_t op = data[1028];
    CSparseDevice dev(sectors);
    dev.Put(0, data, 512);
    const std::uint32_t start = LoadLe32(data, 446 + 16 * (op & 3) + 8);
    if (start != 0) {
        dev.Put(start, data + 512, 512);
        std::size_t at = 1029;
        for (std::uint32_t s = start + 1; at < size; ++s, at += 512)
            dev.Put(s, data + at, size - at);
    }
    const auto index = static_cast<std::int8_t>(op & 3);
    std::uint32_t found = 0;
    switch ((op >> 2) & 3) {
    case 0:
        dev.LocateVolume(index, &found);
        break;
    case 1:
        dev.CopyFileToRoot(index, "LABEL", 0x08);
        break;
    case 2:
        dev.WriteVolumeLabel("My Card");
        break;
    default:
        dev.CopyFileToRoot(index, g_hostFile.c_str(), 0x07);
        break;
    }
    return 0;
}
