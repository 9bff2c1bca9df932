// SPDX-License-Identifier: GPL-3.0-or-later
// CCardSweep: the overwrite and the surface test, each a pass or two over the card in its longest commands.
#include "engine/CardSweep.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>

#include "engine/LittleEndian.h"
#include "engine/SignatureStream.h"

// What one pass keeps while it runs: its start and the sectors it moved, for its speed.
struct CCardSweep::Pass {
    double started = 0;
    std::uint64_t moved = 0;
    double MBps(double ended) const
    {
        return ended > started ? static_cast<double>(moved) * 512 / 1e6 / (ended - started) : 0;
    }
};

namespace {

// CCapacityProbe's signature, made eight sectors at a time: its xorshift64* stream is one chain of
// dependent steps per sector, so eight chains side by side keep the processor's units busy where one
// waits on each step. The bytes are the same as CCapacityProbe::FillSignature writes (magic, run,
// lba, ~lba, then the stream to the end of the sector), so the capacity check reads them too.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kStreamAt = CCapacityProbe::kSignatureHeadBytes;
constexpr std::size_t kStreamWords = (512 - kStreamAt) / 8;

// A word of the stream at p, little-endian: one move on a little-endian processor, where the bytes
// put together one by one keep the compiler from seeing it once the lanes are interleaved.
void PutWord(std::uint8_t* p, std::uint64_t value)
{
    if constexpr (std::endian::native == std::endian::little) std::memcpy(p, &value, 8);
    else StoreLe64(p, 0, value);
}

std::uint64_t GetWord(const std::uint8_t* p)
{
    if constexpr (std::endian::native != std::endian::little) return LoadLe64(p, 0);
    std::uint64_t value = 0;
    std::memcpy(&value, p, 8);
    return value;
}

// The bytes in front of the stream, as the probe writes them: the address's high 32 bits go into
// them too, so that a sector past 2^32 never passes for the one 2^32 below it.
struct SignatureHead {
    std::uint8_t bytes[kStreamAt];
    SignatureHead(std::uint64_t runValue, std::uint64_t lba) { CCapacityProbe::FillSignatureHead(runValue, lba, bytes); }
};

// Each of count sectors from lba (at sectors, 512 bytes apart) given its signature of runValue.
void FillSignatures(std::uint64_t runValue, std::uint64_t lba, std::uint32_t count, std::uint8_t* sectors)
{
    std::uint32_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        std::uint64_t state[kLanes];
        for (std::size_t j = 0; j < kLanes; ++j) {
            std::uint8_t* sector = sectors + std::size_t{i + j} * 512;
            const std::uint64_t at = lba + i + j;
            const SignatureHead head(runValue, at);
            std::memcpy(sector, head.bytes, kStreamAt);
            state[j] = SignatureStreamSeed(runValue, at);
        }
        std::uint8_t* base = sectors + std::size_t{i} * 512 + kStreamAt;
        for (std::size_t w = 0; w < kStreamWords; ++w)
#pragma GCC unroll 8
            for (std::size_t j = 0; j < kLanes; ++j) PutWord(base + j * 512 + w * 8, SignatureStreamNext(state[j]));
    }
    for (; i < count; ++i) CCapacityProbe::FillSignature(runValue, lba + i, sectors + std::size_t{i} * 512);
}

// Whether each of count sectors from lba holds its own signature of runValue: bit i of the answer
// for sector i, count at most 64. The stream is made and compared in one go, never stored.
std::uint64_t HoldSignatures(std::uint64_t runValue, std::uint64_t lba, std::uint32_t count,
                             const std::uint8_t* sectors)
{
    std::uint64_t held = 0;
    std::uint32_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        std::uint64_t state[kLanes];
        std::uint64_t differs[kLanes];
        for (std::size_t j = 0; j < kLanes; ++j) {
            const std::uint64_t at = lba + i + j;
            const SignatureHead head(runValue, at);
            differs[j] = std::memcmp(sectors + std::size_t{i + j} * 512, head.bytes, kStreamAt) != 0;
            state[j] = SignatureStreamSeed(runValue, at);
        }
        const std::uint8_t* base = sectors + std::size_t{i} * 512 + kStreamAt;
        for (std::size_t w = 0; w < kStreamWords; ++w)
#pragma GCC unroll 8
            for (std::size_t j = 0; j < kLanes; ++j)
                differs[j] |= GetWord(base + j * 512 + w * 8) ^ SignatureStreamNext(state[j]);
        for (std::size_t j = 0; j < kLanes; ++j)
            if (differs[j] == 0) held |= std::uint64_t{1} << (i + j);
    }
    for (; i < count; ++i)
        if (CCapacityProbe::HoldsSignature(runValue, lba + i, sectors + std::size_t{i} * 512))
            held |= std::uint64_t{1} << i;
    return held;
}

}  // namespace

CCardSweep::CCardSweep() = default;
CCardSweep::~CCardSweep() = default;

double CCardSweep::Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void CCardSweep::RunBeside(const std::function<void()>& work, const std::function<void()>& command)
{
    command();
    work();
}

bool CCardSweep::Begin(std::uint64_t* sectors, int buffers)
{
    const std::uint64_t count = GetSectorCount();
    if (count == 0) return false;
    *sectors = count;
    m_nRun = std::clamp<std::uint32_t>(MaxTransferSectors(), 1, kLongestCommand);
    const std::size_t bytes = std::size_t{m_nRun} * 512;
    for (int i = 0; i < buffers; ++i) {
        auto& buffer = m_buffers[i];
        if (buffer && buffer->Bytes() >= bytes) continue;
        buffer = std::make_unique<CAlignedSectors>(m_nRun, bytes % kLargePage == 0 ? kLargePage : CAlignedSectors::kAlignment);
        OnNewBuffer(buffer->Data(), buffer->Bytes());
    }
    m_nUnitsDone = 0;
    m_started = Seconds();
    return true;
}

std::int32_t CCardSweep::Send(bool write, std::uint64_t lba, std::uint32_t count, std::uint8_t* buffer)
{
    const auto n = static_cast<std::int32_t>(count);
    return write ? WriteSectors(lba, n, buffer) : ReadSectors(lba, n, buffer);
}

int CCardSweep::Settle(bool write, std::uint64_t lba, std::uint32_t count, std::uint8_t* buffer, std::int32_t answer)
{
    const auto n = static_cast<std::int32_t>(count);
    if (answer == n) return 1;
    if (IsCardGone()) return -1;
    if (Send(write, lba, count, buffer) == n) return 1;
    return IsCardGone() ? -1 : 0;
}

void CCardSweep::Report(SweepPhase phase, std::uint64_t done, std::uint64_t total)
{
    SweepProgress progress;
    progress.phase = phase;
    progress.qwDone = done;
    progress.qwTotal = total;
    const double elapsed = Seconds() - m_started;
    if (m_nUnitsDone != 0 && elapsed > 0)
        progress.secondsLeft = elapsed / static_cast<double>(m_nUnitsDone) * static_cast<double>(m_nUnitsTotal - m_nUnitsDone);
    OnProgress(progress);
}

int CCardSweep::Overwrite(OverwriteResult* result)
{
    *result = OverwriteResult();
    std::uint64_t sectors = 0;
    if (!Begin(&sectors, 1)) return 0;
    result->qwSectors = sectors;
    const std::uint64_t first = std::min(FirstSector(), sectors);
    m_nUnitsTotal = sectors - first;
    std::uint8_t* zeros = m_buffers[0]->Data();
    std::memset(zeros, 0, m_buffers[0]->Bytes());
    Pass pass;
    pass.started = Seconds();
    for (std::uint64_t lba = first; lba < sectors;) {
        if (ShouldStop()) {
            result->end = SweepEnd::Stopped;
            return 1;
        }
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_nRun, sectors - lba));
        const int moved = Move(true, lba, n, zeros);
        if (moved != 1) {
            result->end = moved < 0 ? SweepEnd::Gone : SweepEnd::Failed;
            return 1;
        }
        lba += n;
        result->qwZeroed = lba;
        pass.moved = lba - first;
        m_nUnitsDone += n;
        Report(SweepPhase::Overwrite, lba, sectors);
    }
    // The speed counts the time the zeros took to reach the card, not only the system's cache.
    if (!FlushWrites()) {
        result->end = SweepEnd::Failed;
        return 1;
    }
    result->writeMBps = pass.MBps(Seconds());
    return 1;
}

int CCardSweep::TestSurface(std::uint64_t runValue, SurfaceResult* result)
{
    *result = SurfaceResult();
    std::uint64_t sectors = 0;
    if (!Begin(&sectors, 2)) return 0;
    result->qwSectors = sectors;
    result->capacity.qwReported = sectors;
    const std::uint64_t first = std::min(FirstSector(), sectors);
    m_nUnitsTotal = (sectors - first) * 2;
    // The sectors of the command from lba: as many as the card takes, fewer at its end, none past it.
    const auto run = [&](std::uint64_t lba) {
        return lba < sectors ? static_cast<std::uint32_t>(std::min<std::uint64_t>(m_nRun, sectors - lba)) : 0u;
    };
    // The command at hand moves buffers[side]; the other buffer is made or checked meanwhile.
    std::uint8_t* const buffers[2] = {m_buffers[0]->Data(), m_buffers[1]->Data()};
    int side = 0;

    // The highest sectors whose write and whose read went through: a lost tail that lies above
    // either failed its commands rather than dropping what it was given.
    std::int64_t highestWritten = -1;
    std::int64_t highestRead = -1;
    // Sectors tried one at a time failed in a row: past kShortestLostTail of them a failed command is
    // taken to fail every sector it carries, as on a card that refuses everything past its real end.
    std::uint32_t failedInRow = 0;

    Pass write;
    write.started = Seconds();
    result->phase = SweepPhase::Write;
    FillSignatures(runValue, first, run(first), buffers[side]);
    for (std::uint64_t lba = first; lba < sectors;) {
        if (ShouldStop()) {
            result->end = SweepEnd::Stopped;
            return 1;
        }
        const std::uint32_t n = run(lba);
        const std::uint64_t next = lba + n;
        std::uint8_t* const here = buffers[side];
        std::uint8_t* const ahead = buffers[side ^ 1];
        std::int32_t answer = 0;
        RunBeside([&] { FillSignatures(runValue, next, run(next), ahead); },
                  [&] { answer = Send(true, lba, n, here); });
        const int moved = Settle(true, lba, n, here, answer);
        if (moved < 0) {
            result->end = SweepEnd::Gone;
            return 1;
        }
        if (moved == 1) {
            highestWritten = static_cast<std::int64_t>(next - 1);
            failedInRow = 0;
        } else if (failedInRow < kShortestLostTail) {
            for (std::uint32_t i = 0; i < n; ++i) {
                if (WriteSectors(lba + i, 1, here + std::size_t{i} * 512) == 1) {
                    highestWritten = static_cast<std::int64_t>(lba + i);
                    failedInRow = 0;
                } else if (IsCardGone()) {
                    result->end = SweepEnd::Gone;
                    return 1;
                } else {
                    ++failedInRow;
                }
            }
        }
        // A sector whose write failed is found by the read-back: it cannot hold its own data.
        lba = next;
        result->qwWritten = lba;
        write.moved = lba - first;
        m_nUnitsDone += n;
        Report(SweepPhase::Write, lba, sectors);
        side ^= 1;
    }
    if (!FlushWrites()) {
        result->end = SweepEnd::Gone;
        return 1;
    }
    result->writeMBps = write.MBps(Seconds());
    // A card's controller may answer reads of the sectors written last from its own RAM, whether or
    // not the medium kept them: the first sectors are written again with the same data (as the
    // capacity check flushes its signatures), which pushes the end of the card out of that cache.
    const auto again = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, CCapacityProbe::FlushSectors()));
    for (std::uint32_t lba = 0; lba < again;) {
        const std::uint32_t n = std::min(m_nRun, again - lba);
        FillSignatures(runValue, lba, n, buffers[0]);
        if (Move(true, lba, n, buffers[0]) < 0) {
            result->end = SweepEnd::Gone;
            return 1;
        }
        lba += n;
    }
    if (!FlushWrites()) {
        result->end = SweepEnd::Gone;
        return 1;
    }

    std::int64_t highestKept = -1;
    std::uint64_t wrapDistance = 0;  // the smallest distance between a sector and the one whose data it held
    auto noteBad = [&](std::uint64_t lba) {
        if (result->badSectors.size() < kListedBadSectors) result->badSectors.push_back(lba);
        ++result->qwBadSectors;
    };
    // The sector read from lba: its own data, or none, or another sector's of this run.
    auto judge = [&](std::uint64_t lba, const std::uint8_t* sector, bool kept) {
        highestRead = static_cast<std::int64_t>(lba);
        if (kept) {
            highestKept = static_cast<std::int64_t>(lba);
            return;
        }
        noteBad(lba);
        std::uint64_t owner = 0;
        if (CCapacityProbe::SignatureOwner(runValue, sector, &owner) == 1 && owner < sectors) {
            const std::uint64_t distance = owner > lba ? owner - lba : lba - owner;
            if (wrapDistance == 0 || distance < wrapDistance) wrapDistance = distance;
        }
    };
    // A sector the read leaves as it was cannot pass for anyone's signature: its magic is gone.
    // Each buffer is cleared so before its first read and again once it has been judged.
    auto clear = [](std::uint8_t* buffer, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) std::memset(buffer + std::size_t{i} * 512, 0, 8);
    };
    // The n sectors from lba of a command that went through, 64 to a comparison, each cleared
    // while the processor's cache still holds it.
    auto check = [&](std::uint64_t lba, std::uint32_t n, std::uint8_t* read) {
        for (std::uint32_t i = 0; i < n; i += 64) {
            const std::uint32_t group = std::min<std::uint32_t>(64, n - i);
            std::uint8_t* sectors64 = read + std::size_t{i} * 512;
            const std::uint64_t held = HoldSignatures(runValue, lba + i, group, sectors64);
            for (std::uint32_t j = 0; j < group; ++j)
                judge(lba + i + j, sectors64 + std::size_t{j} * 512, (held >> j & 1) != 0);
            clear(sectors64, group);
        }
    };
    Pass read;
    read.started = Seconds();
    result->phase = SweepPhase::Read;
    failedInRow = 0;
    if (ShouldStop()) {
        result->end = SweepEnd::Stopped;
        return 1;
    }
    for (std::uint8_t* buffer : buffers) clear(buffer, m_nRun);
    // Each command's sectors are compared while the card reads the next command's.
    int moved = Move(false, first, run(first), buffers[side]);
    for (std::uint64_t lba = first; lba < sectors;) {
        if (moved < 0) {
            result->end = SweepEnd::Gone;
            return 1;
        }
        const std::uint32_t n = run(lba);
        const std::uint64_t next = lba + n;
        std::uint8_t* const here = buffers[side];
        std::uint8_t* const ahead = buffers[side ^ 1];
        if (moved == 0) {
            for (std::uint32_t i = 0; i < n; ++i) {
                std::uint8_t* sector = here + std::size_t{i} * 512;
                const bool one = failedInRow < kShortestLostTail && ReadSectors(lba + i, 1, sector) == 1;
                if (!one && IsCardGone()) {
                    result->end = SweepEnd::Gone;
                    return 1;
                }
                if (!one) {
                    ++failedInRow;
                    noteBad(lba + i);
                    continue;
                }
                failedInRow = 0;
                judge(lba + i, sector, CCapacityProbe::HoldsSignature(runValue, lba + i, sector));
            }
            clear(here, n);
        }
        const bool stop = next < sectors && ShouldStop();
        int movedAhead = 1;
        if (next < sectors && !stop && moved == 1) {
            std::int32_t answer = 0;
            RunBeside([&] { check(lba, n, here); }, [&] { answer = Send(false, next, run(next), ahead); });
            movedAhead = Settle(false, next, run(next), ahead, answer);
        } else if (next < sectors && !stop) {
            movedAhead = Move(false, next, run(next), ahead);
        } else if (moved == 1) {
            check(lba, n, here);
        }
        lba = next;
        result->qwRead = lba;
        read.moved = lba - first;
        m_nUnitsDone += n;
        Report(SweepPhase::Read, lba, sectors);
        if (stop) {
            result->end = SweepEnd::Stopped;
            return 1;
        }
        moved = movedAhead;
        side ^= 1;
    }
    result->readMBps = read.MBps(Seconds());

    CapacityVerdict& verdict = result->capacity;
    verdict.qwUsable = sectors;
    const auto keptBelow = static_cast<std::uint64_t>(highestKept + 1);
    if (wrapDistance != 0) {
        // A sector holding another's data of this run: the card's addresses wrap around, every
        // wrapDistance sectors (the smallest distance seen is its real size, from the last lap).
        verdict.kind = CapacityKind::Wraps;
        verdict.qwUsable = std::min(wrapDistance, sectors);
    } else if (sectors - keptBelow >= kShortestLostTail) {
        verdict.qwUsable = keptBelow;
        verdict.kind = highestWritten < highestKept + 1 || highestRead < highestKept + 1 ? CapacityKind::FailsCommands
                                                                                        : CapacityKind::DropsWrites;
    }
    return 1;
}

const std::vector<SpeedClass>& AllSpeedClasses()
{
    // The SD Association's minimum sequential write speeds: Speed Class, UHS Speed Class, Video Speed Class.
    static const std::vector<SpeedClass> classes = {
        {"Class 2", 2}, {"Class 4", 4}, {"Class 6", 6}, {"V6", 6},    {"Class 10", 10}, {"U1", 10},
        {"V10", 10},    {"U3", 30},     {"V30", 30},    {"V60", 60}, {"V90", 90},
    };
    return classes;
}

std::vector<SpeedClass> SpeedClassesMet(double writeMBps)
{
    std::vector<SpeedClass> met;
    for (const SpeedClass& c : AllSpeedClasses())
        if (writeMBps >= c.minimumMBps) met.push_back(c);
    return met;
}
