// SPDX-License-Identifier: GPL-3.0-or-later
// CCapacityProbe: finds how much of a card's reported capacity really keeps what is written to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/AlignedSectors.h"

// How a card that keeps less than it reports gives itself away.
enum class CapacityKind {
    Good,           // every probed sector kept its own data
    Wraps,          // a high sector read back the data of a lower one: its addresses wrap around
    DropsWrites,    // a sector read back something it was not given (zeros, ones, old data)
    FailsCommands,  // reads or writes of a sector failed, again when retried
};

struct CapacityVerdict {
    std::uint64_t qwReported = 0;  // sectors the card reports
    std::uint64_t qwUsable = 0;    // sectors from 0 that keep their data: the first bad sector
    CapacityKind kind = CapacityKind::Good;
    bool IsGood() const { return kind == CapacityKind::Good; }
    // The working part as a format of it is limited: in 32 bits, so that of a working part of 2^32
    // sectors or more the first 2^32 - 1 are formatted, and nothing past it is ever written.
    std::uint32_t FormatLimit() const
    {
        return qwUsable > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(qwUsable);
    }
};

// Destructive: the probed sectors are overwritten (and zeroed again at the end where the card keeps
// them). The card is reached through three sector operations, as the formatter reaches it; each call
// moves at most MaxTransferSectors().
//
// A card may keep recent writes in a cache of its own and answer reads from it, so that a sector it
// drops still reads back right after it was written. Every signature is therefore read only after
// FlushSectors() further sectors were written elsewhere, more than such a cache holds.
class CCapacityProbe {
public:
    CCapacityProbe();
    virtual ~CCapacityProbe();

    // The sectors the card reports, 0 when it reports none. Past 2^32 - 1 (cards of 2 TiB and more)
    // the addresses below take 64 bits.
    virtual std::uint64_t GetSectorCount() = 0;
    virtual std::int32_t ReadSectors(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer) = 0;
    virtual std::int32_t WriteSectors(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer) = 0;
    // Asked after an operation failed: whether the card is gone altogether (pulled, the reader
    // unplugged), so that no verdict can be had. A failure that is not is a fact about that sector.
    virtual bool IsCardGone() { return false; }
    // The most sectors one read or write may move, asked once at the start of a probe. A call of more
    // than 128 sectors comes from (or goes into) memory aligned to 4096 bytes.
    virtual std::uint32_t MaxTransferSectors() { return 128; }
    // done of total steps; total stays the same during one run.
    virtual void OnProbeProgress(std::uint32_t done, std::uint32_t total) { (void)done, (void)total; }

    // Probes the whole reported capacity. runValue goes into every signature, so that nothing left
    // on the card by another run (or another program) can pass for this run's data. Returns 1 with
    // the verdict, or 0 when the card reported no capacity or went away during the probe.
    int Probe(std::uint64_t runValue, CapacityVerdict* verdict);

    // The sectors probed first, lowest first: every multiple of a power-of-two stride below the
    // reported count, with 64 to 128 of them on a large card, and the last sector. A card that
    // wraps at any multiple of the stride (every power of two above it included) sends a probe
    // onto another probe's sector.
    static std::vector<std::uint64_t> GridPositions(std::uint64_t sectors);
    // Sectors whose distances include a multiple of every whole number of MiB below sectors: a card
    // that wraps at any such size sends one of them onto another's cell, whatever the size's factors.
    // Single sectors at the first sector of each MiB up to about sqrt(sectors / 2 MiB) MiB, and as many
    // in the upper half spaced by that many MiB: their distances reach every MiB from half the card
    // to its end, where every whole number of MiB below it has a multiple.
    static std::vector<std::uint64_t> DistancePositions(std::uint64_t sectors);
    // Every sector a card of sectors that takes writes everywhere is probed at when its grid finds
    // nothing: the grid and the distance positions, lowest first.
    static std::vector<std::uint64_t> ProbePositions(std::uint64_t sectors);
    // Sectors written between a signature and its read-back to push it out of a card's own cache.
    // 1 MiB: several times the page buffers a card's controller writes through. A card with a larger
    // RAM cache in front of a medium that loses data could still pass.
    static constexpr std::uint64_t FlushSectors() { return 2048; }
    // The longest run the probe moves in one call however much the card takes: one flush.
    static constexpr std::uint64_t LongestRun() { return FlushSectors(); }

    // The 512 bytes written to lba in run runValue; SignatureOwner tells whose signature of that run
    // a sector holds (its lba), or returns 0 when it holds none.
    static void FillSignature(std::uint64_t runValue, std::uint64_t lba, std::uint8_t* sector);
    // The first kSignatureHeadBytes of lba's signature (the magic, the run, the address's two words),
    // which the stream of SignatureStream.h follows to the sector's end.
    static constexpr std::size_t kSignatureHeadBytes = 24;
    static void FillSignatureHead(std::uint64_t runValue, std::uint64_t lba, std::uint8_t* sector);
    // Whether sector holds lba's own signature of run runValue: FillSignature and a comparison in one
    // pass, stopping at the first byte that differs.
    static bool HoldsSignature(std::uint64_t runValue, std::uint64_t lba, const std::uint8_t* sector);
    static int SignatureOwner(std::uint64_t runValue, const std::uint8_t* sector, std::uint64_t* lba);

private:
    enum class Seen { Own, Other, Junk, Failed };
    // What a signature read back from lba says: its own, another sector's, anything else.
    static Seen Judge(std::uint64_t runValue, std::uint64_t lba, const std::uint8_t* sector, std::uint64_t* owner);
    // The first sector a write fails at, steadily, when one to the last sector fails; m_nLimit
    // otherwise. The sectors written on the way go to m_written. -1 when the card is gone.
    int FindWriteLimit(std::uint64_t runValue, std::uint64_t* limit);
    // Writes FlushSectors() signatures of their own addresses, from sector 1 up to below at most, past
    // the grid and the sectors from skipLow to skipHigh (whose read-back is pending). -1 when the card
    // is gone.
    int FlushCache(std::uint64_t runValue, std::uint64_t skipLow, std::uint64_t skipHigh, std::uint64_t below = ~std::uint64_t{0});
    // The first bad sector between low (keeps its data) and high (does not), a round of signatures at
    // a time, each round read back after a flush. kept gets the sectors found good. -1 gone.
    int NarrowFlushed(std::uint64_t runValue, std::uint64_t* low, std::uint64_t* high, std::vector<std::uint64_t>* kept);
    // One command of count sectors from or into the run buffer, with one retry: 1 moved, 0 failed,
    // -1 the card is gone.
    int MoveRun(bool write, std::uint64_t lba, std::uint64_t count);
    // Writes the signatures of count sectors from lba (at most m_nRun) in one command and reads them
    // back in one; firstBad gets the first that does not keep its own, and is left as it is when all
    // do. 0 when either command failed (nothing is known), -1 when the card is gone.
    int SearchRun(std::uint64_t runValue, std::uint64_t lba, std::uint64_t count, std::uint64_t* firstBad);
    // Reads count sectors from lba in one command; kept gets how many from the first hold their own
    // signature. 0 when the read failed, -1 when the card is gone.
    int ReadRun(std::uint64_t runValue, std::uint64_t lba, std::uint64_t count, std::uint64_t* kept);
    // Zeroes count sectors from lba, in runs of at most m_nRun; -1 when the card is gone.
    int ZeroRun(std::uint64_t lba, std::uint64_t count);
    // Transfers of one sector with one retry after a failure. 1 moved, 0 failed, -1 the card is gone.
    int WriteOne(std::uint64_t lba, const std::uint8_t* sector);
    int ReadOne(std::uint64_t lba, std::uint8_t* sector);
    // Writes lba's signature and reads it back; -1 when the card is gone.
    int TestSector(std::uint64_t runValue, std::uint64_t lba, Seen* seen);
    // Whether writing lba lands on sector 0: 1 yes, 0 no, -1 the card is gone. Sector 0 is read after
    // a flush of the sectors below flushBelow; other gets the sector whose signature it held when it
    // was neither its own nor lba's (a sector of the flush that landed there), 0 otherwise.
    int AliasesFirstSector(std::uint64_t runValue, std::uint64_t lba, std::uint64_t flushBelow, std::uint64_t* other);
    // The smallest size at which the card wraps, from a distance between two sectors sharing a cell.
    int FindWrapSize(std::uint64_t runValue, std::uint64_t period, std::uint64_t* size);
    // The same for a card that wraps within the sectors a flush writes.
    int FindSmallWrapSize(std::uint64_t runValue, std::uint64_t period, std::uint64_t* size);
    // The phases of a probe, over one search state. Each returns 1, or 0 when the card went away
    // (the helpers they call return -1 for that); the search's own steps return -1 for it too.
    struct SearchState;
    void Begin(std::uint64_t runValue, std::uint64_t sectors, SearchState* s);
    // The grid below the write limit, written and read back.
    int ProbeGrid(SearchState* s);
    // The distance positions the grid lacks, written and read back.
    int ProbeDistances(SearchState* s);
    // The probes from index from on, written highest first, then a flush; and read back lowest first
    // up to the first bad one.
    int WriteProbes(SearchState* s, std::size_t from);
    int ReadProbes(SearchState* s, std::size_t from);
    // The verdict, and the first bad sector below the first bad probe.
    int FindBoundary(SearchState* s);
    // The first bad sector above below, the last good probe: halving, then the halved sectors read
    // again after a flush. -1 when the card is gone.
    int SearchBetween(SearchState* s, std::uint64_t below);
    int Halve(SearchState* s, std::uint64_t* low, std::vector<std::uint64_t>* halved, std::uint64_t* runGood);
    // The halving's last stretch as one run; 0 when it did not go through.
    int SearchLastRun(SearchState* s, std::uint64_t* low, std::uint64_t* runGood);
    // Whether the halved sectors (0 when one did not) and the run's good ones keep their data after
    // the flush; confirmed gets the highest that does.
    int ConfirmHalved(SearchState* s, const std::vector<std::uint64_t>& halved, std::uint64_t* confirmed);
    int ConfirmRun(SearchState* s, std::uint64_t runGood, std::uint64_t* confirmed);
    // Zeroes what was written where the card keeps data.
    int EraseWritten(SearchState& s);
    void Step();
    // Moves the progress on to done at least (the end of a phase that ended early).
    void StepTo(std::uint32_t done);

    std::uint32_t m_nDone = 0;
    std::uint32_t m_nTotal = 0;
    std::uint64_t m_nLimit = 0;      // sectors probed: the reported ones, or those below where writes fail
    std::uint64_t m_nFlushTop = 0;   // the flushes wrote below this sector
    std::uint64_t m_nRun = 0;        // sectors moved in one call at the most
    std::vector<std::uint64_t> m_grid;  // the sectors probed so far, lowest first: the flushes pass over them
    // What the steps that see no search state wrote (the write limit's halving, the wrap tests), to
    // be zeroed at the end.
    std::vector<std::uint64_t> m_written;
    // One run of sectors, aligned to 4096 bytes: the flushes and the zeroing write from it.
    std::unique_ptr<CAlignedSectors> m_run;
};
