// SPDX-License-Identifier: GPL-3.0-or-later
// CMediaFormatter: finding the FAT16 volume again and placing files and the volume label in its root directory.
#include <array>
#include <cstring>

#include "engine/FatFields.h"
#include "engine/LittleEndian.h"
#include "engine/MediaFormatter.h"
#include "engine/Runtime.h"

namespace {

// The fixed layout the placement relies on, as the FAT16 builder makes it: two FATs and a root
// directory of 512 entries (32 sectors) right behind them.
constexpr std::uint16_t kRootEntries = 512;
constexpr std::uint32_t kRootSectors = kRootEntries * DIR_EntrySize / SECTOR_SIZE;
constexpr std::uint32_t kMaxRunBytes = 65536;  // one data write never exceeds 128 sectors
// Cluster counts that make a FAT16 volume: fewer are FAT12 for every other reader, and more would
// reach the cluster numbers 0xFFF7 (bad) and 0xFFF8 on (end of chain).
constexpr std::uint32_t kMinFat16Clusters = 4085;
constexpr std::uint32_t kMaxFat16Clusters = 65524;

bool HasSignature(const std::uint8_t* sector)
{
    return sector[BS_Signature] == 0x55 && sector[BS_Signature + 1] == 0xAA;
}

bool LooksLikeBootSector(const std::uint8_t* sector)
{
    return (sector[BS_jmpBoot] == 0xEB || sector[BS_jmpBoot] == 0xE9) && sector[BS_jmpBoot + 2] == 0x90;
}

bool IsFat16PartitionType(std::uint8_t type)
{
    return type == PART_FAT16 || type == PART_FAT16_LBA || type == (PART_FAT16 | PART_HIDDEN) ||
           type == (PART_FAT16_SMALL | PART_HIDDEN);
}

bool IsFat32PartitionType(std::uint8_t type)
{
    return type == PART_FAT32 || type == PART_FAT32_LBA;
}

bool IsClusterSize(std::uint8_t secPerClus)
{
    return secPerClus != 0 && secPerClus <= 128 && (secPerClus & (secPerClus - 1)) == 0;
}

std::uint32_t TotalSectors(const std::uint8_t* bs)
{
    const std::uint16_t tot16 = LoadLe16(bs, BPB_TotSec16);
    return tot16 != 0 ? tot16 : LoadLe32(bs, BPB_TotSec32);
}

// Whether a boot sector read from the device describes a FAT16 volume in the layout the placement
// writes into, lying wholly on a device of deviceSectors. Everything after LocateVolume addresses
// FATs, root directory and clusters from these fields, so a boot sector that fails here (blank,
// damaged or hostile) is never used.
bool IsUsableFat16(const std::uint8_t* bs, std::uint32_t start, std::int32_t deviceSectors)
{
    if (deviceSectors < 1 || LoadLe16(bs, BPB_BytsPerSec) != SECTOR_SIZE || !IsClusterSize(bs[BPB_SecPerClus]))
        return false;
    const std::uint32_t rsvd = LoadLe16(bs, BPB_RsvdSecCnt);
    const std::uint32_t fatSz = LoadLe16(bs, BPB_FATSz16);
    if (rsvd == 0 || fatSz == 0 || bs[BPB_NumFATs] != 2 || LoadLe16(bs, BPB_RootEntCnt) != kRootEntries)
        return false;
    const std::uint64_t totSec = TotalSectors(bs);
    const std::uint64_t firstData = rsvd + 2ull * fatSz + kRootSectors;
    if (totSec <= firstData || start + totSec > static_cast<std::uint64_t>(deviceSectors))
        return false;
    const std::uint64_t clusters = (totSec - firstData) / bs[BPB_SecPerClus];
    return clusters >= kMinFat16Clusters && clusters <= kMaxFat16Clusters;
}

// Where the first cluster of a FAT32 volume's root directory lies (volume-relative), or 0 when the
// boot sector does not describe a FAT32 volume lying wholly on the device.
std::uint32_t Fat32RootSector(const std::uint8_t* bs, std::uint32_t start, std::int32_t deviceSectors)
{
    const std::uint8_t secPerClus = bs[BPB_SecPerClus];
    if (deviceSectors < 1 || LoadLe16(bs, BPB_BytsPerSec) != SECTOR_SIZE || !IsClusterSize(secPerClus))
        return 0;
    const std::uint32_t rsvd = LoadLe16(bs, BPB_RsvdSecCnt);
    const std::uint32_t numFats = bs[BPB_NumFATs];
    const std::uint32_t fatSz = LoadLe32(bs, BPB_FATSz32);
    if (rsvd == 0 || numFats == 0 || fatSz == 0 || LoadLe16(bs, BPB_FATSz16) != 0 || LoadLe16(bs, BPB_RootEntCnt) != 0)
        return 0;
    const std::uint64_t totSec = TotalSectors(bs);
    const std::uint64_t firstData = rsvd + static_cast<std::uint64_t>(numFats) * fatSz;
    if (totSec <= firstData || start + totSec > static_cast<std::uint64_t>(deviceSectors))
        return 0;
    const std::uint64_t clusters = (totSec - firstData) / secPerClus;
    const std::uint64_t rootClus = LoadLe32(bs, BPB_RootClus);
    if (rootClus < 2 || rootClus > clusters + 1)
        return 0;
    return static_cast<std::uint32_t>(firstData + (rootClus - 2) * secPerClus);
}

}  // namespace

std::int32_t CMediaFormatter::FindVolume(std::int8_t partitionIndex, bool allowFat32, std::uint8_t* bootSector,
                                         std::uint32_t* start)
{
    if (!ReadAll(0, 1, bootSector))
        return 0;
    if (!HasSignature(bootSector))
        return Failed(EngineFailure::NoVolume);
    *start = 0;
    bool fat16 = true;  // which layouts the volume may have: both on a device without a table
    bool fat32 = allowFat32;
    if (!LooksLikeBootSector(bootSector)) {
        // A master boot record: the volume is the one its entry names.
        if (partitionIndex < 0 || partitionIndex > 3)
            return Failed(EngineFailure::BadRequest);
        const std::uint8_t* entry = bootSector + MBR_Table + MBR_EntrySize * partitionIndex;
        const std::uint8_t type = entry[PTE_Type];
        fat16 = IsFat16PartitionType(type);
        fat32 = allowFat32 && IsFat32PartitionType(type);
        if (!fat16 && !fat32)
            return Failed(EngineFailure::NoVolume);
        *start = LoadLe32(entry, PTE_StartLba);
        if (!ReadAll(*start, 1, bootSector))
            return 0;
        if (!HasSignature(bootSector) || !LooksLikeBootSector(bootSector))
            return Failed(EngineFailure::NoVolume);
    }
    const std::int32_t deviceSectors = GetSectorCount();
    if (fat16 && IsUsableFat16(bootSector, *start, deviceSectors))
        return 16;
    if (fat32 && Fat32RootSector(bootSector, *start, deviceSectors) != 0)
        return 32;
    return Failed(EngineFailure::NoVolume);
}

std::int32_t CMediaFormatter::LocateVolume(std::int8_t partitionIndex, std::uint32_t* startOut)
{
    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> sector;
    std::uint32_t start = 0;
    if (FindVolume(partitionIndex, false, sector.data(), &start) != 16)
        return Failed(EngineFailure::NoVolume);
    m_BootSector = sector;
    if (startOut != nullptr)
        *startOut = start;
    return 1;
}

ClusterRun* CMediaFormatter::AllocateClusterRuns(const std::uint8_t* fat, std::uint16_t fatSectors,
                                                 std::int32_t fileSize)
{
    if (fat == nullptr || fileSize <= 0) {
        Failed(EngineFailure::BadRequest);
        return nullptr;
    }
    const std::uint32_t clusterBytes = BytesPerCluster();
    const std::uint32_t firstData = FirstDataSector();
    const std::uint32_t totSec = TotalSectors(m_BootSector.data());
    const std::uint8_t secPerClus = m_BootSector[BPB_SecPerClus];
    if (clusterBytes == 0 || secPerClus == 0 || totSec <= firstData) {
        Failed(EngineFailure::NoVolume);
        return nullptr;
    }
    // Valid clusters are 2 to CountOfClusters + 1; the FAT may have entries beyond them, which
    // are never given out.
    const std::uint64_t lastCluster = (totSec - firstData) / secPerClus + 1;
    const std::uint64_t fatEntries = static_cast<std::uint64_t>(fatSectors) * (SECTOR_SIZE / 2);

    ClusterRun* head = nullptr;
    ClusterRun* tail = nullptr;
    ClusterRun* open = nullptr;
    std::uint64_t total = 0;
    for (std::uint64_t k = 2; k <= lastCluster && k < fatEntries; ++k) {
        if (LoadLe16(fat, static_cast<std::size_t>(k) * 2) != 0) {
            open = nullptr;
            continue;
        }
        if (open == nullptr) {
            ClusterRun* node = NewClusterRun();
            if (node == nullptr) {
                FreeClusterRuns(head);
                Failed(EngineFailure::OutOfMemory);
                return nullptr;
            }
            node->dwFirstCluster = static_cast<std::uint32_t>(k);
            node->dwFirstSector = ClusterToSector(static_cast<std::uint32_t>(k), firstData);
            if (head == nullptr)
                head = node;
            else
                AppendClusterRun(tail, node);
            tail = node;
            open = node;
        }
        ++open->dwClusterCount;
        total += clusterBytes;
        if (total >= static_cast<std::uint64_t>(fileSize))
            return head;
        if (static_cast<std::uint64_t>(open->dwClusterCount) * clusterBytes >= kMaxRunBytes)
            open = nullptr;
    }
    FreeClusterRuns(head);
    Failed(EngineFailure::FileTooLarge);
    return nullptr;
}

void CMediaFormatter::LinkClusterRuns(std::uint8_t* fat, const ClusterRun* runs)
{
    if (fat == nullptr)
        return;
    for (const ClusterRun* run = runs; run != nullptr; run = run->pNext) {
        if (run->dwClusterCount == 0)
            continue;
        const std::uint32_t last = run->dwFirstCluster + run->dwClusterCount - 1;
        for (std::uint32_t c = run->dwFirstCluster; c < last; ++c)
            StoreLe16(fat, static_cast<std::size_t>(c) * 2, static_cast<std::uint16_t>(c + 1));
        const std::uint16_t next = run->pNext != nullptr ? static_cast<std::uint16_t>(run->pNext->dwFirstCluster) : 0xFFFF;
        StoreLe16(fat, static_cast<std::size_t>(last) * 2, next);
    }
}

namespace {

std::uint8_t ToUpperAscii(std::uint8_t c, bool* sawUpper)
{
    if (c >= 'A' && c <= 'Z')
        *sawUpper = true;
    if (c >= 'a' && c <= 'z')
        return static_cast<std::uint8_t>(c - 'a' + 'A');
    return c;
}

// Time and date words of a directory entry from one reading of the local time. A clock outside
// what the date word can hold (1980 to 2107) is held at the nearest end of that range.
void DirectoryTimeAndDate(std::uint16_t* time, std::uint16_t* date)
{
    rt::LocalTime lt{};
    if (rt::localtime(rt::time(), &lt) != 1 || lt.nYear < 1980) {
        lt = rt::LocalTime{1980, 1, 1, 0, 0, 0};
    } else if (lt.nYear > 2107) {
        lt = rt::LocalTime{2107, 12, 31, 23, 59, 59};
    }
    *time = static_cast<std::uint16_t>(lt.nHour * 2048 + lt.nMinute * 32 + lt.nSecond / 2);
    *date = static_cast<std::uint16_t>((lt.nYear - 1980) * 512 + lt.nMonth * 32 + lt.nDay);
}

// AddDirectoryEntry, saying why it refused.
EngineFailure AddEntry(std::uint8_t* directory, std::uint16_t entryCount, const char* name, std::uint8_t attribute,
                       std::uint16_t firstCluster, std::uint32_t fileSize)
{
    if (directory == nullptr || name == nullptr || entryCount == 0)
        return EngineFailure::BadRequest;
    std::uint8_t* slot = nullptr;
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        std::uint8_t* e = directory + i * DIR_EntrySize;
        if (e[DIR_Name] == 0xE5 || e[DIR_Name] == 0x00) {
            slot = e;
            break;
        }
    }
    if (slot == nullptr)
        return EngineFailure::RootDirectoryFull;

    std::array<std::uint8_t, 11> shortName;
    shortName.fill(' ');
    bool upperInName = false;
    bool upperInExt = false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(name);
    if (attribute == ATTR_VOLUME_ID) {
        // A label is one 11-byte text, not split at a '.'.
        for (std::size_t i = 0; i < 11 && s[i] != 0; ++i)
            shortName[i] = ToUpperAscii(s[i], i < 8 ? &upperInName : &upperInExt);
    } else {
        std::size_t pos = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            if (s[pos] != 0 && s[pos] != '.')
                shortName[i] = ToUpperAscii(s[pos++], &upperInName);
        }
        const std::uint8_t* ext = s;
        while (*ext != 0 && *ext != '.')
            ++ext;
        if (*ext == '.')
            ++ext;
        for (std::size_t i = 0; i < 3 && *ext != 0; ++i)
            shortName[8 + i] = ToUpperAscii(*ext++, &upperInExt);
    }
    // An entry of eleven spaces names nothing (an empty name or a path ending in a separator).
    bool blank = true;
    for (std::uint8_t c : shortName)
        blank = blank && c == ' ';
    if (blank)
        return EngineFailure::BadRequest;
    // A first byte 0xE5 marks a deleted entry; a name that really starts with it is stored as 0x05.
    if (shortName[0] == 0xE5)
        shortName[0] = 0x05;

    std::uint16_t time = 0;
    std::uint16_t date = 0;
    DirectoryTimeAndDate(&time, &date);
    std::memset(slot, 0, DIR_EntrySize);
    std::memcpy(slot + DIR_Name, shortName.data(), shortName.size());
    slot[DIR_Attr] = attribute;
    slot[DIR_NTRes] = static_cast<std::uint8_t>((upperInName ? 0 : NTRES_LOWER_BASE) | (upperInExt ? 0 : NTRES_LOWER_EXT));
    slot[DIR_CrtTimeTenth] = 0;
    StoreLe16(slot, DIR_CrtTime, time);
    StoreLe16(slot, DIR_CrtDate, date);
    StoreLe16(slot, DIR_LstAccDate, date);
    StoreLe16(slot, DIR_FstClusHI, 0);
    StoreLe16(slot, DIR_WrtTime, time);
    StoreLe16(slot, DIR_WrtDate, date);
    StoreLe16(slot, DIR_FstClusLO, firstCluster);
    StoreLe32(slot, DIR_FileSize, fileSize);
    return EngineFailure::None;
}

}  // namespace

std::int32_t CMediaFormatter::AddDirectoryEntry(std::uint8_t* directory, std::uint16_t entryCount, const char* name,
                                                std::uint8_t attribute, std::uint16_t firstCluster,
                                                std::uint32_t fileSize)
{
    return AddEntry(directory, entryCount, name, attribute, firstCluster, fileSize) == EngineFailure::None ? 1 : 0;
}

std::int32_t CMediaFormatter::AddToDirectory(std::uint8_t* directory, std::uint16_t entryCount, const char* name,
                                             std::uint8_t attribute, std::uint16_t firstCluster, std::uint32_t fileSize)
{
    const EngineFailure why = AddEntry(directory, entryCount, name, attribute, firstCluster, fileSize);
    return why == EngineFailure::None ? 1 : Failed(why);
}

// The label goes into the root directory of a FAT16 volume, or into the first cluster of a FAT32
// volume's root directory: every reader takes the label from there, not from the boot sector.
std::int32_t CMediaFormatter::PutLabelIntoRoot(std::int8_t partitionIndex, const char* label)
{
    alignas(rt::kTransferAlignment) std::array<std::uint8_t, SECTOR_SIZE> bs;
    std::uint32_t start = 0;
    if (label == nullptr)
        return Failed(EngineFailure::BadRequest);
    const std::int32_t kind = FindVolume(partitionIndex, true, bs.data(), &start);
    if (kind == 0)
        return 0;
    std::uint32_t rootSector;
    std::int32_t rootSectors;
    if (kind == 16) {
        m_BootSector = bs;
        rootSector = start + LoadLe16(bs.data(), BPB_RsvdSecCnt) + 2u * LoadLe16(bs.data(), BPB_FATSz16);
        rootSectors = static_cast<std::int32_t>(kRootSectors);
    } else {
        rootSector = start + Fat32RootSector(bs.data(), start, GetSectorCount());
        rootSectors = bs[BPB_SecPerClus];
    }
    rt::Buffer root = AllocateBuffer(static_cast<std::size_t>(rootSectors) * SECTOR_SIZE);
    if (!root || !ReadAll(rootSector, rootSectors, root.get()))
        return 0;
    const auto entries = static_cast<std::uint16_t>(rootSectors * SECTOR_SIZE / DIR_EntrySize);
    if (AddToDirectory(root.get(), entries, label, ATTR_VOLUME_ID, 0, 0) != 1)
        return 0;
    return WriteAll(rootSector, rootSectors, root.get()) ? 1 : 0;
}

std::int32_t CMediaFormatter::WriteVolumeLabel(const char* label)
{
    return PutLabelIntoRoot(0, label);
}

namespace {

// Closes a host file on every path.
struct FileCloser {
    void operator()(void* file) const { rt::Calls().pfnCloseFile(file); }
};
using FileHandle = std::unique_ptr<void, FileCloser>;

struct RunListDeleter {
    void operator()(ClusterRun* runs) const { FreeClusterRuns(runs); }
};
using RunList = std::unique_ptr<ClusterRun, RunListDeleter>;

}  // namespace

std::int32_t CMediaFormatter::CopyFileToRoot(std::int8_t partitionIndex, const char* path, std::uint8_t attribute)
{
    if (attribute == ATTR_VOLUME_ID)
        return PutLabelIntoRoot(partitionIndex, BaseName(path));

    std::uint32_t start = 0;
    if (path == nullptr)
        return Failed(EngineFailure::BadRequest);
    if (LocateVolume(partitionIndex, &start) != 1)
        return 0;
    std::uint64_t size = 0;
    if (rt::Calls().pfnFileSize(path, &size) != 1)
        return Failed(EngineFailure::HostFileFailed);
    // Directory entries and the allocation count sizes in a signed 32-bit number; nothing larger
    // fits a FAT16 volume anyway.
    if (size > 0x7FFFFFFFu)
        return Failed(EngineFailure::FileTooLarge);

    const std::uint32_t rsvd = LoadLe16(m_BootSector.data(), BPB_RsvdSecCnt);
    const std::uint16_t fatSz = LoadLe16(m_BootSector.data(), BPB_FATSz16);
    const std::uint32_t fatSector = start + rsvd;
    const std::uint32_t rootSector = start + rsvd + 2u * fatSz;
    const char* name = BaseName(path);

    rt::Buffer root = AllocateBuffer(kRootSectors * SECTOR_SIZE);
    if (!root)
        return 0;
    if (size == 0) {
        if (!ReadAll(rootSector, kRootSectors, root.get()))
            return 0;
        if (AddToDirectory(root.get(), kRootEntries, name, attribute, 0, 0) != 1)
            return 0;
        return WriteAll(rootSector, kRootSectors, root.get()) ? 1 : 0;
    }

    rt::Buffer fat = AllocateBuffer(static_cast<std::size_t>(fatSz) * SECTOR_SIZE);
    if (!fat || !ReadAll(fatSector, fatSz, fat.get()) || !ReadAll(rootSector, kRootSectors, root.get()))
        return 0;
    RunList runs(AllocateClusterRuns(fat.get(), fatSz, static_cast<std::int32_t>(size)));
    if (!runs)
        return 0;
    {
        FileHandle file(rt::Calls().pfnOpenFile(path));
        if (!file)
            return Failed(EngineFailure::HostFileFailed);
        const std::uint32_t clusterBytes = BytesPerCluster();
        for (const ClusterRun* run = runs.get(); run != nullptr; run = run->pNext) {
            const std::size_t bytes = static_cast<std::size_t>(run->dwClusterCount) * clusterBytes;
            rt::Buffer data = AllocateBuffer(bytes);
            if (!data)
                return 0;
            const std::size_t got = rt::Calls().pfnReadFile(file.get(), data.get(), bytes);
            if (got == 0 || got > bytes)
                return Failed(EngineFailure::HostFileFailed);
            std::memset(data.get() + got, 0, bytes - got);
            if (!WriteAll(start + run->dwFirstSector, static_cast<std::int32_t>(bytes / SECTOR_SIZE), data.get()))
                return 0;
        }
    }
    LinkClusterRuns(fat.get(), runs.get());
    if (AddToDirectory(root.get(), kRootEntries, name, attribute, static_cast<std::uint16_t>(runs->dwFirstCluster),
                       static_cast<std::uint32_t>(size)) != 1)
        return 0;
    return WriteAll(rootSector, kRootSectors, root.get()) && WriteAll(fatSector, fatSz, fat.get()) &&
                   WriteAll(fatSector + fatSz, fatSz, fat.get())
               ? 1
               : 0;
}
