// SPDX-License-Identifier: GPL-3.0-or-later
// CCardSweep: every sector of a card written in order (zeros, or test data read back and compared).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/AlignedSectors.h"
#include "engine/CapacityProbe.h"

enum class SweepPhase {
    Overwrite,  // zeros over every sector
    Write,      // the surface test's data over every sector
    Read,       // the surface test's read-back
};

// How a sweep ended.
enum class SweepEnd {
    Done,     // every sector was written (and read back)
    Stopped,  // ShouldStop asked for it, between two commands
    Failed,   // the overwrite could not write a sector (the surface test counts such sectors instead)
    Gone,     // the card went away or stopped answering: nothing more can be learnt from it
};

struct SweepProgress {
    SweepPhase phase = SweepPhase::Overwrite;
    std::uint64_t qwDone = 0;    // sectors of this phase
    std::uint64_t qwTotal = 0;
    double secondsLeft = -1;     // of the whole sweep; -1 until a first command was timed
};

struct OverwriteResult {
    SweepEnd end = SweepEnd::Done;
    std::uint64_t qwSectors = 0;  // sectors the card reports
    std::uint64_t qwZeroed = 0;   // sectors from 0 that were overwritten
    double writeMBps = 0;         // 10^6 bytes a second over the sectors zeroed
};

struct SurfaceResult {
    SweepEnd end = SweepEnd::Done;
    SweepPhase phase = SweepPhase::Write;  // the phase it ended in
    std::uint64_t qwSectors = 0;           // sectors the card reports
    std::uint64_t qwWritten = 0;           // sectors from 0 that were given test data
    std::uint64_t qwRead = 0;              // sectors from 0 that were read back
    double writeMBps = 0;                  // each pass's sequential speed, 10^6 bytes a second;
    double readMBps = 0;                   // 0 for a pass that did not end
    std::uint64_t qwBadSectors = 0;        // sectors that did not give back their own data
    std::vector<std::uint64_t> badSectors; // the first of them, lowest first
    // Whether the card keeps less than it reports, judged as the capacity check judges it.
    CapacityVerdict capacity;
};

// The card is reached through three sector operations, as the formatter reaches it, and every
// command moves up to MaxTransferSectors() (at most kLongestCommand) from one of two page-aligned
// buffers: the surface test makes or checks the data of one while the card moves the other.
// Sectors are counted in 64 bits: cards of 2 TiB and more have sectors past 2^32 - 1.
class CCardSweep {
public:
    CCardSweep();
    virtual ~CCardSweep();

    // The sectors the card reports, 0 when it reports none.
    virtual std::uint64_t GetSectorCount() = 0;
    virtual std::int32_t ReadSectors(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer) = 0;
    virtual std::int32_t WriteSectors(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer) = 0;
    // After a failed command: whether the card is gone (pulled, the reader unplugged or silent).
    virtual bool IsCardGone() { return false; }
    virtual std::uint32_t MaxTransferSectors() { return 128; }
    // Makes what was written reach the card, and forgets what a cache in front of it holds, so that
    // the reads that follow ask the card; false when that failed (the card is then taken as gone).
    virtual bool FlushWrites() { return true; }
    // Asked before every command: a true answer ends the sweep there.
    virtual bool ShouldStop() { return false; }
    virtual void OnProgress(const SweepProgress& progress) { (void)progress; }
    // Seconds on a steady clock.
    virtual double Seconds();
    // Told of each buffer the sweep makes, before anything is put in it: a caller may ask the system
    // to back it with large pages.
    virtual void OnNewBuffer(std::uint8_t* data, std::size_t bytes)
    {
        (void)data;
        (void)bytes;
    }
    // Runs work and command and returns once both have ended. work only makes or checks the
    // signatures of one of the sweep's buffers and never reaches the card; command sends the card
    // one command on the other buffer. One after the other here (the command first); a caller with
    // threads runs work on another thread, so that the card never waits for the processor.
    virtual void RunBeside(const std::function<void()>& work, const std::function<void()>& command);

protected:
    // The sector both passes begin at, whose sectors below are taken as done: 0, always, on a card.
    // A stand-in card of 2^32 sectors and more in the tests begins close below 2^32, where a sweep
    // from 0 would take hours.
    virtual std::uint64_t FirstSector() { return 0; }

public:
    // Writes zeros over every sector, from sector 0 up: an interrupted overwrite has removed the
    // partition table first. Returns 1 with the result, 0 when the card reports no sectors.
    int Overwrite(OverwriteResult* result);
    // Writes every sector with its own signature of run runValue (CCapacityProbe::FillSignature),
    // flushes, reads every sector back and compares. Returns 1 with the result, 0 when the card
    // reports no sectors.
    int TestSurface(std::uint64_t runValue, SurfaceResult* result);

    // 4 MiB: the block size at which dd reaches a card's bandwidth, and under half a second of a
    // 10 MB/s card, so that an interrupt is answered quickly.
    static constexpr std::uint32_t kLongestCommand = 8192;
    // Buffers of a whole number of 2 MiB (the processor's large page) start on such a boundary, so
    // that the system can back them with large pages.
    static constexpr std::size_t kLargePage = std::size_t{2} << 20;
    // Bad sectors listed by number; the rest are only counted.
    static constexpr std::size_t kListedBadSectors = 64;
    // A run of bad sectors at the end of the card at least this long (1 MiB, the capacity check's
    // cache flush) is a card that keeps less than it reports, not a worn sector or two.
    static constexpr std::uint32_t kShortestLostTail = 2048;

private:
    struct Pass;
    // One command of count sectors at lba from or into buffer: the sectors it moved.
    std::int32_t Send(bool write, std::uint64_t lba, std::uint32_t count, std::uint8_t* buffer);
    // What a command that answered `answer` comes to, sent once more when it failed (a single
    // failed command is not yet a bad sector): 1 done, 0 failed, -1 the card is gone.
    int Settle(bool write, std::uint64_t lba, std::uint32_t count, std::uint8_t* buffer, std::int32_t answer);
    int Move(bool write, std::uint64_t lba, std::uint32_t count, std::uint8_t* buffer)
    {
        return Settle(write, lba, count, buffer, Send(write, lba, count, buffer));
    }
    // Reads the card's size and makes the first `buffers` buffers of its longest command.
    bool Begin(std::uint64_t* sectors, int buffers);
    void Report(SweepPhase phase, std::uint64_t done, std::uint64_t total);

    std::unique_ptr<CAlignedSectors> m_buffers[2];
    std::uint32_t m_nRun = 0;
    double m_started = 0;
    std::uint64_t m_nUnitsDone = 0;   // sectors moved in all phases so far
    std::uint64_t m_nUnitsTotal = 0;  // sectors the whole sweep moves
};

// The SD speed classes whose minimum sequential write speed (10^6 bytes a second) writeMBps meets,
// slowest first, as written on the cards.
struct SpeedClass {
    const char* name;
    double minimumMBps;
};
std::vector<SpeedClass> SpeedClassesMet(double writeMBps);
// Every class, for saying which ones a reader's link could not show.
const std::vector<SpeedClass>& AllSpeedClasses();
