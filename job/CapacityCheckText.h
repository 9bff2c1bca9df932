// SPDX-License-Identifier: GPL-3.0-or-later
// What the capacity check tells the user, in the UI language, for the window and the command line alike.
#pragma once

#include "engine/CapacityProbe.h"
#include "engine/MediaLimits.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

// "Good, N bytes." or "Fake: reports X bytes, keeps Y bytes."
CString CapacityVerdictText(const CapacityVerdict& verdict);
// For a fake, how it gives itself away (wraps, loses writes, fails); empty for a good card.
CString CapacityKindText(const CapacityVerdict& verdict);
// The offer for a fake: a format of the part that works, or why there is none (too small).
CString CapacityOfferText(const CapacityVerdict& verdict);
// "About 1 min 5 s left".
CString CapacityTimeLeftText(double seconds);
