// SPDX-License-Identifier: GPL-3.0-or-later
// The erase's, the overwrite's and the surface test's texts from the string tables, numbers filled in.
#include "job/CardSweepText.h"

#include <cstdio>
#include <string>

#include "job/CapacityCheckText.h"
#include "job/FailureReason.h"
#include "res/resource.h"

namespace {

// Borrows the failure reasons' formatting for ordinary messages; an id that takes fewer than two
// inserts leaves the rest as empty strings.
CString Text(UINT id, const CString& first = CString(), const CString& second = CString())
{
    return FailureReasonText(MakeReason(id, first, second));
}

CString Number(std::uint64_t value) { return CString::FromUtf8(std::to_string(value)); }

// One decimal: a speed class boundary (10 MB/s) must not round a 9.96 up to it.
CString Speed(double mbps)
{
    char text[32];
    // The cast drops everything past the first decimal: 9.96 becomes 99.6, then 99, and prints as
    // 9.9, where "%.1f" alone would print 10.0.
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(static_cast<long long>(mbps * 10)) / 10);
    return CString::FromUtf8(text);
}

CString Names(const std::vector<SpeedClass>& classes)
{
    std::string names;
    for (const SpeedClass& c : classes) names += (names.empty() ? "" : ", ") + std::string(c.name);
    return CString::FromUtf8(names);
}

void AddLine(CString& text, const CString& line)
{
    // An empty line adds nothing, and the break goes before a line, not after it, so the text has
    // no blank lines and no trailing break.
    if (line.IsEmpty()) return;
    if (!text.IsEmpty()) text += u"\n";
    text += line;
}

}  // namespace

// CEraseJob::Check leaves bReadsZeros FALSE for a built-in slot's erase, so that card gets the
// "freed" text.
CString EraseResultText(const ErasePlan& plan) { return Text(plan.bReadsZeros ? IDS_ERASE_DONE_ZEROS : IDS_ERASE_DONE_FREED); }

CString OverwriteResultText() { return Text(IDS_OVERWRITE_DONE); }

CString SurfaceResultText(const SurfaceResult& result, double linkMBps)
{
    CString text = Text(IDS_TEST_SPEEDS, Speed(result.writeMBps), Speed(result.readMBps));
    // front() needs badSectors to hold at least one entry whenever the count is not zero.
    if (result.qwBadSectors == 0) AddLine(text, Text(IDS_TEST_ALL_KEPT));
    else AddLine(text, Text(IDS_TEST_BAD_SECTORS, Number(result.qwBadSectors), Number(result.badSectors.front())));
    if (!result.capacity.IsGood()) {
        AddLine(text, CapacityVerdictText(result.capacity));
        AddLine(text, CapacityKindText(result.capacity));
        AddLine(text, CapacityOfferText(result.capacity));
    }
    // The classes are judged by the write speed alone; the read speed is only shown.
    const std::vector<SpeedClass> met = SpeedClassesMet(result.writeMBps);
    AddLine(text, met.empty() ? Text(IDS_TEST_NO_CLASS) : Text(IDS_TEST_CLASSES, Names(met)));
    // A card measured at near the link's own speed may be faster than the link lets it show.
    if (linkMBps > 0 && result.writeMBps >= 0.8 * linkMBps) {
        // With a link of 25 MB/s the threshold is 20: a card writing at 21 is told of the classes
        // that start above 21, one writing at 19 gets no such line.
        std::vector<SpeedClass> hidden;
        for (const SpeedClass& c : AllSpeedClasses())
            if (c.minimumMBps > result.writeMBps && c.minimumMBps > linkMBps * 0.8) hidden.push_back(c);
        if (!hidden.empty()) AddLine(text, Text(IDS_TEST_LINK_LIMIT, Speed(linkMBps), Names(hidden)));
    }
    return text;
}

CString SweepProgressText(const SweepProgress& progress)
{
    // Any phase other than Write and Read keeps the overwrite's text.
    UINT id = IDS_PROGRESS_OVERWRITING;
    if (progress.phase == SweepPhase::Write) id = IDS_PROGRESS_TEST_WRITING;
    if (progress.phase == SweepPhase::Read) id = IDS_PROGRESS_TEST_READING;
    CString text = Text(id);
    // A negative secondsLeft leaves the phase's text on its own; 0 is still shown as a time.
    if (progress.secondsLeft >= 0) text += u": " + CapacityTimeLeftText(progress.secondsLeft);
    return text;
}

CString EraseProgressText() { return Text(IDS_PROGRESS_ERASING); }
