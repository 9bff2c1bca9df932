#include "platform/CardContents.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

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

CardContentsCalls MakeSystemCalls() { return CardContentsCalls{&ReadWithBlkid, &SysfsReaderModel, &SystemCardRegisters}; }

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
