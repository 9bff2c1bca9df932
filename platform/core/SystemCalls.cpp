// SPDX-License-Identifier: GPL-3.0-or-later
// The one table of system calls: the current entries, their names, and the way back to the defaults.
#include "platform/SystemCalls.h"

#include <system_error>
#include <thread>

#include "platform/SystemRoots.h"

namespace platform {

SystemCalls& Sys()
{
    static SystemCalls calls = DefaultSystemCalls();
    return calls;
}

void ResetSystemCalls() { Sys() = DefaultSystemCalls(); }

SystemRoots& Roots()
{
    static SystemRoots roots;
    return roots;
}

bool StartDetachedThread(void (*body)(void*), void* context)
{
    try {
        std::thread(body, context).detach();
        return true;
    } catch (const std::system_error& error) {
        SetSystemError(error.code().value());  // EAGAIN: no more threads
        return false;
    }
}

std::optional<SystemCall> FindSystemCall(std::string_view name)
{
    for (std::size_t i = 0; i < kSystemCallCount; ++i)
        if (kSystemCalls[i].name == name) return static_cast<SystemCall>(i);
    return std::nullopt;
}

bool IsReplaced(SystemCall call)
{
    switch (call) {
#define MIRAVEL_SYSTEM_CALL_CASE(name, style, ret, params) \
    case SystemCall::name: return Sys().name != DefaultSystemCalls().name;
        MIRAVEL_SYSTEM_CALL_LIST(MIRAVEL_SYSTEM_CALL_CASE)
#undef MIRAVEL_SYSTEM_CALL_CASE
    }
    return false;
}

}  // namespace platform
