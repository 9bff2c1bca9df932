// SPDX-License-Identifier: GPL-3.0-or-later
// The interrupt hold: a handler that notes the first of SIGINT, SIGTERM and SIGHUP, and nothing more.
#include "platform/Interrupts.h"

#include <atomic>
#include <csignal>

#include "platform/SystemCalls.h"

namespace platform {
namespace {

using Handler = void (*)(int);

#ifdef SIGHUP
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#else
constexpr int kSignals[] = {SIGINT, SIGTERM};  // Windows has no hang-up signal
#endif
constexpr int kSignalCount = static_cast<int>(sizeof kSignals / sizeof kSignals[0]);

// A signal handler reaches only objects of static storage, and of those only lock-free atomics
// safely: the noted signal lives here. The rest is changed only by the thread that holds and
// releases, never by the handler.
std::atomic<int> g_nPending{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct Hold {
    bool on = false;
    Handler previous[kSignalCount] = {};
    bool changed[kSignalCount] = {};
};
Hold& TheHold()
{
    static Hold hold;
    return hold;
}

#ifdef SIGPIPE
std::atomic<bool> g_bPipeBroken{false};
static_assert(std::atomic<bool>::is_always_lock_free);
struct PipeHold {
    bool on = false;
    Handler previous = nullptr;
};
PipeHold& ThePipeHold()
{
    static PipeHold hold;
    return hold;
}
void NoteBrokenPipe(int) { g_bPipeBroken.store(true); }
#endif

void NoteInterrupt(int signal)
{
    int none = 0;
    g_nPending.compare_exchange_strong(none, signal);
}

}  // namespace

bool HoldInterrupts()
{
    Hold& hold = TheHold();
    if (hold.on) return true;
    hold.on = true;
    g_nPending.store(0);
    bool all = true;
    for (int i = 0; i < kSignalCount; ++i) {
        Handler previous = nullptr;
        hold.changed[i] = Sys().catchSignal(kSignals[i], &NoteInterrupt, &previous) == 0;
        if (!hold.changed[i]) {
            all = false;
            continue;
        }
        hold.previous[i] = previous;
        // Ignored by whoever started the program (nohup): it stays ignored.
        if (previous == SIG_IGN) {
            Sys().catchSignal(kSignals[i], SIG_IGN, nullptr);
            hold.changed[i] = false;
        }
    }
    return all;
}

int PendingInterrupt() { return g_nPending.load(); }

const char* InterruptName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP: return "SIGHUP";
#endif
    default: return "a signal";
    }
}

void ReleaseInterrupts(bool deliver)
{
    Hold& hold = TheHold();
    if (!hold.on) return;
    for (int i = 0; i < kSignalCount; ++i)
        if (hold.changed[i]) Sys().catchSignal(kSignals[i], hold.previous[i], nullptr);
    hold = Hold{};
    const int pending = g_nPending.exchange(0);
    if (deliver && pending != 0) Sys().raiseSignal(pending);
}

#ifdef SIGPIPE
void HoldBrokenPipe()
{
    PipeHold& hold = ThePipeHold();
    if (hold.on) return;
    g_bPipeBroken.store(false);
    Handler previous = nullptr;
    if (Sys().catchSignal(SIGPIPE, &NoteBrokenPipe, &previous) != 0) return;
    hold.on = true;
    hold.previous = previous;
    if (previous == SIG_IGN) Sys().catchSignal(SIGPIPE, SIG_IGN, nullptr);
}

bool BrokenPipeNoted() { return g_bPipeBroken.load(); }

void ReleaseBrokenPipe(bool deliver)
{
    PipeHold& hold = ThePipeHold();
    if (!hold.on) return;
    Sys().catchSignal(SIGPIPE, hold.previous, nullptr);
    hold = PipeHold{};
    if (g_bPipeBroken.exchange(false) && deliver) Sys().raiseSignal(SIGPIPE);
}
#else
void HoldBrokenPipe() {}
bool BrokenPipeNoted() { return false; }
void ReleaseBrokenPipe(bool) {}
#endif

}  // namespace platform
