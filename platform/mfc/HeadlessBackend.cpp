// SPDX-License-Identifier: GPL-3.0-or-later
// The headless backend: window state in memory only, timers on a clock the test drives, message boxes
// answered by the test.
#include <algorithm>
#include <cstdio>
#include <deque>

#include "WindowState.h"
#include "platform/CDialog.h"
#include "platform/UiDriver.h"

namespace platform {

namespace {

using std::chrono::milliseconds;

// A timer is identified by the pair of hwnd and id. Its due time is a reading of the simulated
// clock in Headless::now, not of real time.
struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    milliseconds due;
    // Breaks ties between timers due at the same moment: the lower number, set earlier, fires
    // first. Re-arming in AdvanceTime keeps the number; setting the timer again takes a new one.
    unsigned long long order;
};

// Shared by the backend object and the driver functions, so what a test sets through the driver
// takes effect in the next backend call.
struct Headless {
    milliseconds now{0};
    std::vector<Timer> timers;
    unsigned long long nextOrder = 0;
    std::deque<int> answers;
    std::function<int(const driver::MessageBoxRecord&)> answerHandler;
    std::vector<driver::MessageBoxRecord> boxes;
    std::function<void(CDialog&)> modalHook;
    // Measured on the real steady clock, unlike now, so a stuck dialog ends even when the test
    // never advances time.
    milliseconds modalTimeout{10000};
};

Headless& H()
{
    static Headless headless;
    return headless;
}

// Dialog base units of MS Sans Serif 8 pt at 96 dots per inch, the template font.
constexpr int kBaseX = 6;
constexpr int kBaseY = 13;

// Holds no data of its own: its state lives in H() or in the WindowState passed in.
class HeadlessUi final : public IUiBackend {
public:
    bool Start(int*, char***) override { return true; }
    void CreateView(WindowState&, WindowState*) override {}
    void ShowView(WindowState&) override {}
    void DestroyView(WindowState&) override {}
    void Sync(WindowState&, Aspect) override {}

    int MessageBox(WindowState* owner, const CString& text, const CString& caption, UINT type,
                   const CString& secondary) override
    {
        Headless& h = H();
        std::size_t index = h.boxes.size();
        // Recorded before it is answered, so the handler sees this box as already listed, with
        // answer 0.
        h.boxes.push_back(driver::MessageBoxRecord{owner ? owner->hwnd : nullptr, text, caption, type, 0, secondary});
        int answer;
        // Queued answers come first, one per box in queue order; the handler is asked only once
        // the queue is empty.
        if (!h.answers.empty()) {
            answer = h.answers.front();
            h.answers.pop_front();
        } else if (h.answerHandler) {
            auto handler = h.answerHandler;  // the handler may replace itself
            answer = handler(h.boxes[index]);
        } else {
            // The mask drops icon and default-button flags, so MB_OKCANCEL | MB_ICONQUESTION still
            // yields IDCANCEL.
            answer = (type & MB_TYPEMASK) == MB_OKCANCEL ? IDCANCEL : IDOK;
        }
        h.boxes[index].answer = answer;
        return answer;
    }

    bool SetTimer(WindowState& window, UINT_PTR id, UINT elapse) override
    {
        Headless& h = H();
        // Keeps at most one timer per window and id, which is why KillTimer can stop at its first
        // match.
        KillTimer(window, id);
        h.timers.push_back(Timer{window.hwnd, id, elapse, h.now + milliseconds(elapse), h.nextOrder++});
        return true;
    }

    bool KillTimer(WindowState& window, UINT_PTR id) override
    {
        auto& timers = H().timers;
        auto it = std::find_if(timers.begin(), timers.end(),
                               [&](const Timer& t) { return t.hwnd == window.hwnd && t.id == id; });
        if (it == timers.end()) return false;
        timers.erase(it);
        return true;
    }

    void KillTimers(WindowState& window) override
    {
        auto& timers = H().timers;
        std::erase_if(timers, [&](const Timer& t) { return t.hwnd == window.hwnd; });
    }

    // The hook runs before the loop and may end the dialog itself, in which case the loop body
    // never runs. The loop delivers messages but does not move the simulated clock, so WM_TIMER
    // arrives only if a hook or message handler calls AdvanceTime.
    void RunModal(CDialog& dialog, WindowState&, const std::function<bool()>& ended) override
    {
        Headless& h = H();
        if (h.modalHook) {
            auto hook = h.modalHook;  // the hook may replace itself
            hook(dialog);
        }
        auto deadline = std::chrono::steady_clock::now() + h.modalTimeout;
        MessageQueue& queue = MessageQueue::ForCurrentThread();
        while (!ended()) {
            driver::PumpMessages();
            // A message just pumped may have ended the dialog; without this check a passed
            // deadline would overwrite its result with -1.
            if (ended()) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "miravel: headless modal dialog %u was not ended; ending it with -1\n",
                             dialog.GetTemplateId());
                dialog.EndDialog(-1);
                break;
            }
            // The short wait makes the loop look at ended() and the deadline again even if no
            // message comes.
            queue.WaitForMessage(milliseconds(20));
        }
    }

    bool IsIconic(const WindowState& window) override { return window.iconic; }
    void Iconify(WindowState& window) override { window.iconic = true; }

    void BaseUnits(const WindowState&, int* baseX, int* baseY) override
    {
        *baseX = kBaseX;
        *baseY = kBaseY;
    }
};

}  // namespace

IUiBackend& HeadlessBackend()
{
    static HeadlessUi backend;
    return backend;
}

}  // namespace platform

namespace platform::driver {

void QueueMessageBoxAnswer(int answer) { H().answers.push_back(answer); }
void SetMessageBoxHandler(std::function<int(const MessageBoxRecord&)> handler) { H().answerHandler = std::move(handler); }
const std::vector<MessageBoxRecord>& MessageBoxes() { return H().boxes; }
void ClearMessageBoxes() { H().boxes.clear(); }

std::chrono::milliseconds Now() { return H().now; }

// Returns 0 when the window has no timer with this id.
UINT TimerPeriod(HWND hwnd, UINT_PTR id)
{
    for (const Timer& t : H().timers)
        if (t.hwnd == hwnd && t.id == id) return t.period;
    return 0;
}

// Fires due timers one by one in time order, setting the clock to each due time. With a 100 ms
// timer set at 0, advancing by 250 delivers WM_TIMER at 100 and 200, leaves it due at 300 and ends
// with the clock at 250.
void AdvanceTime(std::chrono::milliseconds duration)
{
    Headless& h = H();
    milliseconds target = h.now + duration;
    for (;;) {
        // Pumped on each round because handlers may set or kill timers, which changes which one is
        // next.
        PumpMessages();
        auto next = std::min_element(h.timers.begin(), h.timers.end(), [](const Timer& a, const Timer& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == h.timers.end() || next->due > target) break;
        h.now = std::max(h.now, next->due);
        // Re-armed before delivery: the handler may kill or reset the timer.
        next->due = h.now + milliseconds(next->period);
        // Copied out first, since the handler may change the timer list and invalidate the
        // iterator.
        HWND hwnd = next->hwnd;
        UINT_PTR id = next->id;
        SendToWindow(hwnd, WM_TIMER, id, 0);
    }
    h.now = target;
    PumpMessages();
}

int PumpMessages()
{
    MessageQueue& queue = MessageQueue::ForCurrentThread();
    int total = 0;
    // Handlers may post further messages, so it dispatches until a pass finds none.
    for (int n; (n = queue.DispatchPending()) > 0;) total += n;
    return total;
}

// Waits in real time and leaves the simulated clock alone. The condition is tested before the
// deadline, so a timeout of 0 still gets one pump and one test.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    MessageQueue& queue = MessageQueue::ForCurrentThread();
    for (;;) {
        PumpMessages();
        if (done()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        queue.WaitForMessage(std::min(std::chrono::duration_cast<milliseconds>(deadline - now), milliseconds(20)));
    }
}

void SetModalHook(std::function<void(CDialog&)> hook) { H().modalHook = std::move(hook); }
void SetModalTimeout(std::chrono::milliseconds timeout) { H().modalTimeout = timeout; }

// Leaves the clock and the order counter as they are, so timers that survive keep their due times
// and their order.
void Reset()
{
    Headless& h = H();
    h.answers.clear();
    h.answerHandler = nullptr;
    h.boxes.clear();
    h.modalHook = nullptr;
    h.modalTimeout = milliseconds(10000);
    // Timers of windows that still exist are kept; only those whose handle no longer resolves are
    // dropped.
    std::erase_if(h.timers, [](const Timer& t) { return FindWindowState(t.hwnd) == nullptr; });
}

}  // namespace platform::driver
