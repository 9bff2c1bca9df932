// SPDX-License-Identifier: GPL-3.0-or-later
// Why an operation failed: each cause the formatter notes, from the operation that meets it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CMemoryDevice.h"
#include "TestSupport.h"
#include "engine/FatFields.h"

namespace {

// Drives the card formatter, over a device held in memory, into each refusal listed in a table,
// and checks the cause it records as well as the 0 it returns. Each row gets a new device, is set
// up, must have no cause pending, and is then run once. That order matters because the formatter
// keeps its first cause until TakeFailure clears it, which the second test checks by itself.
// HostFileOfSize imitates host files by replacing two of the runtime calls.
const rt::LocalTime kNoon{2024, 6, 15, 12, 0, 0};

// Every host file is a file of this many bytes that cannot be opened: the placement must decide
// before it reads one.
struct HostFileOfSize {
    // Static because a lambda without captures can reach the size no other way; the latest object
    // built therefore sets the size for every one alive.
    static inline std::uint64_t s_bytes = 0;
    // A member, so that it is constructed before the constructor body replaces the calls and lives
    // as long as this object.
    rt::CRuntimeOverride m_restore;
    explicit HostFileOfSize(std::uint64_t bytes)
    {
        s_bytes = bytes;
        rt::Calls().pfnFileSize = [](const char*, std::uint64_t* size) {
            *size = s_bytes;
            return 1;
        };
        // A null handle makes a copy that needs the contents fail: 1000 bytes end in
        // HostFileFailed, while a copy of 0 bytes is still expected to return 1.
        rt::Calls().pfnOpenFile = [](const char*) -> void* { return nullptr; };
    }
};

struct FailureCase {
    const char* name;
    std::uint32_t sectors;
    std::function<void(CMemoryDevice&)> setUp;  // not part of what is checked
    std::function<int(CMemoryDevice&)> run;
    EngineFailure expected;
};

TEST(EngineFailure, EachOperationSaysWhyItFailed)
{
    CFixedClock clock(1718452800, kNoon);
    auto fat16 = [](CMemoryDevice& d) { ASSERT_EQ(d.PrepareFat16Disk("X", 1), 1); };
    auto none = [](CMemoryDevice&) {};
    // Copies a host file of that size (which cannot be opened) to the card.
    auto copyFileOf = [](std::uint64_t bytes, const char* name) {
        // Captured by copy, since the parameters are gone when the row runs; name stays a pointer,
        // so pass a string literal or something that lives as long.
        return [=](CMemoryDevice& d) {
            HostFileOfSize file(bytes);
            return d.CopyFileToRoot(0, name, ATTR_ARCHIVE);
        };
    };
    // A root directory whose 512 entries are all taken.
    auto fullRoot = [](CMemoryDevice& d) {
        ASSERT_EQ(d.PrepareFat16Disk("X", 1), 1);
        HostFileOfSize empty(0);
        // The root directory is 32 sectors of 16 entries, so 512 copies fill it; the same name
        // must be accepted each time and take a further entry. The label X given above must take
        // none, or the last copy would fail.
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(d.CopyFileToRoot(0, "FILE.TXT", ATTR_ARCHIVE), 1) << i;
    };
    const FailureCase cases[] = {
        // 4000 sectors make one 3780-sector cylinder: its partition of 3717 sectors is below the
        // 4085 the FAT16 table starts at.
        {"FAT16 on 4000 sectors", 4000, none, [](CMemoryDevice& d) { return d.PrepareFat16Disk("C", 0); },
         EngineFailure::CardTooSmall},
        {"FAT32 on 60000 sectors", 60000, none, [](CMemoryDevice& d) { return d.PrepareFat32Disk("C"); },
         EngineFailure::CardTooSmall},
        {"a device smaller than one cylinder", 3000, none,
         [](CMemoryDevice& d) { return d.WritePartitionEntry(0, 1, 3000, 63, 60, PART_FAT16_LBA, 3000); },
         EngineFailure::CardTooSmall},
        {"FAT16 in a partition past 4194304 sectors", 8400,
         [](CMemoryDevice& d) { ASSERT_EQ(d.WritePartitionEntry(0, 1, 8400, 63, 60, PART_FAT16_LBA, 8400), 1);
                                // One sector over the limit, stored straight into the table: the
                                // device still has 8400 sectors, so the refusal must come from the
                                // entry's size and not from the device's.
                                StoreLe32(d.Sector(0), MBR_Table + PTE_SizeLba, 4194305); },
         [](CMemoryDevice& d) { return d.BuildFat16Volume("C", 63, 255, 0, 0); }, EngineFailure::CardTooLarge},
        {"a device of 2^31 sectors or more", 8400, [](CMemoryDevice& d) { d.ReportSectorCount(-2); },
         [](CMemoryDevice& d) { return d.PrepareFat32Disk("C"); }, EngineFailure::CardTooLarge},
        {"a device with no size", 8400, [](CMemoryDevice& d) { d.ReportSectorCount(0); },
         [](CMemoryDevice& d) { return d.PrepareFat16Disk("C", 0); }, EngineFailure::NoDeviceSize},
        {"an unknown boot program", 8400, none, [](CMemoryDevice& d) { return d.PrepareFat16Disk("C", 7); },
         EngineFailure::BadRequest},
        {"a partition entry outside the table", 8400, fat16,
         [](CMemoryDevice& d) { return d.ClearPartitionEntries(3, 2); }, EngineFailure::BadRequest},
        {"a label of blanks", 8400, fat16, [](CMemoryDevice& d) { return d.WriteVolumeLabel("   "); },
         EngineFailure::BadRequest},
        {"a file on a blank card", 8400, none,
         [](CMemoryDevice& d) { return d.CopyFileToRoot(0, "FILE.TXT", ATTR_ARCHIVE); }, EngineFailure::NoVolume},
        {"a file on a FAT32 card", 82728,
         [](CMemoryDevice& d) { ASSERT_EQ(d.PrepareFat32Disk("X"), 1); },
         [](CMemoryDevice& d) { return d.CopyFileToRoot(0, "FILE.TXT", ATTR_ARCHIVE); }, EngineFailure::NoVolume},
        {"a host file that is not there", 8400, fat16,
         [](CMemoryDevice& d) { return d.CopyFileToRoot(0, "/nonexistent/miravel/KERNEL.SYS", ATTR_ARCHIVE); },
         EngineFailure::HostFileFailed},
        {"a host file that cannot be opened", 8400, fat16, copyFileOf(1000, "FILE.TXT"), EngineFailure::HostFileFailed},
        // 8400 sectors hold about 4 MiB of clusters.
        {"a file larger than the free clusters", 8400, fat16, copyFileOf(8u << 20, "FILE.TXT"),
         EngineFailure::FileTooLarge},
        {"a file past 2 GiB", 8400, fat16, copyFileOf(0x80000000u, "FILE.TXT"), EngineFailure::FileTooLarge},
        {"a file in a full root directory", 8400, fullRoot, copyFileOf(0, "MORE.TXT"),
         EngineFailure::RootDirectoryFull},
        {"a label in a full root directory", 8400, fullRoot,
         [](CMemoryDevice& d) { return d.WriteVolumeLabel("CARD"); }, EngineFailure::RootDirectoryFull},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryDevice dev(c.sectors);
        c.setUp(dev);
        // Setting up must leave no cause behind: the first one sticks, so a leftover would hide
        // the cause the run records.
        ASSERT_EQ(dev.TakeFailure(), EngineFailure::None);
        EXPECT_EQ(c.run(dev), 0);
        EXPECT_EQ(dev.LastFailure(), c.expected);
    }
}

TEST(EngineFailure, TheFirstCauseStaysUntilTaken)
{
    CFixedClock clock(1718452800, kNoon);
    CMemoryDevice dev(8400);
    ASSERT_EQ(dev.PrepareFat16Disk("X", 0), 1);
    EXPECT_EQ(dev.LastFailure(), EngineFailure::None);

    // A read that fails, then an operation that would fail for another cause: the read is why.
    dev.FailTransfer(static_cast<int>(dev.Log().size()) + 1, CMemoryDevice::FaultMode::Fail);
    // The fault sits at the log's size plus one, which is the next transfer: a read that this call
    // makes.
    EXPECT_EQ(dev.WriteVolumeLabel("CARD"), 0);
    // Boot type 7 is a bad request by itself, as the end of this test shows, yet it must not
    // replace the read failure already held.
    EXPECT_EQ(dev.PrepareFat16Disk("X", 7), 0);
    EXPECT_EQ(dev.LastFailure(), EngineFailure::ReadFailed);

    EXPECT_EQ(dev.TakeFailure(), EngineFailure::ReadFailed);
    EXPECT_EQ(dev.LastFailure(), EngineFailure::None);
    // The same call now succeeds, since the fault hit one transfer and not those after it.
    EXPECT_EQ(dev.WriteVolumeLabel("CARD"), 1);
    EXPECT_EQ(dev.LastFailure(), EngineFailure::None);
    EXPECT_EQ(dev.PrepareFat16Disk("X", 7), 0);
    EXPECT_EQ(dev.TakeFailure(), EngineFailure::BadRequest);
}

}  // namespace
