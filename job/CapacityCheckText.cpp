// SPDX-License-Identifier: GPL-3.0-or-later
// The capacity check's texts from the string tables, with their numbers filled in.
#include "job/CapacityCheckText.h"

#include <cmath>
#include <string>

#include "job/FailureReason.h"
#include "res/resource.h"

namespace {

// Turns a capacity verdict's sector counts, or a number of seconds, into UI text. Numbers become
// plain decimal strings, and Text passes them as the arguments of a reason to FailureReasonText,
// so these texts are filled in the same way as failure reasons.
CString Number(std::uint64_t value) { return CString::FromUtf8(std::to_string(value)); }

CString Text(UINT id, const CString& first = CString(), const CString& second = CString())
{
    return FailureReasonText(MakeReason(id, first, second));
}

// Verdicts count 512-byte sectors, the texts bytes: 2048 usable sectors give 1048576.
CString KeptBytes(const CapacityVerdict& verdict) { return Number(verdict.qwUsable * 512); }

}  // namespace

CString CapacityVerdictText(const CapacityVerdict& verdict)
{
    const CString reported = Number(verdict.qwReported * 512);
    return verdict.IsGood() ? Text(IDS_CHECK_GOOD, reported) : Text(IDS_CHECK_FAKE, reported, KeptBytes(verdict));
}

CString CapacityKindText(const CapacityVerdict& verdict)
{
    switch (verdict.kind) {
    case CapacityKind::Good: return CString();
    case CapacityKind::Wraps: return Text(IDS_CHECK_WRAPS, KeptBytes(verdict));
    case CapacityKind::DropsWrites: return Text(IDS_CHECK_DROPS, KeptBytes(verdict));
    case CapacityKind::FailsCommands: return Text(IDS_CHECK_FAILS, KeptBytes(verdict));
    }
    // Reached only by a kind that no case names; it gets no text, like a good card.
    return CString();
}

CString CapacityOfferText(const CapacityVerdict& verdict)
{
    // A card that keeps exactly MIN_CARD_SECTORS still gets the offer.
    return Text(verdict.qwUsable < MIN_CARD_SECTORS ? IDS_CHECK_TOO_SMALL : IDS_CHECK_OFFER,
                KeptBytes(verdict));
}

CString CapacityTimeLeftText(double seconds)
{
    // Rounding up before the split keeps the seconds below 60: 59.5 becomes 60, shown as 1 min 0
    // s. A negative estimate counts as 0.
    const long whole = static_cast<long>(std::ceil(seconds < 0 ? 0 : seconds));
    const CString time = whole >= 60 ? Text(IDS_TIME_MIN_SEC, Number(static_cast<std::uint64_t>(whole / 60)),
                                            Number(static_cast<std::uint64_t>(whole % 60)))
                                     : Text(IDS_TIME_SEC, Number(static_cast<std::uint64_t>(whole)));
    return Text(IDS_CHECK_TIME_LEFT, time);
}
