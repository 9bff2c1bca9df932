// SPDX-License-Identifier: GPL-3.0-or-later
// Fault sweeps: every transfer and every allocation of whole engine operations fails once in turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "CMemoryDevice.h"
#include "TestSupport.h"

namespace {

// Runs each operation in the table again and again on a fresh device that starts from the same
// image, with the fault moved one transfer or one allocation further each round. The sweep of an
// operation ends with the first round that finishes before its fault is reached: that round must
// succeed, while the rounds before it must return 0 and name the matching failure. The two
// counters hook the runtime call table and keep their totals in static members, because
// captureless lambdas have no object to count in. So only one counter of each kind can be alive at
// a time.
const rt::LocalTime kNoon{2024, 6, 15, 12, 0, 0};

// Counts the engine's live allocations and refuses the n-th one when asked.
struct AllocationCounter {
    static inline int s_live = 0;
    static inline int s_calls = 0;
    static inline int s_failAt = 0;
    // As a member this guard is built before the constructor body replaces any entry, so it holds
    // the earlier table and puts it back when the counter ends.
    rt::CRuntimeOverride m_restore;
    // With failAt 0 nothing is refused, because s_calls is at least 1 when it is compared; the
    // counter then only watches for leaks.
    explicit AllocationCounter(int failAt)
    {
        s_live = 0;
        s_calls = 0;
        s_failAt = failAt;
        rt::Calls().pfnMalloc = [](std::size_t n) -> void* {
            if (++s_calls == s_failAt)
                return nullptr;
            // A refused call is counted in s_calls but not here, since there is no block to free
            // later.
            ++s_live;
            return rt::DefaultCalls().pfnMalloc(n);
        };
        rt::Calls().pfnFree = [](void* p) {
            if (p != nullptr)
                --s_live;
            rt::DefaultCalls().pfnFree(p);
        };
    }
};

// Counts open host files.
struct FileCounter {
    static inline int s_open = 0;
    rt::CRuntimeOverride m_restore;
    FileCounter()
    {
        s_open = 0;
        rt::Calls().pfnOpenFile = [](const char* path) -> void* {
            void* f = rt::DefaultCalls().pfnOpenFile(path);
            // Only a successful open counts, so a file that was never opened needs no matching
            // close.
            if (f != nullptr)
                ++s_open;
            return f;
        };
        rt::Calls().pfnCloseFile = [](void* f) {
            --s_open;
            rt::DefaultCalls().pfnCloseFile(f);
        };
    }
};

struct Operation {
    const char* name;
    std::uint32_t sectors;
    std::uint32_t backed;  // sectors stored in memory; the FAT32 card is bigger than what it writes
    std::function<void(CMemoryDevice&)> setUp;  // builds the starting image, not swept
    std::function<int(CMemoryDevice&)> run;
};

// Byte i is i * 7 + 1 modulo 256, so the values run 1, 8, 15 and repeat only after 256 bytes. The
// temporary stream closes at the end of its statement, so the file is complete before the path is
// returned.
std::string HostFile(const char* name, std::size_t size)
{
    const auto path = std::filesystem::temp_directory_path() / name;
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + 1);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(size));
    return path.string();
}

std::vector<Operation> Operations()
{
    // Static, so both tests share the files and the lambdas below can use the paths without
    // capturing them. 70000 bytes are more than the 65536 that a single data transfer carries, so
    // the copy needs several.
    static const std::string kernel = HostFile("miravel-sweep-KERNEL.SYS", 70000);
    static const std::string empty = HostFile("miravel-sweep-EMPTY", 0);
    auto fat16 = [](CMemoryDevice& d) { ASSERT_EQ(d.PrepareFat16Disk("X", 1), 1); };
    auto fat32 = [](CMemoryDevice& d) { ASSERT_EQ(d.PrepareFat32Disk("X"), 1); };
    auto none = [](CMemoryDevice&) {};
    return {
        {"PrepareFat16Disk", 8400, 8400, none, [](CMemoryDevice& d) { return d.PrepareFat16Disk("CARD", 1); }},
        {"PrepareFat32Disk", 82728, 1400, none, [](CMemoryDevice& d) { return d.PrepareFat32Disk("CARD"); }},
        {"CopyFileToRoot file", 8400, 8400, fat16, [](CMemoryDevice& d) { return d.CopyFileToRoot(0, kernel.c_str(), 7); }},
        {"CopyFileToRoot empty file", 8400, 8400, fat16, [](CMemoryDevice& d) { return d.CopyFileToRoot(0, empty.c_str(), 7); }},
        {"CopyFileToRoot label", 8400, 8400, fat16, [](CMemoryDevice& d) { return d.CopyFileToRoot(0, "CARD", 8); }},
        {"WriteVolumeLabel", 8400, 8400, fat16, [](CMemoryDevice& d) { return d.WriteVolumeLabel("CARD"); }},
        {"FAT32 label", 82728, 1400, fat32, [](CMemoryDevice& d) { return d.CopyFileToRoot(0, "CARD", 8); }},
        {"ClearStaleLayout", 8400, 8400, fat16, [](CMemoryDevice& d) { return d.ClearStaleLayout(); }},
    };
}

TEST(FaultSweep, EveryTransferFailsOnceInTurn)
{
    CFixedClock clock(1718452800, kNoon);
    for (const Operation& op : Operations()) {
        CMemoryDevice base(op.sectors, 0x6B, op.backed);
        op.setUp(base);
        for (auto mode : {CMemoryDevice::FaultMode::Fail, CMemoryDevice::FaultMode::Short}) {
            int k = 1;
            // k lives outside the loop because its final value, one more than the number of
            // transfers that could fail, is checked afterwards.
            for (;; ++k) {
                SCOPED_TRACE(std::string(op.name) + (mode == CMemoryDevice::FaultMode::Fail ? " fail" : " short") +
                             " at transfer " + std::to_string(k));
                CMemoryDevice dev(op.sectors, 0x6B, op.backed);
                dev.Image() = base.Image();
                dev.FailTransfer(k, mode);
                AllocationCounter allocations(0);
                FileCounter files;
                const int result = op.run(dev);
                // Checked ahead of the break, so leaks show up in the successful round as well as
                // in the failed ones.
                EXPECT_EQ(AllocationCounter::s_live, 0);
                EXPECT_EQ(FileCounter::s_open, 0);
                if (!dev.Faulted()) {
                    EXPECT_EQ(result, 1);
                    EXPECT_EQ(dev.LastFailure(), EngineFailure::None);
                    break;
                }
                EXPECT_EQ(result, 0);
                // After a failed transfer the operation has to stop at once, without trying to
                // repair or finish anything on the device.
                EXPECT_EQ(dev.WritesAfterFault(), 0);
                // The failed transfer is the cause, whatever the operation would have refused next.
                EXPECT_EQ(dev.LastFailure(),
                          dev.Log()[k - 1].bWrite ? EngineFailure::WriteFailed : EngineFailure::ReadFailed);
                // When the very first transfer (a read of sector 0) fails, nothing at all is written.
                if (k == 1 && mode == CMemoryDevice::FaultMode::Fail) {
                    EXPECT_EQ(dev.Image(), base.Image());
                }
            }
            // The first two transfers must both have been failed in turn; a sweep that ended
            // sooner would have tested next to nothing.
            EXPECT_GT(k, 2) << op.name;
        }
    }
}

TEST(FaultSweep, EveryAllocationFailsOnceInTurn)
{
    CFixedClock clock(1718452800, kNoon);
    for (const Operation& op : Operations()) {
        CMemoryDevice base(op.sectors, 0x6B, op.backed);
        op.setUp(base);
        for (int j = 1;; ++j) {
            SCOPED_TRACE(std::string(op.name) + " allocation " + std::to_string(j));
            CMemoryDevice dev(op.sectors, 0x6B, op.backed);
            dev.Image() = base.Image();
            AllocationCounter allocations(j);
            FileCounter files;
            const int result = op.run(dev);
            EXPECT_EQ(AllocationCounter::s_live, 0);
            EXPECT_EQ(FileCounter::s_open, 0);
            // Fewer than j calls means that no allocation was refused. An operation with two
            // allocations ends at j = 3, and one without any ends at j = 1.
            if (AllocationCounter::s_calls < j) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(dev.LastFailure(), EngineFailure::None);
                break;
            }
            EXPECT_EQ(result, 0);
            // Memory refused for a run list is no file too large for the volume.
            EXPECT_EQ(dev.LastFailure(), EngineFailure::OutOfMemory);
        }
    }
}

}  // namespace
