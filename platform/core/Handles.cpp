// SPDX-License-Identifier: GPL-3.0-or-later
// Handle table and thread-local last error behind CloseHandle and GetLastError.
#include "platform/Handles.h"

#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

// Maps handle values to shared kernel objects under one mutex and keeps an error code for each
// thread. InsertHandle stores an object, ReferenceHandle returns a further owner of it, and
// CloseHandle takes the entry out before it calls OnClose. A lookup that fails sets
// ERROR_INVALID_HANDLE for the calling thread alone.
struct HandleTable {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    std::uintptr_t next = 4;  // multiples of four, as Windows hands them out
};

HandleTable& Table()
{
    static HandleTable table;
    return table;
}

thread_local DWORD t_lastError = ERROR_SUCCESS;

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object)
{
    auto& table = Table();
    std::lock_guard guard(table.lock);
    std::uintptr_t value = table.next;
    // Values are not handed out again: after 4 comes 8, even when 4 is closed, so a stale handle
    // finds nothing instead of a newer object.
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle)
{
    auto& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end()) {
        t_lastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return it->second;
}

std::size_t OpenHandleCount()
{
    auto& table = Table();
    std::lock_guard guard(table.lock);
    return table.objects.size();
}

}  // namespace platform

BOOL CloseHandle(HANDLE hObject)
{
    std::shared_ptr<platform::KernelObject> last;  // destroyed outside the lock
    {
        auto& table = platform::Table();
        std::lock_guard guard(table.lock);
        auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(hObject));
        if (it == table.objects.end()) {
            platform::t_lastError = ERROR_INVALID_HANDLE;
            return FALSE;
        }
        // The entry goes before OnClose runs, so a second close of the same value fails whatever
        // OnClose returns.
        last = std::move(it->second);
        table.objects.erase(it);
    }
    return last->OnClose();
}

DWORD GetLastError() { return platform::t_lastError; }
void SetLastError(DWORD dwErrCode) { platform::t_lastError = dwErrCode; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
