// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: a hostile card's first sectors, partition tables, boot sectors and root directories,
// read as the warning before a format reads them.
//
// Input: the card's size in sectors (DWORD, little-endian; bit 31 set: also read the card through the
// whole reader, libblkid included, as a file), then pieces of the card, each a first sector (DWORD), a
// length in bytes (WORD) and that many bytes. Every other byte of the card reads as zero.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/LittleEndian.h"
#include "platform/CardContents.h"
#include "platform/kernel/contents/CardLayout.h"

namespace {

// Whole-card probes read a sparse file of at most 64 MiB: libblkid reads near the card's end as well.
constexpr std::uint32_t kMaxSectors = 1u << 22;
constexpr std::uint32_t kMaxFileSectors = 1u << 17;

struct Piece {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
};

std::vector<Piece> Pieces(const std::uint8_t* data, std::size_t size, std::uint64_t deviceBytes)
{
    std::vector<Piece> pieces;
    for (std::size_t at = 4; at + 6 <= size;) {
        const std::uint64_t offset = std::uint64_t{LoadLe32(data, at)} * 512;
        const std::size_t length = LoadLe16(data, at + 4);
        at += 6;
        const std::size_t n = length < size - at ? length : size - at;
        if (offset < deviceBytes) {
            const std::size_t kept = offset + n > deviceBytes ? static_cast<std::size_t>(deviceBytes - offset) : n;
            pieces.push_back({offset, std::vector<std::uint8_t>(data + at, data + at + kept)});
        }
        at += n;
    }
    return pieces;
}

// The bytes at offset, the later piece over the earlier one; short where the card ends.
bool ReadPieces(const std::vector<Piece>& pieces, std::uint64_t deviceBytes, std::uint64_t offset, std::size_t bytes,
                std::vector<std::uint8_t>& out)
{
    if (offset >= deviceBytes) return false;
    const std::size_t n = offset + bytes > deviceBytes ? static_cast<std::size_t>(deviceBytes - offset) : bytes;
    out.assign(n, 0);
    for (const Piece& piece : pieces) {
        const std::uint64_t begin = piece.offset > offset ? piece.offset : offset;
        const std::uint64_t pieceEnd = piece.offset + piece.bytes.size();
        const std::uint64_t end = pieceEnd < offset + n ? pieceEnd : offset + n;
        if (begin < end)
            std::memcpy(out.data() + (begin - offset), piece.bytes.data() + (begin - piece.offset), end - begin);
    }
    return true;
}

// What the summary promises whatever the card holds; a broken promise is a crash for the fuzzer.
void CheckSummary(const platform::CardContents& c, std::uint64_t deviceBytes, bool ownSectors)
{
    unsigned last = 0;
    for (const platform::PartitionContents& part : c.partitions) {
        if (ownSectors) {
            // An MBR's primary partitions, in slot order, each inside the card and past its first sector.
            if (part.number <= last || part.number > 4 || part.offset < 512 || part.size == 0 ||
                part.offset + part.size > deviceBytes)
                std::abort();
            last = part.number;
        }
        if (part.fsType.empty() && !part.label.empty()) std::abort();
    }
    if (ownSectors && c.partitions.empty() == c.fsType.empty()) std::abort();
    if (!c.partitions.empty() && (!c.fsType.empty() || !c.label.empty() || c.tableType.empty())) std::abort();
}

std::string g_file;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* folder = std::getenv("TMPDIR");
    g_file = std::string(folder && *folder ? folder : "/tmp") + "/miravel-contents-fuzz-" + std::to_string(getpid()) +
             ".img";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    const std::uint32_t head = LoadLe32(data, 0);
    const bool wholeReader = (head & 0x80000000u) != 0;
    const std::uint32_t sectors = (head & 0x7FFFFFFFu) % (wholeReader ? kMaxFileSectors : kMaxSectors);
    const std::uint64_t deviceBytes = std::uint64_t{sectors} * 512;
    const std::vector<Piece> pieces = Pieces(data, size, deviceBytes);

    platform::CardBytes card;
    card.deviceBytes = deviceBytes;
    card.read = [&](std::uint64_t offset, std::size_t bytes, std::vector<std::uint8_t>& out) {
        return ReadPieces(pieces, deviceBytes, offset, bytes, out);
    };
    platform::CardContents contents;
    if (platform::ReadCardLayout(card, contents)) CheckSummary(contents, deviceBytes, true);
    if (!wholeReader || sectors == 0) return 0;

    // The whole reader over the same card as a file: what the card's sectors do not name goes to libblkid.
    {
        std::ofstream file(g_file, std::ios::binary | std::ios::trunc);
        for (const Piece& piece : pieces) {
            file.seekp(static_cast<std::streamoff>(piece.offset));
            file.write(reinterpret_cast<const char*>(piece.bytes.data()), static_cast<std::streamsize>(piece.bytes.size()));
        }
    }
    std::filesystem::resize_file(g_file, deviceBytes);
    if (platform::ReadCardContents(g_file, contents)) CheckSummary(contents, deviceBytes, false);
    return 0;
}
