// Per-thread message queues and the window registry behind PostMessageW.
#include "platform/Messages.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/Handles.h"

namespace platform {

struct MessageQueue::Impl {
    struct Item {
        HWND hwnd = nullptr;
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        std::function<void()> call;  // set for a cross-thread Invoke
    };
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Item> items;
    std::function<void()> wake;
    std::thread::id owner;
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

void Enqueue(MessageQueue::Impl& q, MessageQueue::Impl::Item item)
{
    std::function<void()> wake;
    {
        std::lock_guard guard(q.lock);
        q.items.push_back(std::move(item));
        wake = q.wake;
    }
    q.ready.notify_all();
    if (wake) wake();
}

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
    if (!slot) {
        auto* impl = new Impl;
        impl->owner = std::this_thread::get_id();
        slot = new MessageQueue(impl);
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
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto finished = std::make_shared<bool>(false);
    Impl::Item item;
    item.call = [fn, done, finished] {
        fn();
        std::lock_guard guard(done->first);
        *finished = true;
        done->second.notify_all();
    };
    Enqueue(*m_impl, std::move(item));
    std::unique_lock guard(done->first);
    done->second.wait(guard, [&] { return *finished; });
    return true;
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
