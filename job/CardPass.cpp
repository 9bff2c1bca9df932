// SPDX-License-Identifier: GPL-3.0-or-later
// RunCardPass: the erase, the overwrite or the surface test on the card a format job holds.
#include "job/CardPass.h"

#include <cmath>

#include "job/CapacityCheckText.h"
#include "job/CardSweepJob.h"
#include "job/CardSweepText.h"
#include "job/EraseJob.h"
#include "job/JobMessages.h"
#include "platform/CardContents.h"
#include "res/resource.h"

namespace {

// What a WM_JOB_PASS_PROGRESS's wParam says is being done, above its percent byte.
constexpr WPARAM kErasing = 3;

// Posts a step of progress when its whole percent differs from the last one posted.
class CPassProgress {
public:
    void Post(WPARAM what, std::uint64_t done, std::uint64_t total, double secondsLeft)
    {
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent == m_nLast && what == m_nWhat) return;
        m_nLast = percent;
        m_nWhat = what;
        const LPARAM left = secondsLeft < 0 ? -1 : static_cast<LPARAM>(std::lround(secondsLeft));
        PostJobMessage(WM_JOB_PASS_PROGRESS, (what << 8) | static_cast<WPARAM>(percent), left);
    }

private:
    int m_nLast = -1;
    WPARAM m_nWhat = 0;
};

WPARAM PhaseCode(SweepPhase phase) { return static_cast<WPARAM>(phase); }

bool Erase(CScsiDevice& device, const std::function<bool()>& shouldStop, CardPassOutcome* outcome,
           CFailureReason* reason)
{
    CEraseJob erase(device);
    // Nothing is written before the card has said it takes one of the commands.
    if (erase.Check() != 1) {
        *reason = erase.m_reason;
        return false;
    }
    CPassProgress progress;
    erase.m_shouldStop = shouldStop;
    erase.m_onProgress = [&](ULONGLONG done, ULONGLONG total) { progress.Post(kErasing, done, total, -1); };
    // Only a card that acknowledged every range is said to be erased.
    if (erase.Run() != 1) {
        *reason = erase.m_reason;
        return false;
    }
    outcome->strResult = EraseResultText(erase.m_plan);
    return true;
}

bool Sweep(CScsiDevice& device, CardPass pass, std::uint64_t runValue, double linkMBps,
           const std::function<bool()>& shouldStop, CardPassOutcome* outcome, CFailureReason* reason)
{
    CCardSweepJob sweep(device);
    CPassProgress progress;
    sweep.m_shouldStop = shouldStop;
    sweep.m_onProgress = [&](const SweepProgress& p) {
        progress.Post(PhaseCode(p.phase), p.qwDone, p.qwTotal, p.secondsLeft);
    };
    if (pass == CardPass::Overwrite) {
        OverwriteResult result;
        if (sweep.RunOverwrite(&result) != 1) {
            *reason = sweep.m_reason;
            return false;
        }
        outcome->strResult = OverwriteResultText();
        return true;
    }
    SurfaceResult result;
    if (sweep.RunSurfaceTest(runValue, &result) != 1) {
        *reason = sweep.m_reason;
        return false;
    }
    outcome->strResult = SurfaceResultText(result, linkMBps);
    outcome->capacity = result.capacity;
    outcome->linkMBps = linkMBps;
    if (!result.capacity.IsGood()) {
        // A format of the whole card would put its file system partly where nothing is kept.
        *reason = MakeReason(IDS_REASON_TEST_KEEPS_LESS);
        reason->m_bCardWritten = true;
        return false;
    }
    return true;
}

}  // namespace

bool RunCardPass(CScsiDevice& device, CardPass pass, std::uint64_t runValue, double linkMBps,
                 const std::function<bool()>& shouldStop, CardPassOutcome* outcome, CFailureReason* reason)
{
    *outcome = CardPassOutcome();
    bool done = true;
    if (pass == CardPass::Erase) done = Erase(device, shouldStop, outcome, reason);
    else if (pass != CardPass::None) done = Sweep(device, pass, runValue, linkMBps, shouldStop, outcome, reason);
    // The surface test's findings stand even where the format does not follow them.
    outcome->bDone = pass != CardPass::None && (done || !outcome->strResult.IsEmpty());
    return done;
}

double ReaderLinkMBps(const CString& devicePath)
{
    // A link's rate counts every bit on the wire; the data a mass-storage reader moves over it is
    // about two thirds of that. USB 2.0's 480 Mbit/s are 60 MB/s, of which bulk transfers can use at
    // most 13 packets of 512 bytes per 125 us microframe (53 MB/s), and the bulk-only transport's
    // command and status stages around each transfer leave the 35 to 40 MB/s that USB 2.0 readers
    // reach. The faster links lose a like share to their line coding and protocol.
    constexpr double kDataShare = 2.0 / 3.0;
    const double mbits = platform::ReaderLinkMbps(devicePath.ToUtf8());
    return mbits > 0 ? mbits / 8 * kDataShare : 0;
}

bool CannotErase(const CFailureReason& reason)
{
    return (reason.m_nId == IDS_REASON_CANNOT_ERASE || reason.m_nId == IDS_REASON_SLOT_CANNOT_ERASE) &&
           !reason.m_bCardWritten;
}

bool OverwriteMayFollow(const CFailureReason& reason)
{
    return CannotErase(reason) || reason.m_nId == IDS_REASON_ERASE_REFUSED;
}

int PassProgressPercent(WPARAM wParam) { return static_cast<int>(wParam & 0xFF); }

CString PassProgressText(WPARAM wParam, LPARAM lParam)
{
    const WPARAM what = wParam >> 8;
    CString text;
    if (what == kErasing) {
        text = EraseProgressText();
    } else {
        SweepProgress step;
        step.phase = static_cast<SweepPhase>(what);
        step.secondsLeft = static_cast<double>(lParam);
        text = SweepProgressText(step);
    }
    CString percent;
    percent.Format(u" (%d %%)", PassProgressPercent(wParam));
    return text + percent;
}
