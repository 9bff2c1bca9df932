// SPDX-License-Identifier: GPL-3.0-or-later
// The fake card of the tests: every SCSI pass-through request of the process, answered by an image
// card that lies past a point the way counterfeit and failing cards do.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

// How the card treats READ(10) and WRITE(10), READ(16) and WRITE(16), past its real end.
enum class Lie {
    None,       // a good card
    Wrap,       // a block past the end is the block at its address modulo the real size
    DropZeros,  // writes are taken and lost, reads give zeros
    DropOnes,   // the same, reads give 0xFF bytes
    DropStale,  // writes are taken and lost, reads give what the block held before
    Fail,       // reads and writes end in CHECK CONDITION, MEDIUM ERROR
    GoneFrom,   // from the goneFrom-th command on, no command finds the device
};

// What the card is and what it saw since it was set.
struct FakeCardState {
    Lie lie = Lie::None;
    std::uint64_t real = 0;  // blocks that keep their data; past them the lie holds
    int goneFrom = 0;        // GoneFrom: the k-th command (1-based) and all after it find no device
    int commands = 0;
    int writes = 0;
    int commandsAfterGone = 0;
    std::vector<std::uint64_t> writesPast;  // first blocks of the writes that reached past real
    int sixteen = 0;           // READ(16) and WRITE(16) commands
    int sixteenBelow = 0;      // of them, those that stayed below block 2^32, where READ(10) reaches
};

// While one exists, the file table's DeviceIoControl goes through the fake card; every other
// request, and every block below real, reaches the real translator. One at a time.
class ScopedFakeCard {
public:
    ScopedFakeCard();
    ~ScopedFakeCard();
    ScopedFakeCard(const ScopedFakeCard&) = delete;
    ScopedFakeCard& operator=(const ScopedFakeCard&) = delete;

    // Sets the lie anew (and forgets what was seen).
    void Set(Lie lie, std::uint64_t real = 0, int goneFrom = 0);
    FakeCardState& State();
};

}  // namespace testsupport
