// SPDX-License-Identifier: GPL-3.0-or-later
// libsystemd, loaded the first time one of its calls is made. The programs name none of its calls at
// link time: this file defines each one the code uses, and each passes the call on to the library's
// own, found once. A program that never reaches the bus (a check of a device path, the format of an
// image, --help) then never loads libsystemd and the six libraries it brings, which costs each start
// their loading. Where the library cannot be loaded a call fails as the library's calls fail, with a
// negative error number (-ENOSYS) or a null object; nothing else changes.
#include <dlfcn.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-device.h>
#include <systemd/sd-event.h>

#include <cerrno>
#include <cstdarg>
#include <type_traits>

namespace {

// Gives the one handle that every lookup in this file shares. It is never closed, so the function
// pointers taken from it stay valid until the process ends.
void* Library()
{
    // A static local is initialised once, even when several threads arrive together, and a failed
    // load is remembered as well: the null stays and no later call tries again. RTLD_NOW binds the
    // library's symbols during the load, so an unresolvable function shows up here as a null
    // handle and not in the middle of a later call. RTLD_LOCAL keeps the library's names out of
    // the global scope, where the functions defined below carry the same names.
    static void* const library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    return library;
}

// Looks a name up in the library and returns it as a pointer of type Call. The cast is unchecked,
// so Call must be the exact type of the library's function; the macro below builds it from the
// same parameter list as the wrapper. Null means either that the library did not load or that the
// loaded one has no such symbol, and callers treat both alike.
template <typename Call>
Call Resolve(const char* name)
{
    void* const library = Library();
    // The test for a null handle is essential. In glibc a null handle equals RTLD_DEFAULT, so
    // dlsym would search the program's global scope and could find the wrapper of that very name,
    // which would then call itself without end. With a real handle the search covers only the
    // library and its dependencies.
    return library ? reinterpret_cast<Call>(dlsym(library, name)) : nullptr;
}

// Supplies the failure value for a wrapper whose target was not found, chosen by the return type
// alone. An int call such as sd_bus_open_system gives -ENOSYS, which is -38 on most Linux
// platforms, and a pointer call such as sd_bus_message_get_path gives null. It cannot serve a void
// function, which has no value to return.
template <typename Result>
Result Unavailable()
{
    // The choice has to be made at compile time: the branch not taken is discarded, whereas with a
    // plain if the int -ENOSYS would have to convert to a pointer type and the template would not
    // compile.
    if constexpr (std::is_pointer_v<Result>)
        return nullptr;
    else
        return -ENOSYS;
}

}  // namespace

// Ret name(params): the library's call of that name, found on first use.
#define MIRAVEL_SYSTEMD_CALL(Ret, name, params, args)                  \
    extern "C" Ret name params                                         \
    {                                                                  \
        static const auto real = Resolve<Ret(*) params>(#name);        \
        if (!real) return Unavailable<Ret>();                          \
        return real args;                                              \
    }

// Each entry keeps its own static pointer, so a name is looked up on its first call and the
// result, null included, is reused. For example, sd_bus_open_system(&bus) resolves an
// int(*)(sd_bus**) once, then forwards &bus or returns -ENOSYS. The parameter and argument lists
// are in parentheses so that their commas stay within one macro argument. The arguments must
// repeat the parameter names in order: two swapped names of the same type would still compile. The
// parameters must match the systemd headers, since a C function cannot be declared with two
// signatures.
MIRAVEL_SYSTEMD_CALL(int, sd_bus_add_fallback, (sd_bus* bus, sd_bus_slot** slot, const char* prefix, sd_bus_message_handler_t callback, void* userdata), (bus, slot, prefix, callback, userdata))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_add_object, (sd_bus* bus, sd_bus_slot** slot, const char* path, sd_bus_message_handler_t callback, void* userdata), (bus, slot, path, callback, userdata))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_attach_event, (sd_bus* bus, sd_event* e, int priority), (bus, e, priority))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_call, (sd_bus* bus, sd_bus_message* m, uint64_t usec, sd_bus_error* ret_error, sd_bus_message** reply), (bus, m, usec, ret_error, reply))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_call_methodv, (sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member, sd_bus_error* ret_error, sd_bus_message** reply, const char* types, va_list ap), (bus, destination, path, interface, member, ret_error, reply, types, ap))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_creds_get_euid, (sd_bus_creds* c, uid_t* euid), (c, euid))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_creds_get_uid, (sd_bus_creds* c, uid_t* uid), (c, uid))
MIRAVEL_SYSTEMD_CALL(sd_bus_creds*, sd_bus_creds_unref, (sd_bus_creds* c), (c))
extern "C" void sd_bus_error_free(sd_bus_error* e)
{
    // Written out by hand because the macro returns a value on failure, and a void function
    // cannot. The lookup is still done once and kept, as in the macro.
    static const auto real = Resolve<void (*)(sd_bus_error* e)>("sd_bus_error_free");
    // Without the library there is nothing to release: the wrappers that fill an error return
    // before they touch it, so doing nothing is enough.
    if (real) real(e);
}

// When the library is absent, this and the other int calls return a negative number, which counts
// as true in a plain condition. A yes or no answer therefore has to be tested with > 0, as the
// name list at the end of the file does. Output parameters are not written on that path either:
// reply, ret or ret_error keep what the caller put there. The entries that take a va_list also
// serve the variadic functions further down, because C++ cannot pass an ellipsis on to another
// function.
MIRAVEL_SYSTEMD_CALL(int, sd_bus_error_has_name, (const sd_bus_error* e, const char* name), (e, name))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_error_set, (sd_bus_error* e, const char* name, const char* message), (e, name, message))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_error_setfv, (sd_bus_error* e, const char* name, const char* format, va_list ap), (e, name, format, ap))
MIRAVEL_SYSTEMD_CALL(sd_bus*, sd_bus_flush_close_unref, (sd_bus* bus), (bus))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_is_open, (sd_bus* bus), (bus))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_match_signal, (sd_bus* bus, sd_bus_slot** ret, const char* sender, const char* path, const char* interface, const char* member, sd_bus_message_handler_t callback, void* userdata), (bus, ret, sender, path, interface, member, callback, userdata))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_append_array, (sd_bus_message* m, char type, const void* ptr, size_t size), (m, type, ptr, size))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_append_basic, (sd_bus_message* m, char type, const void* p), (m, type, p))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_appendv, (sd_bus_message* m, const char* types, va_list ap), (m, types, ap))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_enter_container, (sd_bus_message* m, char type, const char* contents), (m, type, contents))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_exit_container, (sd_bus_message* m), (m))
MIRAVEL_SYSTEMD_CALL(const char*, sd_bus_message_get_interface, (sd_bus_message* m), (m))
MIRAVEL_SYSTEMD_CALL(const char*, sd_bus_message_get_member, (sd_bus_message* m), (m))
MIRAVEL_SYSTEMD_CALL(const char*, sd_bus_message_get_path, (sd_bus_message* m), (m))
MIRAVEL_SYSTEMD_CALL(const char*, sd_bus_message_get_sender, (sd_bus_message* m), (m))
MIRAVEL_SYSTEMD_CALL(const char*, sd_bus_message_get_signature, (sd_bus_message* m, int complete), (m, complete))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_get_type, (sd_bus_message* m, uint8_t* type), (m, type))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_is_method_call, (sd_bus_message* m, const char* interface, const char* member), (m, interface, member))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_new_method_call, (sd_bus* bus, sd_bus_message** m, const char* destination, const char* path, const char* interface, const char* member), (bus, m, destination, path, interface, member))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_new_method_return, (sd_bus_message* call, sd_bus_message** m), (call, m))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_read_array, (sd_bus_message* m, char type, const void** ptr, size_t* size), (m, type, ptr, size))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_read_basic, (sd_bus_message* m, char type, void* p), (m, type, p))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_readv, (sd_bus_message* m, const char* types, va_list ap), (m, types, ap))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_set_allow_interactive_authorization, (sd_bus_message* m, int b), (m, b))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_message_skip, (sd_bus_message* m, const char* types), (m, types))
MIRAVEL_SYSTEMD_CALL(sd_bus_message*, sd_bus_message_unref, (sd_bus_message* m), (m))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_open_system, (sd_bus** ret), (ret))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_open_user, (sd_bus** ret), (ret))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_process, (sd_bus* bus, sd_bus_message** r), (bus, r))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_query_sender_creds, (sd_bus_message* m, uint64_t mask, sd_bus_creds** creds), (m, mask, creds))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_reply_method_returnv, (sd_bus_message* call, const char* types, va_list ap), (call, types, ap))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_request_name, (sd_bus* bus, const char* name, uint64_t flags), (bus, name, flags))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_send, (sd_bus* bus, sd_bus_message* m, uint64_t* cookie), (bus, m, cookie))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_set_exit_on_disconnect, (sd_bus* bus, int b), (bus, b))
MIRAVEL_SYSTEMD_CALL(sd_bus_slot*, sd_bus_slot_unref, (sd_bus_slot* slot), (slot))
MIRAVEL_SYSTEMD_CALL(int, sd_bus_wait, (sd_bus* bus, uint64_t timeout_usec), (bus, timeout_usec))
MIRAVEL_SYSTEMD_CALL(int, sd_device_enumerator_add_match_subsystem, (sd_device_enumerator* enumerator, const char* subsystem, int match), (enumerator, subsystem, match))
MIRAVEL_SYSTEMD_CALL(int, sd_device_enumerator_allow_uninitialized, (sd_device_enumerator* enumerator), (enumerator))
MIRAVEL_SYSTEMD_CALL(sd_device*, sd_device_enumerator_get_device_first, (sd_device_enumerator* enumerator), (enumerator))
MIRAVEL_SYSTEMD_CALL(sd_device*, sd_device_enumerator_get_device_next, (sd_device_enumerator* enumerator), (enumerator))
MIRAVEL_SYSTEMD_CALL(int, sd_device_enumerator_new, (sd_device_enumerator** ret), (ret))
MIRAVEL_SYSTEMD_CALL(sd_device_enumerator*, sd_device_enumerator_unref, (sd_device_enumerator* enumerator), (enumerator))
MIRAVEL_SYSTEMD_CALL(int, sd_device_get_action, (sd_device* device, sd_device_action_t* ret), (device, ret))
MIRAVEL_SYSTEMD_CALL(int, sd_device_get_devtype, (sd_device* device, const char** ret), (device, ret))
MIRAVEL_SYSTEMD_CALL(int, sd_device_get_is_initialized, (sd_device* device), (device))
MIRAVEL_SYSTEMD_CALL(int, sd_device_get_subsystem, (sd_device* device, const char** ret), (device, ret))
MIRAVEL_SYSTEMD_CALL(int, sd_device_get_syspath, (sd_device* device, const char** ret), (device, ret))
MIRAVEL_SYSTEMD_CALL(int, sd_device_monitor_attach_event, (sd_device_monitor* m, sd_event* event), (m, event))
MIRAVEL_SYSTEMD_CALL(int, sd_device_monitor_filter_add_match_subsystem_devtype, (sd_device_monitor* m, const char* subsystem, const char* devtype), (m, subsystem, devtype))
MIRAVEL_SYSTEMD_CALL(int, sd_device_monitor_new, (sd_device_monitor** ret), (ret))
MIRAVEL_SYSTEMD_CALL(int, sd_device_monitor_start, (sd_device_monitor* m, sd_device_monitor_handler_t callback, void* userdata), (m, callback, userdata))
MIRAVEL_SYSTEMD_CALL(sd_device_monitor*, sd_device_monitor_unref, (sd_device_monitor* m), (m))
MIRAVEL_SYSTEMD_CALL(int, sd_event_add_io, (sd_event* e, sd_event_source** s, int fd, uint32_t events, sd_event_io_handler_t callback, void* userdata), (e, s, fd, events, callback, userdata))
MIRAVEL_SYSTEMD_CALL(int, sd_event_add_signal, (sd_event* e, sd_event_source** s, int sig, sd_event_signal_handler_t callback, void* userdata), (e, s, sig, callback, userdata))
MIRAVEL_SYSTEMD_CALL(int, sd_event_add_time_relative, (sd_event* e, sd_event_source** s, clockid_t clock, uint64_t usec, uint64_t accuracy, sd_event_time_handler_t callback, void* userdata), (e, s, clock, usec, accuracy, callback, userdata))
MIRAVEL_SYSTEMD_CALL(int, sd_event_default, (sd_event** e), (e))
MIRAVEL_SYSTEMD_CALL(int, sd_event_exit, (sd_event* e, int code), (e, code))
MIRAVEL_SYSTEMD_CALL(int, sd_event_loop, (sd_event* e), (e))
MIRAVEL_SYSTEMD_CALL(sd_event_source*, sd_event_source_disable_unref, (sd_event_source* s), (s))
MIRAVEL_SYSTEMD_CALL(sd_event*, sd_event_source_get_event, (sd_event_source* s), (s))
MIRAVEL_SYSTEMD_CALL(int, sd_event_source_set_enabled, (sd_event_source* s, int enabled), (s, enabled))
MIRAVEL_SYSTEMD_CALL(int, sd_event_source_set_time_relative, (sd_event_source* s, uint64_t usec), (s, usec))
MIRAVEL_SYSTEMD_CALL(sd_event*, sd_event_unref, (sd_event* e), (e))

// int name(params, ...): the library's form of the call that takes a va_list, with the arguments
// after last.
#define MIRAVEL_SYSTEMD_VARIADIC(name, params, last, vname, args) \
    extern "C" int name params                                   \
    {                                                            \
        va_list ap;                                              \
        va_start(ap, last);                                      \
        const int r = vname args;                                \
        va_end(ap);                                              \
        return r;                                                \
    }

MIRAVEL_SYSTEMD_VARIADIC(sd_bus_call_method,
                         (sd_bus* bus, const char* destination, const char* path, const char* interface,
                          const char* member, sd_bus_error* ret_error, sd_bus_message** reply, const char* types, ...),
                         types, sd_bus_call_methodv,
                         (bus, destination, path, interface, member, ret_error, reply, types, ap))
MIRAVEL_SYSTEMD_VARIADIC(sd_bus_error_setf, (sd_bus_error* e, const char* name, const char* format, ...), format,
                         sd_bus_error_setfv, (e, name, format, ap))
MIRAVEL_SYSTEMD_VARIADIC(sd_bus_message_append, (sd_bus_message* m, const char* types, ...), types,
                         sd_bus_message_appendv, (m, types, ap))
MIRAVEL_SYSTEMD_VARIADIC(sd_bus_message_read, (sd_bus_message* m, const char* types, ...), types,
                         sd_bus_message_readv, (m, types, ap))
MIRAVEL_SYSTEMD_VARIADIC(sd_bus_reply_method_return, (sd_bus_message* call, const char* types, ...), types,
                         sd_bus_reply_method_returnv, (call, types, ap))

// sd_bus_error_has_names() is a macro over this call, which has no form taking a va_list.
extern "C" int sd_bus_error_has_names_sentinel(const sd_bus_error* e, ...)
{
    // The names after e must be const char* and end with a null pointer, which the macro in the
    // systemd header appends. A direct call without that null would read past its arguments.
    va_list ap;
    va_start(ap, e);
    int found = 0;
    // Stops at the first match or at the null. For an error named B and the list A, B, null: A
    // leaves found at 0, B sets it to 1, the step then reads the null and the loop ends. The step
    // fetches one more argument even after a match, which stays within the list because the null
    // always follows the last name. An empty list ends at once with 0.
    for (const char* name = va_arg(ap, const char*); name && !found; name = va_arg(ap, const char*))
        found = sd_bus_error_has_name(e, name) > 0;
    // va_end must run before the function returns, so the loop ends through its condition and has
    // no return inside.
    va_end(ap);
    return found;
}
