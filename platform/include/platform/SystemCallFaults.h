// SPDX-License-Identifier: GPL-3.0-or-later
// Counts every system call made through the table and fails the n-th call of one name with a given
// error, the way the system itself would report it. One injector at a time; it installs itself over
// the table as it finds it (so entries a test has replaced still answer the calls that pass) and
// puts that table back when it goes.
//
// Sweeping a whole operation: run it once with nothing armed to learn how often each name is called,
// then once per (name, n) with that call failing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

#include "platform/SystemCalls.h"

namespace platform {

class SystemCallFaults {
public:
    SystemCallFaults() : m_saved(Sys())
    {
        Active() = this;
#define MIRAVEL_SYSTEM_CALL_WRAP(name, style, ret, params) \
    Sys().name = &Wrapper<SystemCall::name, SystemCallEntry<SystemCall::name>::Function>::Call;
        MIRAVEL_SYSTEM_CALL_LIST(MIRAVEL_SYSTEM_CALL_WRAP)
#undef MIRAVEL_SYSTEM_CALL_WRAP
    }
    ~SystemCallFaults()
    {
        Sys() = m_saved;
        Active() = nullptr;
    }
    SystemCallFaults(const SystemCallFaults&) = delete;
    SystemCallFaults& operator=(const SystemCallFaults&) = delete;

    // The n-th call of `call` counted from now (1 is the next) fails with error; the calls before
    // and after it pass. Clears the counts. A call that cannot fail is never failed.
    void FailNth(SystemCall call, unsigned long n, int error)
    {
        ClearCounts();
        m_error.store(error);
        m_nth.store(n);
        m_target.store(static_cast<unsigned>(call));
        m_fired.store(false);
    }
    void Disarm() { m_target.store(kNone); }

    // Calls of that name since the injector was made, or since it was last armed or cleared.
    unsigned long Count(SystemCall call) const { return m_counts[Index(call)].load(); }
    // Calls of that name made after the injected failure (0 while it has not happened).
    unsigned long CountAfterFault(SystemCall call) const
    {
        return m_fired.load() ? m_counts[Index(call)].load() - m_atFault[Index(call)].load() : 0;
    }
    bool Fired() const { return m_fired.load(); }
    void ClearCounts()
    {
        for (std::size_t i = 0; i < kSystemCallCount; ++i) {
            m_counts[i].store(0);
            m_atFault[i].store(0);
        }
    }
    // The table under the injector, for a test that wants to call past it.
    const SystemCalls& Below() const { return m_saved; }

private:
    static constexpr unsigned kNone = ~0u;
    static std::size_t Index(SystemCall call) { return static_cast<std::size_t>(call); }

    static SystemCallFaults*& Active()
    {
        static SystemCallFaults* active = nullptr;
        return active;
    }

    // Counts the call; true when it is the one to fail.
    bool Trip(SystemCall call)
    {
        const std::size_t i = Index(call);
        const unsigned long n = m_counts[i].fetch_add(1) + 1;
        if (m_target.load() != i || n != m_nth.load() || InfoOf(call).style == FailureStyle::Never) return false;
        if (m_fired.exchange(true)) return false;
        for (std::size_t j = 0; j < kSystemCallCount; ++j) m_atFault[j].store(m_counts[j].load());
        return true;
    }

    template <typename R>
    static R Failed(SystemCall call, int error)
    {
        if constexpr (std::is_integral_v<R> && !std::is_same_v<R, bool>) {
            if (InfoOf(call).style == FailureStyle::ReturnsError) return static_cast<R>(error);
            SetSystemError(error);
            return static_cast<R>(-1);
        } else {
            SetSystemError(error);
            if constexpr (!std::is_void_v<R>) return R{};  // a null pointer, false
        }
    }

    template <SystemCall call, typename Function>
    struct Wrapper;
    template <SystemCall call, typename R, typename... Args>
    struct Wrapper<call, R (*)(Args...)> {
        static R Call(Args... args)
        {
            SystemCallFaults* self = Active();
            auto below = self->m_saved.*SystemCallEntry<call>::member;
            if (!self->Trip(call)) return below(static_cast<Args>(args)...);
            if (InfoOf(call).style == FailureStyle::ErrnoAfter) below(static_cast<Args>(args)...);
            return Failed<R>(call, self->m_error.load());
        }
    };

    SystemCalls m_saved;
    std::array<std::atomic<unsigned long>, kSystemCallCount> m_counts{};
    std::array<std::atomic<unsigned long>, kSystemCallCount> m_atFault{};
    std::atomic<unsigned> m_target{kNone};
    std::atomic<unsigned long> m_nth{0};
    std::atomic<int> m_error{0};
    std::atomic<bool> m_fired{false};
};

}  // namespace platform
