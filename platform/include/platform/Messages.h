// SPDX-License-Identifier: GPL-3.0-or-later
// Posted window messages: the per-thread queue that PostMessageW fills and a message loop drains.
#pragma once

#include <chrono>
#include <functional>

#include "platform/WinTypes.h"

// What a window does with a message dispatched to it on its own thread.
class IMessageTarget {
public:
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~IMessageTarget() = default;
};

namespace platform {

// The queue of the thread that owns windows. A message loop (the GTK main loop, or a test pumping
// by hand) drains it; messages posted by one thread to one window arrive in posting order.
class MessageQueue {
public:
    static MessageQueue& ForCurrentThread();

    // Called after every post from any thread, so that a sleeping loop wakes up.
    void SetWakeCallback(std::function<void()> wake);

    void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // Dispatches the messages queued at the time of the call; returns how many.
    int DispatchPending();
    // Waits up to timeout for a message (or a cross-thread call); true when one is pending.
    bool WaitForMessage(std::chrono::milliseconds timeout);
    bool HasPending();

    // Runs fn on the queue's thread and waits for it (a sent message from another thread).
    // Runs fn directly when called on the owning thread. False when the queue is shut down.
    bool Invoke(const std::function<void()>& fn);

    struct Impl;
    explicit MessageQueue(Impl* impl) : m_impl(impl) {}

private:
    Impl* m_impl;
};

// A window handle for target, owned by the calling thread's queue.
HWND RegisterWindow(IMessageTarget* target);
// After this, posts to hwnd fail with ERROR_INVALID_WINDOW_HANDLE and queued ones are dropped.
void UnregisterWindow(HWND hwnd);
// The queue that owns hwnd, or null.
MessageQueue* QueueOfWindow(HWND hwnd);

}  // namespace platform

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND hWnd);
