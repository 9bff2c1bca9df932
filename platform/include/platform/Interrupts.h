// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl-C (SIGINT), SIGTERM and SIGHUP held back while a format may be writing a card.
//
// A format killed between its writes leaves a card whose FATs and boot sector disagree, which other
// systems may still take for a complete volume. While the hold is on, each of the three signals only
// notes that it came; the format job asks at its safe points (before it unmounts the card, before
// its first write) and stops there, and a format that has begun writing is finished first. Releasing
// the hold puts the signals' actions back and may deliver the noted one again, so that the program
// ends as that signal ends it. A signal that was ignored when the hold began (nohup) stays ignored.
#pragma once

namespace platform {

// Starts the hold; calling it again while it is on changes nothing. FALSE when a signal's action
// could not be changed (that signal then acts as before).
bool HoldInterrupts();
// The first signal noted since the hold began, 0 when none came (or no hold is on).
int PendingInterrupt();
// The signal's usual name ("SIGINT"), for messages.
const char* InterruptName(int signal);
// Ends the hold: the actions before it are put back and the noted signal forgotten. With deliver,
// a noted signal is raised again at once; with the default action the process does not return.
void ReleaseInterrupts(bool deliver);

// SIGPIPE: a write to a pipe whose reader has gone (`miravel-format ... | head`). Its default action
// ends the program at that write, mid-format; held, the write only fails and the run goes on to its
// end. The hold lasts until it is released; a SIGPIPE ignored by whoever started the program stays
// ignored (the write fails all the same). Systems without the signal (Windows) have nothing to hold.
void HoldBrokenPipe();
// Whether SIGPIPE came since the hold began.
bool BrokenPipeNoted();
// Ends the hold: the action before it is put back; with deliver, a noted SIGPIPE is raised again.
void ReleaseBrokenPipe(bool deliver);

}  // namespace platform
