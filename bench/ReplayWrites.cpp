// SPDX-License-Identifier: GPL-3.0-or-later
// The physical floor of a format on one card: the same WRITE(10) commands a format sent, replayed from
// a list with nothing around them (no bus, no checks, no probing), then one SYNCHRONIZE CACHE(10).
// Built static so that its start costs no shared libraries. Not part of the product.
//
//   replay_writes DEVICE LIST DATA
//     LIST: one command a line, "LBA BLOCKS" (512-byte blocks); DATA: their bytes, one after another.
//   replay_writes --capture DEVICE LIST DATA
//     writes DATA from what the listed blocks of DEVICE hold now (after the format that sent them).
//   replay_writes --read-back DEVICE LIST DATA
//     the replay, then every block it wrote read back with READ(10) and compared with what was written
//     there last, each run of adjacent blocks in the longest commands the device's block layer takes
//     (BLKSECTGET): the floor of a format that checks what it wrote.
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

struct Command {
    std::uint32_t lba;
    std::uint16_t blocks;
};

bool Send(int fd, const unsigned char* cdb, unsigned char cdbLength, void* data, unsigned bytes, bool in = false)
{
    unsigned char sense[32] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = bytes ? (in ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV) : SG_DXFER_NONE;
    io.cmd_len = cdbLength;
    io.cmdp = const_cast<unsigned char*>(cdb);
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.dxfer_len = bytes;
    io.dxferp = data;
    io.timeout = 60000;
    return ioctl(fd, SG_IO, &io) == 0 && io.status == 0 && io.host_status == 0 && (io.driver_status & 0x0F) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool capture = argc == 5 && std::strcmp(argv[1], "--capture") == 0;
    const bool readBack = argc == 5 && std::strcmp(argv[1], "--read-back") == 0;
    if (capture || readBack) ++argv;
    if (argc != 4 && !capture && !readBack) {
        std::fprintf(stderr, "usage: replay_writes [--capture | --read-back] DEVICE LIST DATA\n");
        return 2;
    }
    std::vector<Command> commands;
    std::ifstream list(argv[2]);
    unsigned long lba = 0, blocks = 0;
    std::size_t total = 0;
    while (list >> lba >> blocks) {
        if (blocks == 0 || blocks > 0xFFFF || lba > 0xFFFFFFFFul) return 2;
        commands.push_back({static_cast<std::uint32_t>(lba), static_cast<std::uint16_t>(blocks)});
        total += blocks * 512;
    }
    // One page-aligned block, so that the kernel hands the pages to the reader without a copy.
    void* memory = nullptr;
    if (posix_memalign(&memory, 4096, total ? total : 4096) != 0) return 1;
    auto* data = static_cast<unsigned char*>(memory);
    if (capture) {
        const int device = open(argv[1], O_RDONLY | O_CLOEXEC);
        std::ofstream out(argv[3], std::ios::binary);
        if (device < 0 || !out) return 1;
        for (const Command& c : commands) {
            const ssize_t n = pread(device, data, c.blocks * 512u, static_cast<off_t>(c.lba) * 512);
            if (n != static_cast<ssize_t>(c.blocks * 512u)) return 1;
            out.write(reinterpret_cast<const char*>(data), n);
        }
        close(device);
        std::free(memory);
        return out ? 0 : 1;
    }
    std::ifstream in(argv[3], std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(total))) {
        std::fprintf(stderr, "replay_writes: %s holds fewer bytes than %s lists\n", argv[3], argv[2]);
        return 1;
    }
    const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::size_t at = 0;
    for (const Command& c : commands) {
        const unsigned char cdb[10] = {0x2A, 0, static_cast<unsigned char>(c.lba >> 24), static_cast<unsigned char>(c.lba >> 16),
                                       static_cast<unsigned char>(c.lba >> 8), static_cast<unsigned char>(c.lba), 0,
                                       static_cast<unsigned char>(c.blocks >> 8), static_cast<unsigned char>(c.blocks), 0};
        if (!Send(fd, cdb, sizeof cdb, data + at, c.blocks * 512u)) {
            std::fprintf(stderr, "replay_writes: WRITE(10) at %u failed\n", c.lba);
            return 1;
        }
        at += c.blocks * 512u;
    }
    const unsigned char sync[10] = {0x35};
    if (!Send(fd, sync, sizeof sync, nullptr, 0)) {
        std::fprintf(stderr, "replay_writes: SYNCHRONIZE CACHE failed\n");
        return 1;
    }
    if (readBack) {
        // Each block written, with where its last write's bytes are in DATA.
        std::vector<std::pair<std::uint32_t, std::size_t>> written;
        at = 0;
        for (const Command& c : commands)
            for (unsigned k = 0; k < c.blocks; ++k, at += 512) written.emplace_back(c.lba + k, at);
        std::stable_sort(written.begin(), written.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::pair<std::uint32_t, std::size_t>> last;
        for (std::size_t i = 0; i < written.size(); ++i)
            if (i + 1 == written.size() || written[i + 1].first != written[i].first) last.push_back(written[i]);
        unsigned short longest = 0;
        if (ioctl(fd, BLKSECTGET, &longest) != 0 || longest == 0) longest = 128;
        void* block = nullptr;
        if (posix_memalign(&block, 4096, longest * 512u) != 0) return 1;
        auto* got = static_cast<unsigned char*>(block);
        for (std::size_t i = 0; i < last.size();) {
            std::size_t run = 1;
            while (i + run < last.size() && run < longest && last[i + run].first == last[i].first + run) ++run;
            const std::uint32_t first = last[i].first;
            const unsigned char cdb[10] = {0x28, 0, static_cast<unsigned char>(first >> 24), static_cast<unsigned char>(first >> 16),
                                           static_cast<unsigned char>(first >> 8), static_cast<unsigned char>(first), 0,
                                           static_cast<unsigned char>(run >> 8), static_cast<unsigned char>(run), 0};
            bool same = Send(fd, cdb, sizeof cdb, got, static_cast<unsigned>(run) * 512u, true);
            for (std::size_t k = 0; same && k < run; ++k) same = std::memcmp(got + k * 512, data + last[i + k].second, 512) == 0;
            if (!same) {
                std::fprintf(stderr, "replay_writes: the read-back at %u differs or failed\n", first);
                return 1;
            }
            i += run;
        }
        std::free(block);
    }
    close(fd);
    std::free(memory);
    return 0;
}
