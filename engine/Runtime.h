// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime-library services the engine uses (clock, local time, srand/rand, memory, host files), swappable by tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace rt {

// Broken-down local time as the directory-entry time and date words need it.
struct LocalTime {
    int nYear;    // e.g. 2024
    int nMonth;   // 1 to 12
    int nDay;     // 1 to 31
    int nHour;    // 0 to 23
    int nMinute;  // 0 to 59
    int nSecond;  // 0 to 60
};

// Every call the engine makes outside itself goes through this table, so that a test can fix the
// clock, refuse memory or fail a file read. The defaults use the C and C++ standard libraries.
struct RuntimeCalls {
    std::int64_t (*pfnTime)();                                   // calendar time in seconds
    int (*pfnLocalTime)(std::int64_t seconds, LocalTime* out);   // 1 on success
    void* (*pfnMalloc)(std::size_t bytes);                       // null when refused
    void (*pfnFree)(void* block);
    int (*pfnFileSize)(const char* path, std::uint64_t* size);   // 1 for a readable regular file
    void* (*pfnOpenFile)(const char* path);                      // opened for raw reading, or null
    std::size_t (*pfnReadFile)(void* file, void* buffer, std::size_t bytes);
    void (*pfnCloseFile)(void* file);
    std::uint32_t (*pfnRandomId)();                              // an unpredictable 32-bit value
};

// The table in use. Tests replace entries for a scope (CRuntimeCallOverride), or change several and
// let CRuntimeOverride put the whole table back.
RuntimeCalls& Calls();
const RuntimeCalls& DefaultCalls();

// Begins another run of volumes for VolumeSeed (below): its time and start are taken again.
void StartVolumeRun();

// Restores the table it found when it goes out of scope. A table changed for a while (a fixed clock,
// fixed identifiers) is a run of its own: its volumes are numbered from the first again.
class CRuntimeOverride {
public:
    CRuntimeOverride() : m_saved(Calls()) { StartVolumeRun(); }
    ~CRuntimeOverride()
    {
        Calls() = m_saved;
        StartVolumeRun();
    }
    CRuntimeOverride(const CRuntimeOverride&) = delete;
    CRuntimeOverride& operator=(const CRuntimeOverride&) = delete;

private:
    RuntimeCalls m_saved;
};

// Replaces one entry until the end of the scope, then puts back what it found:
//   rt::CRuntimeCallOverride id(&rt::RuntimeCalls::pfnRandomId, [] { return std::uint32_t{7}; });
// (The platform's tables have the same guard in platform/ScopedTable.h, which the engine may not use.)
template <typename Function>
class CRuntimeCallOverride {
public:
    CRuntimeCallOverride(Function RuntimeCalls::*entry, std::type_identity_t<Function> replacement)
        : m_entry(entry), m_previous(Calls().*entry)
    {
        Calls().*entry = replacement;
    }
    ~CRuntimeCallOverride() { Calls().*m_entry = m_previous; }
    // What the entry held before: a replacement that passes most calls on calls this.
    Function Previous() const { return m_previous; }
    CRuntimeCallOverride(const CRuntimeCallOverride&) = delete;
    CRuntimeCallOverride& operator=(const CRuntimeCallOverride&) = delete;

private:
    Function RuntimeCalls::*m_entry;
    Function m_previous;
};

// The generator of the runtime library the design was written for: one process-wide state, the
// linear congruential step state * 214013 + 2531011, results 0 to 32767 (bits 16 to 30).
// glibc's rand has a different range and sequence, so the engine never calls it.
void srand(unsigned int seed);
int rand();

// The seed a volume builder gives srand before it draws the volume's serial (BS_VolID).
//
// Seeded with the time in seconds alone, as the design has it, every card made in the same second got
// one serial, which is also the card's name under /dev/disk/by-uuid. The seed is now the time of this
// run's first volume plus, in bits 16 to 30, k: the run's own start (15 bits of pfnRandomId, taken at
// its first volume) plus the number of volumes made in the run before this one. rand() answers bits
// 16 to 30 of state * 214013 + 2531011; seeds that differ by k * 65536 give states whose upper halves
// differ by k * 214013 mod 65536, which (214013 being odd) is a multiple of 32768 only when k is. So
// no two of the first 32768 volumes of a run share a serial, and two runs in the same second share one
// only when their numbers k meet (1 in 32768 for a card each). The run is the process; StartVolumeRun
// begins another one.
unsigned int VolumeSeed();

std::int64_t time();
int localtime(std::int64_t seconds, LocalTime* out);

// Every buffer the engine hands to WriteSectors or ReadSectors starts on a page: a Linux SCSI
// pass-through request whose data does not start on one is copied through a kernel bounce buffer,
// which costs more than the command itself on a USB reader.
inline constexpr std::size_t kTransferAlignment = 4096;

// Memory released through the table's free, for buffers of the engine.
struct FreeDeleter {
    void operator()(void* block) const { Calls().pfnFree(block); }
};
using Buffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// Bytes from the table's malloc, or an empty Buffer when memory is refused. Not cleared. The default
// malloc starts every block on a page (kTransferAlignment).
Buffer Allocate(std::size_t bytes);

}  // namespace rt
