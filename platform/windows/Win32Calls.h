// SPDX-License-Identifier: GPL-3.0-or-later
// The table every Win32 call of the Windows half goes through, and what a test needs to change it.
//
// Win32() is the table in use, DefaultWin32Calls() the functions that reach the system. A test swaps
// one entry for a scope (ScopedWin32Call) or fails the k-th call of one entry with a given error
// (Win32CallFault). Only Win32Calls.cpp includes <windows.h>.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "Win32CallList.h"
#include "platform/ScopedTable.h"

namespace platform::win32 {

struct Win32CallTable {
#define MIRAVEL_WIN32_CALL_MEMBER(name, ret, params) ret(*name) params;
    MIRAVEL_WIN32_CALL_LIST(MIRAVEL_WIN32_CALL_MEMBER)
#undef MIRAVEL_WIN32_CALL_MEMBER
};

Win32CallTable& Win32();
const Win32CallTable& DefaultWin32Calls();
void ResetWin32Calls();

// The names of the entries, in the order of the list.
inline constexpr std::string_view kWin32CallNames[] = {
#define MIRAVEL_WIN32_CALL_NAME(name, ret, params) #name,
    MIRAVEL_WIN32_CALL_LIST(MIRAVEL_WIN32_CALL_NAME)
#undef MIRAVEL_WIN32_CALL_NAME
};

}  // namespace platform::win32

namespace platform {
template <>
struct TableInUse<win32::Win32CallTable> {
    static win32::Win32CallTable& Get() { return win32::Win32(); }
};
}  // namespace platform

namespace platform::win32 {

// Replaces one entry until the end of the scope, then puts back what it found.
template <typename Function>
using ScopedWin32Call = ScopedTableEntry<Win32CallTable, Function>;

// Makes the k-th call (1-based) of one entry, and every later one when sticky, fail with error
// instead of reaching the system; the calls before it pass through. Counts every call it sees.
// One fault per entry at a time.
template <auto Entry>
class Win32CallFault;

template <typename... Args, std::uint32_t (*Win32CallTable::*Entry)(Args...)>
class Win32CallFault<Entry> {
public:
    Win32CallFault(unsigned k, std::uint32_t error, bool sticky = false)
    {
        State() = {k, error, sticky, 0, Win32().*Entry};
        Win32().*Entry = &Intercept;
    }
    ~Win32CallFault() { Win32().*Entry = State().previous; }
    unsigned Calls() const { return State().calls; }

    Win32CallFault(const Win32CallFault&) = delete;
    Win32CallFault& operator=(const Win32CallFault&) = delete;

private:
    struct Plan {
        unsigned k;
        std::uint32_t error;
        bool sticky;
        std::atomic<unsigned> calls;
        std::uint32_t (*previous)(Args...);
        Plan& operator=(const Plan& other)
        {
            k = other.k;
            error = other.error;
            sticky = other.sticky;
            calls = other.calls.load();
            previous = other.previous;
            return *this;
        }
    };
    static Plan& State()
    {
        static Plan plan{0, 0, false, 0, nullptr};
        return plan;
    }
    static std::uint32_t Intercept(Args... args)
    {
        Plan& plan = State();
        const unsigned n = ++plan.calls;
        if (n == plan.k || (plan.sticky && n > plan.k)) return plan.error;
        return plan.previous(args...);
    }
};

}  // namespace platform::win32
