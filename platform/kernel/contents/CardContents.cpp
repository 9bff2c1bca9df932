// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CardContents.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "engine/FatFields.h"
#include "engine/LittleEndian.h"
#include "platform/CString.h"
#include "platform/SystemCalls.h"

namespace platform {
namespace {

// libblkid, for the layouts the card's own sectors do not name, is loaded the first time one is met:
// most cards never need it, and a program that links it pays for it (and what it loads) at every start.
// The handles and flags below are those of libblkid's interface (blkid.h of util-linux).
struct BlkidProbe;
struct BlkidPartList;
struct BlkidPartition;
struct BlkidPartTable;
using BlkidOffset = std::int64_t;
constexpr int kBlkidSuperblockLabel = 1 << 1;  // BLKID_SUBLKS_LABEL
constexpr int kBlkidSuperblockType = 1 << 5;   // BLKID_SUBLKS_TYPE
constexpr int kBlkidPartEntryDetails = 1 << 2; // BLKID_PARTS_ENTRY_DETAILS
constexpr int kBlkidFilterNotIn = 1;            // BLKID_FLTR_NOTIN

struct Blkid {
    BlkidProbe* (*newProbe)();
    void (*freeProbe)(BlkidProbe*);
    int (*setDevice)(BlkidProbe*, int, BlkidOffset, BlkidOffset);
    int (*enableSuperblocks)(BlkidProbe*, int);
    int (*setSuperblocksFlags)(BlkidProbe*, int);
    int (*filterSuperblocksType)(BlkidProbe*, int, char**);
    int (*enablePartitions)(BlkidProbe*, int);
    int (*setPartitionsFlags)(BlkidProbe*, int);
    BlkidOffset (*getSize)(BlkidProbe*);
    int (*doSafeprobe)(BlkidProbe*);
    int (*lookupValue)(BlkidProbe*, const char*, const char**, std::size_t*);
    BlkidPartList* (*getPartitions)(BlkidProbe*);
    BlkidPartTable* (*getTable)(BlkidPartList*);
    const char* (*tableType)(BlkidPartTable*);
    int (*partitionCount)(BlkidPartList*);
    BlkidPartition* (*partitionAt)(BlkidPartList*, int);
    int (*partitionNumber)(BlkidPartition*);
    BlkidOffset (*partitionStart)(BlkidPartition*);
    BlkidOffset (*partitionSize)(BlkidPartition*);
    int (*partitionIsExtended)(BlkidPartition*);
};

// The library's calls once it is loaded; null when it cannot be (the card then reads as unreadable).
const Blkid* LoadBlkid()
{
    static Blkid calls{};
    static const Blkid* loaded = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen("libblkid.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        bool complete = true;
        auto bind = [&](auto& entry, const char* name) {
            void* symbol = dlsym(library, name);
            complete = complete && symbol != nullptr;
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(symbol);
        };
        bind(calls.newProbe, "blkid_new_probe");
        bind(calls.freeProbe, "blkid_free_probe");
        bind(calls.setDevice, "blkid_probe_set_device");
        bind(calls.enableSuperblocks, "blkid_probe_enable_superblocks");
        bind(calls.setSuperblocksFlags, "blkid_probe_set_superblocks_flags");
        bind(calls.filterSuperblocksType, "blkid_probe_filter_superblocks_type");
        bind(calls.enablePartitions, "blkid_probe_enable_partitions");
        bind(calls.setPartitionsFlags, "blkid_probe_set_partitions_flags");
        bind(calls.getSize, "blkid_probe_get_size");
        bind(calls.doSafeprobe, "blkid_do_safeprobe");
        bind(calls.lookupValue, "blkid_probe_lookup_value");
        bind(calls.getPartitions, "blkid_probe_get_partitions");
        bind(calls.getTable, "blkid_partlist_get_table");
        bind(calls.tableType, "blkid_parttable_get_type");
        bind(calls.partitionCount, "blkid_partlist_numof_partitions");
        bind(calls.partitionAt, "blkid_partlist_get_partition");
        bind(calls.partitionNumber, "blkid_partition_get_partno");
        bind(calls.partitionStart, "blkid_partition_get_start");
        bind(calls.partitionSize, "blkid_partition_get_size");
        bind(calls.partitionIsExtended, "blkid_partition_is_extended");
        // The library stays loaded for the rest of the process: a probe may be made again.
        if (complete) loaded = &calls;
    });
    return loaded;
}

struct ProbeDeleter {
    const Blkid* blkid;
    void operator()(BlkidProbe* probe) const { blkid->freeProbe(probe); }
};
using Probe = std::unique_ptr<BlkidProbe, ProbeDeleter>;

std::string Value(const Blkid& blkid, BlkidProbe* probe, const char* name)
{
    const char* data = nullptr;
    if (blkid.lookupValue(probe, name, &data, nullptr) != 0 || !data) return {};
    return data;
}

// Superblocks probed for their type and label, all but the kinds that are looked for at the end of
// the device: the metadata of disk arrays (md, DDF and the firmware RAIDs), DRBD and ZFS labels, and
// NILFS2 unless its first superblock is where it belongs (the probe reads the backup copy at the end
// too). A card does not hold the others, and a fake card fails or hangs on reads past the capacity it
// has: probing for all of them cost a score of reads there, each failing on such a card, before the
// warning could be shown.
void ProbeSuperblocks(const Blkid& blkid, BlkidProbe* probe, int fd, std::uint64_t offset)
{
    static constexpr const char* kAtTheEnd[] = {
        "linux_raid_member",  "ddf_raid_member",           "isw_raid_member",    "lsi_mega_raid_member",
        "via_raid_member",    "silicon_medley_raid_member", "nvidia_raid_member", "promise_fasttrack_raid_member",
        "hpt45x_raid_member", "adaptec_raid_member",       "jmicron_raid_member", "drbd",
        "zfs_member",         "nilfs2"};
    // The NILFS2 superblock's magic number, 0x3434, at byte 6 of the superblock at 1 KiB.
    std::uint8_t magic[2] = {};
    const bool nilfs2 = Sys().pread(fd, magic, sizeof magic, static_cast<off_t>(offset + 1024 + 6)) == 2 &&
                        magic[0] == 0x34 && magic[1] == 0x34;
    // The list is only read; the call's parameter is not const.
    char* names[std::size(kAtTheEnd) + 1] = {};
    std::size_t count = 0;
    for (const char* name : kAtTheEnd)
        if (!nilfs2 || std::strcmp(name, "nilfs2") != 0) names[count++] = const_cast<char*>(name);
    blkid.enableSuperblocks(probe, 1);
    blkid.setSuperblocksFlags(probe, kBlkidSuperblockType | kBlkidSuperblockLabel);
    blkid.filterSuperblocksType(probe, kBlkidFilterNotIn, names);
}

// The file system of one partition and its label, by a probe of its own on a descriptor of its own:
// setting another device on the whole-card probe would drop its partition list.
void ProbePartition(const std::string& path, PartitionContents& part)
{
    const Blkid* blkid = LoadBlkid();
    if (!blkid) return;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    Sys().adviseRandom(fd);
    Probe inner(blkid->newProbe(), ProbeDeleter{blkid});
    if (inner && blkid->setDevice(inner.get(), fd, static_cast<BlkidOffset>(part.offset),
                                  static_cast<BlkidOffset>(part.size)) == 0) {
        ProbeSuperblocks(*blkid, inner.get(), fd, part.offset);
        if (blkid->doSafeprobe(inner.get()) == 0) {
            part.fsType = Value(*blkid, inner.get(), "TYPE");
            part.label = Value(*blkid, inner.get(), "LABEL");
        }
    }
    inner.reset();
    close(fd);
}

bool ReadWithBlkid(const std::string& path, CardContents& out)
{
    out = CardContents{};
    const Blkid* blkid = LoadBlkid();
    if (!blkid) return false;
    // The card's descriptor is this function's, read without read-ahead: a probe's read near the end
    // of a fake card then asks for its own block, not for the failing ones around it as well.
    const int fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { Sys().close(fd); }
    } closer{fd};
    Sys().adviseRandom(fd);
    // Declared after the descriptor's closer: the probe is freed first.
    Probe probe(blkid->newProbe(), ProbeDeleter{blkid});
    if (!probe || blkid->setDevice(probe.get(), fd, 0, 0) != 0) return false;
    ProbeSuperblocks(*blkid, probe.get(), fd, 0);
    blkid->enablePartitions(probe.get(), 1);
    blkid->setPartitionsFlags(probe.get(), kBlkidPartEntryDetails);
    const BlkidOffset size = blkid->getSize(probe.get());
    if (size > 0) out.bytes = static_cast<std::uint64_t>(size);
    const int found = blkid->doSafeprobe(probe.get());
    // -2: signatures that contradict each other; the partitions are still worth naming.
    if (found == -1) return false;
    if (found == 0) {
        out.fsType = Value(*blkid, probe.get(), "TYPE");
        out.label = Value(*blkid, probe.get(), "LABEL");
        out.tableType = Value(*blkid, probe.get(), "PTTYPE");
    }
    BlkidPartList* list = blkid->getPartitions(probe.get());
    if (!list) return true;
    if (BlkidPartTable* table = blkid->getTable(list)) {
        if (const char* type = blkid->tableType(table)) out.tableType = type;
    }
    const int count = blkid->partitionCount(list);
    for (int i = 0; i < count; ++i) {
        BlkidPartition* entry = blkid->partitionAt(list, i);
        if (!entry) continue;
        PartitionContents part;
        part.number = static_cast<unsigned>(blkid->partitionNumber(entry));
        part.offset = static_cast<std::uint64_t>(blkid->partitionStart(entry)) * 512;
        part.size = static_cast<std::uint64_t>(blkid->partitionSize(entry)) * 512;
        // An extended partition holds only more partitions, listed on their own.
        if (blkid->partitionIsExtended(entry) == 0 && part.size != 0) ProbePartition(path, part);
        out.partitions.push_back(std::move(part));
    }
    // A boot sector ends in the same signature as an MBR: a file system on the whole card with an
    // empty "table" is just that file system. With partitions, the table owns the card's start.
    if (out.partitions.empty() && !out.fsType.empty()) {
        out.tableType.clear();
    } else if (!out.tableType.empty()) {
        out.fsType.clear();
        out.label.clear();
    }
    return true;
}

// The cards a user brings are nearly all an MBR with FAT or exFAT partitions, or one such file system
// on the whole card: those are named from the few sectors that say so (the card's first 64 KiB, each
// partition's boot sector and the start of its root directory), a handful of reads where a libblkid
// probe of every known signature takes about a hundred. Anything else (GPT, extended partitions,
// other file systems, a blank card) goes to libblkid as before.
constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr std::size_t kBootBytes = 4096;
constexpr std::size_t kRootDirBytes = 16 * 1024;
constexpr std::size_t kDirEntryBytes = 32;

struct SectorReader {
    int fd;
    std::uint64_t deviceBytes;
    // Reads bytes at offset; short only where the card ends. False when nothing could be read.
    bool Read(std::uint64_t offset, std::size_t bytes, std::vector<std::uint8_t>& out) const
    {
        out.assign(bytes, 0);
        if (offset >= deviceBytes) return false;
        const ssize_t n = Sys().pread(fd, out.data(), bytes, static_cast<off_t>(offset));
        if (n <= 0) return false;
        out.resize(static_cast<std::size_t>(n));
        return true;
    }
};

bool HasBootSignature(const std::vector<std::uint8_t>& s)
{
    return s.size() >= 512 && s[BS_Signature] == 0x55 && s[BS_Signature + 1] == 0xAA;
}

bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::string TrimmedLabel(const std::uint8_t* field)
{
    std::string label(reinterpret_cast<const char*>(field), 11);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
    return label;
}

// A FAT boot sector as libblkid's vfat probe accepts one: a jump, a sane BIOS parameter block.
bool LooksLikeFat(const std::vector<std::uint8_t>& s)
{
    if (!HasBootSignature(s) || (s[0] != 0xEB && s[0] != 0xE9)) return false;
    const std::uint32_t bytesPerSector = LoadLe16(s.data(), BPB_BytsPerSec);
    const std::uint8_t media = s[21];
    return bytesPerSector >= 512 && bytesPerSector <= 4096 && IsPowerOfTwo(bytesPerSector) &&
           IsPowerOfTwo(s[BPB_SecPerClus]) && LoadLe16(s.data(), BPB_RsvdSecCnt) != 0 && s[BPB_NumFATs] != 0 &&
           s[BPB_NumFATs] <= 4 && (media >= 0xF8 || media == 0xF0) &&
           (LoadLe16(s.data(), BPB_FATSz16) != 0 || LoadLe32(s.data(), BPB_FATSz32) != 0);
}

bool LooksLikeExfat(const std::vector<std::uint8_t>& s)
{
    return HasBootSignature(s) && std::memcmp(s.data() + 3, "EXFAT   ", 8) == 0;
}

// A FAT volume's label: the root directory's label entry, which is what systems show and change,
// else the boot sector's copy; "NO NAME" is none.
std::string FatLabel(const SectorReader& card, std::uint64_t volume, const std::vector<std::uint8_t>& bs)
{
    const std::uint64_t bytesPerSector = LoadLe16(bs.data(), BPB_BytsPerSec);
    const std::uint64_t reserved = LoadLe16(bs.data(), BPB_RsvdSecCnt);
    const std::uint64_t fatSectors =
        LoadLe16(bs.data(), BPB_FATSz16) != 0 ? LoadLe16(bs.data(), BPB_FATSz16) : LoadLe32(bs.data(), BPB_FATSz32);
    const bool fat32 = LoadLe16(bs.data(), BPB_FATSz16) == 0;
    std::uint64_t rootSector = reserved + bs[BPB_NumFATs] * fatSectors;
    std::size_t rootBytes = kRootDirBytes;
    if (fat32) {
        const std::uint32_t rootCluster = LoadLe32(bs.data(), BPB_RootClus);
        if (rootCluster >= 2) rootSector += (rootCluster - 2) * static_cast<std::uint64_t>(bs[BPB_SecPerClus]);
        rootBytes = std::min<std::size_t>(rootBytes, bs[BPB_SecPerClus] * bytesPerSector);
    } else {
        rootBytes = std::min<std::size_t>(rootBytes, LoadLe16(bs.data(), BPB_RootEntCnt) * kDirEntryBytes);
    }
    std::vector<std::uint8_t> root;
    if (rootBytes != 0 && card.Read(volume + rootSector * bytesPerSector, rootBytes, root)) {
        for (std::size_t at = 0; at + kDirEntryBytes <= root.size(); at += kDirEntryBytes) {
            const std::uint8_t* entry = root.data() + at;
            if (entry[0] == 0) break;  // the end of the directory
            const std::uint8_t attributes = entry[11];
            if (entry[0] == 0xE5 || attributes == 0x0F) continue;  // deleted, or part of a long name
            if ((attributes & (ATTR_VOLUME_ID | 0x10)) == ATTR_VOLUME_ID) return TrimmedLabel(entry);
        }
    }
    const std::string label = TrimmedLabel(bs.data() + (fat32 ? BS32_VolLab : BS_VolLab));
    return label == "NO NAME" ? std::string() : label;
}

std::string ExfatLabel(const SectorReader& card, std::uint64_t volume, const std::vector<std::uint8_t>& bs)
{
    const unsigned bytesShift = bs[108];
    const unsigned clusterShift = bs[109];
    if (bytesShift < 9 || bytesShift > 12 || clusterShift > 25) return {};
    const std::uint64_t heap = LoadLe32(bs.data(), 88);
    const std::uint32_t rootCluster = LoadLe32(bs.data(), 96);
    if (rootCluster < 2) return {};
    const std::uint64_t rootSector = heap + (static_cast<std::uint64_t>(rootCluster - 2) << clusterShift);
    std::vector<std::uint8_t> root;
    if (!card.Read(volume + (rootSector << bytesShift), kRootDirBytes, root)) return {};
    for (std::size_t at = 0; at + kDirEntryBytes <= root.size(); at += kDirEntryBytes) {
        const std::uint8_t* entry = root.data() + at;
        if (entry[0] == 0) break;
        if (entry[0] != 0x83) continue;  // the volume label entry
        std::u16string text;
        for (unsigned i = 0; i < std::min<unsigned>(entry[1], 11); ++i) text.push_back(LoadLe16(entry, 2 + 2 * i));
        return Utf16ToUtf8(text);
    }
    return {};
}

// The file system starting at offset when it is one named here; false otherwise.
bool NameVolume(const SectorReader& card, std::uint64_t offset, const std::vector<std::uint8_t>& boot,
                std::string& type, std::string& label)
{
    if (LooksLikeExfat(boot)) {
        type = "exfat";
        label = ExfatLabel(card, offset, boot);
        return true;
    }
    if (LooksLikeFat(boot)) {
        type = "vfat";
        label = FatLabel(card, offset, boot);
        return true;
    }
    return false;
}

// True when the card was described from its own sectors; false to leave it to libblkid.
bool ReadCommonLayout(const std::string& path, CardContents& out)
{
    out = CardContents{};
    const int fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { Sys().close(fd); }
    } closer{fd};
    const off_t end = Sys().lseek(fd, 0, SEEK_END);
    if (end <= 0) return false;
    // Only the sectors asked for: no read-ahead past them. Without the advice the reads are slower, not wrong.
    Sys().adviseRandom(fd);
    const SectorReader card{fd, static_cast<std::uint64_t>(end)};
    std::vector<std::uint8_t> head;
    if (!card.Read(0, kHeadBytes, head) || !HasBootSignature(head)) return false;
    if (NameVolume(card, 0, head, out.fsType, out.label)) return true;

    const std::uint64_t sectors = card.deviceBytes / 512;
    for (unsigned slot = 0; slot < 4; ++slot) {
        const std::uint8_t* entry = head.data() + MBR_Table + 16 * slot;
        const std::uint8_t type = entry[PTE_Type];
        const std::uint32_t start = LoadLe32(entry, PTE_StartLba);
        const std::uint32_t count = LoadLe32(entry, PTE_SizeLba);
        if (type == 0 && start == 0 && count == 0) continue;
        // A protective or extended entry, or one that is not a sane primary partition: libblkid.
        if (type == 0 || type == 0xEE || type == 0x05 || type == 0x0F || type == 0x85) return false;
        if ((entry[PTE_Status] & 0x7F) != 0 || start == 0 || count == 0 ||
            static_cast<std::uint64_t>(start) + count > sectors)
            return false;
        PartitionContents part;
        part.number = slot + 1;
        part.offset = static_cast<std::uint64_t>(start) * 512;
        part.size = static_cast<std::uint64_t>(count) * 512;
        std::vector<std::uint8_t> boot;
        if (!card.Read(part.offset, kBootBytes, boot) || !NameVolume(card, part.offset, boot, part.fsType, part.label))
            ProbePartition(path, part);
        out.partitions.push_back(std::move(part));
    }
    // A signature over no partitions at all is no table this reading can vouch for.
    if (out.partitions.empty()) return false;
    out.tableType = "dos";
    return true;
}

bool ReadContents(const std::string& path, CardContents& out)
{
    return ReadCommonLayout(path, out) || ReadWithBlkid(path, out);
}

std::string FirstLine(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\t')) line.pop_back();
    return line;
}

std::string SysfsReaderModel(const std::string& devicePath)
{
    const std::string prefix = "/dev/";
    if (devicePath.rfind(prefix, 0) != 0) return {};
    const std::string name = devicePath.substr(prefix.size());
    if (name.empty() || name.find('/') != std::string::npos) return {};
    const std::string device = "/sys/block/" + name + "/device/";
    std::string vendor = FirstLine(device + "vendor");
    std::string model = FirstLine(device + "model");
    if (model.empty()) model = FirstLine(device + "name");  // an mmc card names itself
    if (model.empty()) return {};
    return vendor.empty() ? model : vendor + " " + model;
}

// SD card manufacturer ids of the CID register, as the cards of these makers carry them.
const char* SdManufacturer(unsigned id)
{
    switch (id) {
    case 0x01: return "Panasonic";
    case 0x02: return "Toshiba";
    case 0x03: return "SanDisk";
    case 0x1B: return "Samsung";
    case 0x1D: return "ADATA";
    case 0x27: return "Phison";
    case 0x28: return "Lexar";
    case 0x31: return "Silicon Power";
    case 0x41: return "Kingston";
    case 0x74: return "Transcend";
    case 0x76: return "Patriot";
    case 0x82: return "Sony";
    default: return nullptr;
    }
}

bool ParseHex(const std::string& text, unsigned& value)
{
    if (text.empty()) return false;
    std::size_t used = 0;
    try {
        const unsigned long parsed = std::stoul(text, &used, 16);
        if (used != text.size() || parsed > 0xFFFFFFFFul) return false;
        value = static_cast<unsigned>(parsed);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool SystemCardRegisters(const std::string& devicePath, CardRegisters& out)
{
    return ReadCardRegisters("/sys", devicePath, out);
}

CardContentsCalls MakeSystemCalls() { return CardContentsCalls{&ReadContents, &SysfsReaderModel, &SystemCardRegisters}; }

}  // namespace

bool ReadCardRegisters(const std::string& sysRoot, const std::string& devicePath, CardRegisters& out)
{
    out = CardRegisters();
    const std::string prefix = "/dev/";
    if (devicePath.rfind(prefix, 0) != 0) return false;
    const std::string name = devicePath.substr(prefix.size());
    if (name.rfind("mmcblk", 0) != 0 || name.find('/') != std::string::npos) return false;
    const std::string block = sysRoot + "/block/" + name + "/";
    const std::string device = block + "device/";
    const std::string kind = FirstLine(device + "type");
    if (kind != "SD" && kind != "MMC") return false;

    CardRegisters registers;
    if (kind == "MMC") {
        registers.type = "MMC";
    } else {
        // CSD_STRUCTURE, the register's two top bits: 0 for standard capacity, 1 for high and
        // extended capacity (told apart by size: SDXC above 32 GiB), 2 for ultra capacity.
        unsigned structure = 1;
        const std::string csd = FirstLine(device + "csd");
        unsigned top = 0;
        if (!csd.empty() && ParseHex(csd.substr(0, 1), top)) structure = top >> 2;
        std::uint64_t sectors = 0;
        try {
            sectors = std::stoull(FirstLine(block + "size"));
        } catch (const std::exception&) {
        }
        if (structure == 0) registers.type = "SDSC";
        else if (structure == 2) registers.type = "SDUC";
        else registers.type = sectors * 512 > (std::uint64_t{32} << 30) ? "SDXC" : "SDHC";
    }
    unsigned id = 0;
    if (ParseHex(FirstLine(device + "manfid"), id)) {
        registers.hasManufacturer = true;
        registers.manufacturerId = id;
        // MMC makers number themselves apart from SD's; only SD ids are named.
        const char* maker = kind == "SD" ? SdManufacturer(id) : nullptr;
        if (maker) registers.manufacturer = maker;
    }
    registers.product = FirstLine(device + "name");
    registers.date = FirstLine(device + "date");
    registers.serial = FirstLine(device + "serial");
    try {
        const std::string erase = FirstLine(device + "preferred_erase_size");
        if (!erase.empty()) registers.eraseUnitBytes = std::stoull(erase);
    } catch (const std::exception&) {
    }
    out = registers;
    return true;
}

CardContentsCalls& CardContentsSystemCalls()
{
    static CardContentsCalls calls = MakeSystemCalls();
    return calls;
}

void ResetCardContentsSystemCalls() { CardContentsSystemCalls() = MakeSystemCalls(); }

}  // namespace platform
