// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CardContents.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace platform {
namespace {

struct ProbeDeleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter>;

std::string Value(blkid_probe probe, const char* name)
{
    const char* data = nullptr;
    if (blkid_probe_lookup_value(probe, name, &data, nullptr) != 0 || !data) return {};
    return data;
}

bool ReadWithBlkid(const std::string& path, CardContents& out)
{
    out = CardContents{};
    Probe probe(blkid_new_probe_from_filename(path.c_str()));
    if (!probe) return false;
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL);
    blkid_probe_enable_partitions(probe.get(), 1);
    blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
    const int found = blkid_do_safeprobe(probe.get());
    // -2: signatures that contradict each other; the partitions are still worth naming.
    if (found == -1) return false;
    if (found == 0) {
        out.fsType = Value(probe.get(), "TYPE");
        out.label = Value(probe.get(), "LABEL");
        out.tableType = Value(probe.get(), "PTTYPE");
    }
    blkid_partlist list = blkid_probe_get_partitions(probe.get());
    if (!list) return true;
    if (blkid_parttable table = blkid_partlist_get_table(list)) {
        if (const char* type = blkid_parttable_get_type(table)) out.tableType = type;
    }
    const int count = blkid_partlist_numof_partitions(list);
    for (int i = 0; i < count; ++i) {
        blkid_partition entry = blkid_partlist_get_partition(list, i);
        if (!entry) continue;
        PartitionContents part;
        part.number = static_cast<unsigned>(blkid_partition_get_partno(entry));
        part.offset = static_cast<std::uint64_t>(blkid_partition_get_start(entry)) * 512;
        part.size = static_cast<std::uint64_t>(blkid_partition_get_size(entry)) * 512;
        // An extended partition holds only more partitions, listed on their own.
        if (blkid_partition_is_extended(entry) == 0 && part.size != 0) {
            // A probe of its own on a descriptor of its own: setting a device on the whole-card
            // probe would close that probe's descriptor and drop its partition list.
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                Probe inner(blkid_new_probe());
                if (inner && blkid_probe_set_device(inner.get(), fd, static_cast<blkid_loff_t>(part.offset),
                                                    static_cast<blkid_loff_t>(part.size)) == 0) {
                    blkid_probe_enable_superblocks(inner.get(), 1);
                    blkid_probe_set_superblocks_flags(inner.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL);
                    if (blkid_do_safeprobe(inner.get()) == 0) {
                        part.fsType = Value(inner.get(), "TYPE");
                        part.label = Value(inner.get(), "LABEL");
                    }
                }
                inner.reset();
                close(fd);
            }
        }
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

CardContentsCalls MakeSystemCalls() { return CardContentsCalls{&ReadWithBlkid, &SysfsReaderModel}; }

}  // namespace

CardContentsCalls& CardContentsSystemCalls()
{
    static CardContentsCalls calls = MakeSystemCalls();
    return calls;
}

void ResetCardContentsSystemCalls() { CardContentsSystemCalls() = MakeSystemCalls(); }

}  // namespace platform
