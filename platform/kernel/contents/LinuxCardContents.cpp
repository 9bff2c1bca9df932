// SPDX-License-Identifier: GPL-3.0-or-later
// What a card holds, on Linux: its own sectors first, libblkid for what they do not name; and the
// table of reads behind the contents, the reader's model and the card's registers.
#include <fcntl.h>
#include <unistd.h>

#include "BlkidContents.h"
#include "CardLayout.h"
#include "SysfsCardFacts.h"
#include "platform/SystemCalls.h"

namespace platform {
namespace {

// The cards a user brings are nearly all an MBR with FAT or exFAT partitions, or one such file system
// on the whole card: those are named from the few sectors that say so (CardLayout.h), a handful of
// reads where a libblkid probe of every known signature takes about a hundred. Anything else goes to
// libblkid as before. True when the card was described from its own sectors.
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
    CardBytes card;
    card.deviceBytes = static_cast<std::uint64_t>(end);
    card.read = [fd](std::uint64_t offset, std::size_t bytes, std::vector<std::uint8_t>& data) {
        data.assign(bytes, 0);
        const ssize_t n = Sys().pread(fd, data.data(), bytes, static_cast<off_t>(offset));
        if (n <= 0) return false;
        data.resize(static_cast<std::size_t>(n));
        return true;
    };
    if (!ReadCardLayout(card, out)) return false;
    // A partition of another kind (ext4, NTFS, ...) is named by libblkid.
    for (PartitionContents& part : out.partitions)
        if (part.fsType.empty()) ProbePartition(path, part);
    return true;
}

bool ReadContents(const std::string& path, CardContents& out)
{
    return ReadCommonLayout(path, out) || ReadWithBlkid(path, out);
}

bool SystemCardRegisters(const std::string& devicePath, CardRegisters& out)
{
    return ReadCardRegisters("/sys", devicePath, out);
}

double SystemReaderLinkMbps(const std::string& devicePath) { return ReadReaderLinkMbps("/sys", devicePath); }

CardContentsCalls MakeSystemCalls()
{
    return CardContentsCalls{&ReadContents, &SysfsReaderModel, &SystemCardRegisters, &SystemReaderLinkMbps};
}

}  // namespace

CardContentsCalls& CardContentsSystemCalls()
{
    static CardContentsCalls calls = MakeSystemCalls();
    return calls;
}

void ResetCardContentsSystemCalls() { CardContentsSystemCalls() = MakeSystemCalls(); }

}  // namespace platform
