// SPDX-License-Identifier: GPL-3.0-or-later
// Default runtime services of the engine over the C and C++ standard libraries.
#include "engine/Runtime.h"

#include <atomic>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <new>

namespace rt {
namespace {

std::int64_t StdTime()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

int StdLocalTime(std::int64_t seconds, LocalTime* out)
{
    // std::localtime hands out one shared record; the lock keeps two threads of this process from
    // reading it at once (the engine itself runs on one thread at a time).
    static std::mutex s_lock;
    std::lock_guard<std::mutex> guard(s_lock);
    const std::time_t t = static_cast<std::time_t>(seconds);
    const std::tm* tm = std::localtime(&t);
    if (tm == nullptr)
        return 0;
    out->nYear = tm->tm_year + 1900;
    out->nMonth = tm->tm_mon + 1;
    out->nDay = tm->tm_mday;
    out->nHour = tm->tm_hour;
    out->nMinute = tm->tm_min;
    out->nSecond = tm->tm_sec;
    return 1;
}

// Aligned blocks through the aligned forms of operator new and delete: std::aligned_alloc is not in
// every C runtime the program is built for (Windows' has none).
void* StdMalloc(std::size_t bytes)
{
    return ::operator new(bytes, std::align_val_t{kTransferAlignment}, std::nothrow);
}

void StdFree(void* block)
{
    ::operator delete(block, std::align_val_t{kTransferAlignment});
}

int StdFileSize(const char* path, std::uint64_t* size)
{
    std::error_code ec;
    const std::filesystem::path p(path);
    // A directory or device "has a size" to stat, but it is no file to copy.
    if (!std::filesystem::is_regular_file(p, ec) || ec)
        return 0;
    const std::uintmax_t n = std::filesystem::file_size(p, ec);
    if (ec)
        return 0;
    *size = static_cast<std::uint64_t>(n);
    return 1;
}

void* StdOpenFile(const char* path)
{
    return std::fopen(path, "rb");
}

std::size_t StdReadFile(void* file, void* buffer, std::size_t bytes)
{
    return std::fread(buffer, 1, bytes, static_cast<std::FILE*>(file));
}

void StdCloseFile(void* file)
{
    std::fclose(static_cast<std::FILE*>(file));
}

// From the system's entropy source: identifiers that must differ between two cards made in the
// same second cannot come from the clock-seeded generator.
std::uint32_t StdRandomId()
{
    std::random_device device;
    return static_cast<std::uint32_t>(device());
}

constexpr RuntimeCalls kDefaults = {StdTime,     StdLocalTime, StdMalloc,    StdFree,    StdFileSize,
                                    StdOpenFile, StdReadFile,  StdCloseFile, StdRandomId};

// The one process-wide generator state, as the runtime library keeps it; seeded 1 until srand.
std::atomic<std::uint32_t> g_randState{1};

// What VolumeSeed keeps of the run: taken at its first volume.
struct VolumeRun {
    bool bStarted = false;
    std::uint32_t dwTime = 0;   // seconds at the first volume
    std::uint32_t dwFirst = 0;  // the run's start of k
    std::uint32_t dwMade = 0;   // volumes seeded so far
};
std::mutex g_volumeRunLock;
VolumeRun g_volumeRun;

}  // namespace

RuntimeCalls& Calls()
{
    static RuntimeCalls s_calls = kDefaults;
    return s_calls;
}

const RuntimeCalls& DefaultCalls()
{
    return kDefaults;
}

void srand(unsigned int seed)
{
    g_randState.store(static_cast<std::uint32_t>(seed));
}

void StartVolumeRun()
{
    std::lock_guard<std::mutex> guard(g_volumeRunLock);
    g_volumeRun = VolumeRun{};
}

unsigned int VolumeSeed()
{
    std::lock_guard<std::mutex> guard(g_volumeRunLock);
    VolumeRun& run = g_volumeRun;
    if (!run.bStarted) {
        run.bStarted = true;
        run.dwTime = static_cast<std::uint32_t>(time());
        run.dwFirst = Calls().pfnRandomId();
    }
    const std::uint32_t k = (run.dwFirst + run.dwMade++) & 0x7FFFu;
    return static_cast<unsigned int>(run.dwTime + (k << 16));
}

int rand()
{
    std::uint32_t state = g_randState.load();
    std::uint32_t next;
    do {
        next = state * 214013u + 2531011u;
    } while (!g_randState.compare_exchange_weak(state, next));
    return static_cast<int>((next >> 16) & 0x7FFF);
}

std::int64_t time()
{
    return Calls().pfnTime();
}

int localtime(std::int64_t seconds, LocalTime* out)
{
    return Calls().pfnLocalTime(seconds, out);
}

Buffer Allocate(std::size_t bytes)
{
    return Buffer(static_cast<std::uint8_t*>(Calls().pfnMalloc(bytes == 0 ? 1 : bytes)));
}

}  // namespace rt
