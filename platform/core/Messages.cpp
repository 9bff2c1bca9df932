// SPDX-License-Identifier: GPL-3.0-or-later
// Per-thread message queues and the window registry behind PostMessageW.
#include "platform/Messages.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Handles.h"

namespace platform {

struct MessageQueue::Impl {
    struct Item {
        HWND hwnd = nullptr;
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        std::function<void()> call;    // set for a cross-thread Invoke
        std::function<void()> cancel;  // tells that Invoke's caller the call will never run
    };
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Item> items;
    std::function<void()> wake;
    std::thread::id owner;
    bool closed = false;  // the owning thread has ended: nothing will drain the queue again
};

namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<HWND, std::pair<IMessageTarget*, MessageQueue*>> windows;
    std::uintptr_t next = 0x10000;
};

Registry& Windows()
{
    static Registry registry;
    return registry;
}

// False when the queue's thread has ended; the item is then dropped.
bool Enqueue(MessageQueue::Impl& q, MessageQueue::Impl::Item item)
{
    std::function<void()> wake;
    {
        std::lock_guard guard(q.lock);
        if (q.closed) return false;
        q.items.push_back(std::move(item));
        wake = q.wake;
    }
    q.ready.notify_all();
    if (wake) wake();
    return true;
}

bool ClosedQueue(MessageQueue::Impl& q)
{
    std::lock_guard guard(q.lock);
    return q.closed;
}

// Closes the queue of the thread it belongs to when that thread ends, so that a cross-thread call
// waiting for that thread's loop is told it will never be answered instead of waiting for ever.
struct QueueCloser {
    MessageQueue::Impl* impl = nullptr;
    ~QueueCloser()
    {
        if (!impl) return;
        std::deque<MessageQueue::Impl::Item> dropped;
        {
            std::lock_guard guard(impl->lock);
            impl->closed = true;
            dropped.swap(impl->items);
            impl->wake = nullptr;
        }
        for (auto& item : dropped)
            if (item.cancel) item.cancel();
    }
};

}  // namespace

MessageQueue& MessageQueue::ForCurrentThread()
{
    // Queues live as long as the process: a window's queue may still be reached from a worker thread
    // after the owning thread's loop has ended, and a post to it must fail cleanly, not crash.
    // The table is never destroyed either, so the queues stay reachable until the process ends.
    static std::mutex lock;
    static auto& queues = *new std::unordered_map<std::thread::id, MessageQueue*>;
    std::lock_guard guard(lock);
    auto& slot = queues[std::this_thread::get_id()];
    // A thread id is reused once its thread has ended: the new thread gets a queue of its own rather
    // than the closed one of the thread before it.
    // The closed queue stays reachable, like every queue, for whoever still holds it.
    static auto& retired = *new std::vector<MessageQueue*>;
    if (slot && ClosedQueue(*slot->m_impl)) {
        retired.push_back(slot);
        slot = nullptr;
    }
    if (!slot) {
        auto* impl = new Impl;
        impl->owner = std::this_thread::get_id();
        slot = new MessageQueue(impl);
        thread_local QueueCloser closer;
        closer.impl = impl;
    }
    return *slot;
}

void MessageQueue::SetWakeCallback(std::function<void()> wake)
{
    std::lock_guard guard(m_impl->lock);
    m_impl->wake = std::move(wake);
}

bool MessageQueue::HasPending()
{
    std::lock_guard guard(m_impl->lock);
    return !m_impl->items.empty();
}

int MessageQueue::DispatchPending()
{
    // Items are taken one at a time from the shared queue (at most as many as were queued on entry),
    // so that a handler running a nested loop (a modal message box) dispatches the ones behind it in
    // order, instead of finding them parked in this call's batch until the box closes.
    std::size_t budget;
    {
        std::lock_guard guard(m_impl->lock);
        budget = m_impl->items.size();
    }
    int count = 0;
    for (; budget > 0; --budget) {
        Impl::Item item;
        {
            std::lock_guard guard(m_impl->lock);
            if (m_impl->items.empty()) break;
            item = std::move(m_impl->items.front());
            m_impl->items.pop_front();
        }
        ++count;
        if (item.call) {
            item.call();
            continue;
        }
        IMessageTarget* target = nullptr;
        {
            auto& reg = Windows();
            std::lock_guard guard(reg.lock);
            auto it = reg.windows.find(item.hwnd);
            if (it != reg.windows.end()) target = it->second.first;
        }
        if (target) target->HandleMessage(item.message, item.wParam, item.lParam);
    }
    return count;
}

void MessageQueue::Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Impl::Item item;
    item.hwnd = hwnd;
    item.message = message;
    item.wParam = wParam;
    item.lParam = lParam;
    Enqueue(*m_impl, std::move(item));
}

bool MessageQueue::WaitForMessage(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_impl->lock);
    return m_impl->ready.wait_for(guard, timeout, [&] { return !m_impl->items.empty(); });
}

bool MessageQueue::Invoke(const std::function<void()>& fn)
{
    if (std::this_thread::get_id() == m_impl->owner) {
        fn();
        return true;
    }
    enum class Outcome { Waiting, Done, Cancelled };
    struct Reply {
        std::mutex lock;
        std::condition_variable changed;
        Outcome outcome = Outcome::Waiting;
        void Set(Outcome value)
        {
            std::lock_guard guard(lock);
            outcome = value;
            changed.notify_all();
        }
    };
    auto reply = std::make_shared<Reply>();
    Impl::Item item;
    item.call = [fn, reply] {
        fn();
        reply->Set(Outcome::Done);
    };
    item.cancel = [reply] { reply->Set(Outcome::Cancelled); };
    if (!Enqueue(*m_impl, std::move(item))) return false;
    std::unique_lock guard(reply->lock);
    reply->changed.wait(guard, [&] { return reply->outcome != Outcome::Waiting; });
    return reply->outcome == Outcome::Done;
}

HWND RegisterWindow(IMessageTarget* target)
{
    auto& reg = Windows();
    std::lock_guard guard(reg.lock);
    auto hwnd = reinterpret_cast<HWND>(reg.next);
    reg.next += 0x10;
    reg.windows[hwnd] = {target, &MessageQueue::ForCurrentThread()};
    return hwnd;
}

void UnregisterWindow(HWND hwnd)
{
    auto& reg = Windows();
    std::lock_guard guard(reg.lock);
    reg.windows.erase(hwnd);
}

MessageQueue* QueueOfWindow(HWND hwnd)
{
    auto& reg = Windows();
    std::lock_guard guard(reg.lock);
    auto it = reg.windows.find(hwnd);
    return it == reg.windows.end() ? nullptr : it->second.second;
}

}  // namespace platform

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    platform::MessageQueue* queue = platform::QueueOfWindow(hWnd);
    if (!queue) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    queue->Post(hWnd, Msg, wParam, lParam);
    return TRUE;
}

BOOL IsWindow(HWND hWnd) { return platform::QueueOfWindow(hWnd) != nullptr ? TRUE : FALSE; }
