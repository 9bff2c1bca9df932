// SPDX-License-Identifier: GPL-3.0-or-later
// What the erase, the overwrite and the surface test tell the user, in the UI language.
#pragma once

#include "engine/CardSweep.h"
#include "job/EraseJob.h"
#include "platform/CString.h"

// What a finished erase did: blocks that read as zeros, or a card only told its blocks are free.
CString EraseResultText(const ErasePlan& plan);
CString OverwriteResultText();
// The surface test's findings, one line each: the speeds, the sectors that did not keep their data,
// the capacity check's verdict and offer for a card that keeps less than it reports, the speed
// classes met and, when linkMBps (0: not known) is below a class the card might meet, that the
// reader cannot show it.
CString SurfaceResultText(const SurfaceResult& result, double linkMBps);
// "Writing test data: about 1 min 5 s left", for a progress step.
CString SweepProgressText(const SweepProgress& progress);
CString EraseProgressText();
