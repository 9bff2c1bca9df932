// SPDX-License-Identifier: GPL-3.0-or-later
// 64 KiB WRITE(10) commands through the SCSI block-command translator against plain pwrite of the
// same buffers at the same offsets of the same image file: the translator's cost per command.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiCodes.h"
#include "platform/ScsiPassThrough.h"

namespace {

namespace fs = std::filesystem;

// Two benchmarks rewrite an image slot by slot, one by wrapping each buffer in a pass-through
// request for DeviceIoControl, the other by calling pwrite directly. The difference between their
// times per iteration is what the request path adds. Creating and removing the image lies outside
// the timed loops, and both benchmarks use the same path in turn.
constexpr std::size_t kTransfer = 65536;          // 128 blocks: the largest command the job sends
constexpr std::size_t kSlots = 256;               // a 16 MiB image, rewritten round and round
constexpr std::size_t kImageBytes = kTransfer * kSlots;

// The process id keeps concurrent runs apart; within one run both benchmarks get the same name.
std::string ImagePath()
{
    return (fs::temp_directory_path() / ("miravel-bench-" + std::to_string(::getpid()) + ".img")).string();
}

void MakeImage(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Real zeros are written, so the timed loops overwrite existing data and never extend the
    // file.
    std::vector<char> zeros(kImageBytes, 0);
    if (fd < 0 || ::pwrite(fd, zeros.data(), zeros.size(), 0) != static_cast<ssize_t>(zeros.size())) std::abort();
    ::close(fd);
}

struct Request {
    SCSI_PASS_THROUGH_DIRECT sptd;
    BYTE sense[32];
};

void BM_TranslatorWrite10(benchmark::State& state)
{
    const std::string path = ImagePath();
    MakeImage(path);
    const HANDLE h = CreateFileW(CString::FromUtf8(path), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("cannot open the image");
        return;
    }
    std::vector<BYTE> data(kTransfer, 0x5A);
    std::size_t slot = 0;
    for (auto _ : state) {
        // Built per command, as the card device builds it.
        Request r;
        std::memset(&r, 0, sizeof r);
        r.sptd.Length = sizeof r.sptd;
        r.sptd.CdbLength = 16;
        r.sptd.SenseInfoLength = sizeof r.sense;
        r.sptd.DataIn = SCSI_IOCTL_DATA_OUT;
        r.sptd.DataTransferLength = kTransfer;
        r.sptd.TimeOutValue = 5;
        r.sptd.DataBuffer = data.data();
        r.sptd.SenseInfoOffset = sizeof r.sptd;
        // Slot 3 gives LBA 384, byte offset 196608, just where the pwrite loop puts its slot 3;
        // the last slot, 255, ends at block 32768, the end of the image.
        const DWORD lba = static_cast<DWORD>(slot * (kTransfer / 512));
        r.sptd.Cdb[0] = scsi::kOpWrite10;
        r.sptd.Cdb[2] = static_cast<BYTE>(lba >> 24);
        r.sptd.Cdb[3] = static_cast<BYTE>(lba >> 16);
        r.sptd.Cdb[4] = static_cast<BYTE>(lba >> 8);
        r.sptd.Cdb[5] = static_cast<BYTE>(lba);
        // 128 fits the low byte of the transfer length; the high byte, Cdb[7], stays 0 from the
        // memset, so a transfer of 256 blocks or more would have to set it too.
        r.sptd.Cdb[8] = static_cast<BYTE>(kTransfer / 512);
        DWORD returned = 0;
        // SenseInfoLength goes in as 32 and comes back as the length of the sense data returned,
        // so a nonzero value means a refused command even though the call succeeded.
        if (!DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, sizeof r, &r, sizeof r, &returned, nullptr) ||
            r.sptd.SenseInfoLength != 0) {
            state.SkipWithError("WRITE(10) failed");
            break;
        }
        slot = (slot + 1) % kSlots;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTransfer));
    CloseHandle(h);
    fs::remove(path);
}

void BM_PlainPwrite(benchmark::State& state)
{
    const std::string path = ImagePath();
    MakeImage(path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    std::vector<BYTE> data(kTransfer, 0x5A);
    std::size_t slot = 0;
    for (auto _ : state) {
        if (::pwrite(fd, data.data(), kTransfer, static_cast<off_t>(slot * kTransfer)) != static_cast<ssize_t>(kTransfer)) {
            state.SkipWithError("pwrite failed");
            break;
        }
        slot = (slot + 1) % kSlots;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTransfer));
    ::close(fd);
    fs::remove(path);
}

BENCHMARK(BM_PlainPwrite)->MinTime(1.0);
BENCHMARK(BM_TranslatorWrite10)->MinTime(1.0);

}  // namespace

// Stays outside the unnamed namespace: it defines main, which needs external linkage.
BENCHMARK_MAIN();
