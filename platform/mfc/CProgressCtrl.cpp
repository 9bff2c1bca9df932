// SPDX-License-Identifier: GPL-3.0-or-later
// CProgressCtrl: range and position of a progress bar.
#include "platform/CProgressCtrl.h"

#include <algorithm>

#include "WindowState.h"

void CProgressCtrl::SetRange(short nLower, short nUpper)
{
    platform::WindowState* state = State();
    if (!state) return;
    state->rangeLower = nLower;
    state->rangeUpper = nUpper;
    // The bounds may come reversed, as in SetRange(100, 0), and std::clamp needs its low bound
    // first, so they are sorted here. Shrinking the range to 0..50 pulls a position of 80 back to
    // 50.
    state->pos = std::clamp(state->pos, std::min<int>(nLower, nUpper), std::max<int>(nLower, nUpper));
    state->Changed(platform::Aspect::Progress);
}

void CProgressCtrl::GetRange(int& nLower, int& nUpper) const
{
    platform::WindowState* state = State();
    nLower = state ? state->rangeLower : 0;
    nUpper = state ? state->rangeUpper : 0;
}

// Gives back the position held before the call, or 0 without a window. A value outside the range
// is clamped, not refused: with 0..100, 130 is stored as 100.
int CProgressCtrl::SetPos(int nPos)
{
    platform::WindowState* state = State();
    if (!state) return 0;
    int previous = state->pos;
    state->pos = std::clamp(nPos, std::min(state->rangeLower, state->rangeUpper),
                            std::max(state->rangeLower, state->rangeUpper));
    if (state->pos != previous) state->Changed(platform::Aspect::Progress);
    return previous;
}

int CProgressCtrl::GetPos() const
{
    platform::WindowState* state = State();
    return state ? state->pos : 0;
}
