// SPDX-License-Identifier: GPL-3.0-or-later
// What libblkid says a card holds: for the layouts the card's own sectors do not name.
#include "BlkidContents.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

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
}  // namespace

void ProbePartition(const std::string& path, PartitionContents& part)
{
    const Blkid* blkid = LoadBlkid();
    if (!blkid) return;
    const int fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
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
    Sys().close(fd);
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

}  // namespace platform
