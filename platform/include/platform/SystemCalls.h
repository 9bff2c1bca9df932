// SPDX-License-Identifier: GPL-3.0-or-later
// Every call the platform makes to the operating system, in one table of named entries.
//
// Each entry has a name, the function in use and the default one that reaches the system. Platform
// code calls through Sys(); a test swaps one entry for the length of a scope (ScopedSystemCall),
// keeps the whole table safe while it changes several (ScopedSystemCallTable), or makes the k-th
// call of a name fail with a given error (SystemCallFaults, platform/SystemCallFaults.h).
//
// The machinery here knows nothing of the calls themselves: they come from the list in
// SystemCallList.h, which also says how an error is reported.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

#include "platform/ScopedTable.h"
#include "platform/SystemCallList.h"

namespace platform {

// How a call says that it failed, so that an injected failure looks like the system's own.
enum class FailureStyle {
    Errno,         // -1, a null pointer or false, with the thread's system error set
    ErrnoAfter,    // as Errno, but the call has taken effect (close frees the descriptor all the same)
    ReturnsError,  // the error number as the result
    Never,         // cannot fail; a fault injector only counts it
};

enum class SystemCall : unsigned {
#define MIRAVEL_SYSTEM_CALL_ID(name, style, ret, params) name,
    MIRAVEL_SYSTEM_CALL_LIST(MIRAVEL_SYSTEM_CALL_ID)
#undef MIRAVEL_SYSTEM_CALL_ID
};

#define MIRAVEL_SYSTEM_CALL_ONE(name, style, ret, params) +1
inline constexpr std::size_t kSystemCallCount = 0 MIRAVEL_SYSTEM_CALL_LIST(MIRAVEL_SYSTEM_CALL_ONE);
#undef MIRAVEL_SYSTEM_CALL_ONE

struct SystemCalls {
#define MIRAVEL_SYSTEM_CALL_MEMBER(name, style, ret, params) ret(*name) params;
    MIRAVEL_SYSTEM_CALL_LIST(MIRAVEL_SYSTEM_CALL_MEMBER)
#undef MIRAVEL_SYSTEM_CALL_MEMBER
};

// The table every platform call goes through.
SystemCalls& Sys();
// The functions that reach the system.
const SystemCalls& DefaultSystemCalls();
// Puts every entry back to its default.
void ResetSystemCalls();
// The default startThread of every system: a detached standard thread.
bool StartDetachedThread(void (*body)(void*), void* context);

struct SystemCallInfo {
    std::string_view name;
    FailureStyle style;
};
// By SystemCall, in the order of the list.
inline constexpr std::array<SystemCallInfo, kSystemCallCount> kSystemCalls = {{
#define MIRAVEL_SYSTEM_CALL_INFO(name, style, ret, params) {#name, FailureStyle::style},
    MIRAVEL_SYSTEM_CALL_LIST(MIRAVEL_SYSTEM_CALL_INFO)
#undef MIRAVEL_SYSTEM_CALL_INFO
}};

constexpr const SystemCallInfo& InfoOf(SystemCall call) { return kSystemCalls[static_cast<std::size_t>(call)]; }
std::optional<SystemCall> FindSystemCall(std::string_view name);
// Whether the entry now differs from its default.
bool IsReplaced(SystemCall call);

// The entry's function type and where it sits in the table.
template <SystemCall call>
struct SystemCallEntry;
#define MIRAVEL_SYSTEM_CALL_ENTRY(name, style, ret, params)                          \
    template <>                                                                      \
    struct SystemCallEntry<SystemCall::name> {                                       \
        using Function = ret(*) params;                                              \
        static constexpr Function SystemCalls::*member = &SystemCalls::name;         \
    };
MIRAVEL_SYSTEM_CALL_LIST(MIRAVEL_SYSTEM_CALL_ENTRY)
#undef MIRAVEL_SYSTEM_CALL_ENTRY

template <>
struct TableInUse<SystemCalls> {
    static SystemCalls& Get() { return Sys(); }
};

// Replaces one entry until the end of the scope, then puts back what it found:
//   platform::ScopedSystemCall open(&platform::SystemCalls::open, &RefusingOpen);
template <typename Function>
using ScopedSystemCall = ScopedTableEntry<SystemCalls, Function>;

// Keeps the whole table as it was and puts it back at the end of the scope, for a test that changes
// several entries as it goes.
using ScopedSystemCallTable = ScopedTable<SystemCalls>;

}  // namespace platform
