// SPDX-License-Identifier: GPL-3.0-or-later
// The udisks2 client: three method calls on the system bus through sd-bus.
#include "platform/UDisks.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// Asks udisks2 over D-Bus to open, unmount or rescan a block device and turns its answers into
// results and refusal texts. The three Real functions go through Call, which opens a new bus
// connection, addresses the object UDisksBlockObjectPath names, sends the request and hands the
// reply to a reader. Errors of the method call pass through FromError, and the outcome chosen
// there later selects the text in UDisksRefusal and the kind in UDisksRefusalKind. UDisks() gives
// callers a process-wide table of these functions whose entries can be replaced.
constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystemInterface = "org.freedesktop.UDisks2.Filesystem";
// polkit may ask the user for a password first; the call waits for the answer as long as a person
// might reasonably take to type it (sd-bus's own 25 s default would give up while they type).
constexpr std::uint64_t kCallTimeoutUsec = 5ull * 60 * 1000 * 1000;

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Owns the strings sd_bus_call may put into the error and frees them at the end of the scope, so
// whatever is needed from them must be copied before that.
struct ErrorRecord {
    sd_bus_error error{};
    ~ErrorRecord() { sd_bus_error_free(&error); }
};

// A null name matches nothing, so an error without a D-Bus name ends up as Failed in FromError.
bool NameStartsWith(const char* name, const char* prefix)
{
    return name && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// rc is a negative errno value, used for the text only when the error carries no message of its
// own.
UDisksResult FromError(int rc, const sd_bus_error& error)
{
    UDisksResult result;
    result.message = error.message ? error.message : std::strerror(-rc);
    const char* name = error.name;
    // Prefixes are compared because the names come in variants: NotAuthorizedCanObtain and
    // NotAuthorizedDismissed both count as NotAuthorized here, and the Spawn prefix below likewise
    // covers the longer Spawn errors.
    if (NameStartsWith(name, "org.freedesktop.UDisks2.Error.NotAuthorized") ||
        NameStartsWith(name, "org.freedesktop.DBus.Error.AccessDenied") ||
        NameStartsWith(name, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")) {
        result.outcome = UDisksResult::NotAuthorized;
    } else if (NameStartsWith(name, "org.freedesktop.DBus.Error.ServiceUnknown") ||
               NameStartsWith(name, "org.freedesktop.DBus.Error.NameHasNoOwner") ||
               NameStartsWith(name, "org.freedesktop.DBus.Error.Spawn")) {
        result.outcome = UDisksResult::Unavailable;
    } else {
        result.outcome = UDisksResult::Failed;
    }
    return result;
}

// Calls one method; fill appends the arguments, read takes what it needs from the reply.
template <class Fill, class Read>
UDisksResult Call(const std::string& kernelName, const char* interface, const char* method, Fill fill, Read read)
{
    sd_bus* raw = nullptr;
    // An unreachable bus counts as Unavailable, just like a missing service, while a failure to
    // build the message is Failed.
    if (int rc = sd_bus_open_system(&raw); rc < 0) {
        UDisksResult result;
        result.outcome = UDisksResult::Unavailable;
        result.message = std::string("the system bus cannot be reached: ") + std::strerror(-rc);
        return result;
    }
    // Declared before the messages so that it is destroyed after them: call and reply are released
    // first, then the connection closes.
    Bus bus(raw);
    sd_bus_message* rawCall = nullptr;
    const std::string path = UDisksBlockObjectPath(kernelName);
    if (int rc = sd_bus_message_new_method_call(bus.get(), &rawCall, kService, path.c_str(), interface, method); rc < 0)
        return {UDisksResult::Failed, std::strerror(-rc)};
    Message call(rawCall);
    // Lets polkit ask the user (through the desktop's authentication agent) instead of refusing.
    sd_bus_message_set_allow_interactive_authorization(call.get(), 1);
    if (int rc = fill(call.get()); rc < 0) return {UDisksResult::Failed, std::strerror(-rc)};
    ErrorRecord error;
    sd_bus_message* rawReply = nullptr;
    // Blocks the calling thread for up to 300,000,000 microseconds, which is five minutes.
    // FromError copies the text while error is still alive.
    if (int rc = sd_bus_call(bus.get(), call.get(), kCallTimeoutUsec, &error.error, &rawReply); rc < 0)
        return FromError(rc, error.error);
    Message reply(rawReply);
    // The reply lives only until this function returns, so read must copy or duplicate what it
    // wants to keep.
    return read(reply.get());
}

// The 0 is the number of entries: the options dictionary is sent empty, not left out, because the
// method's signature requires it.
int NoOptions(sd_bus_message* call) { return sd_bus_message_append(call, "a{sv}", 0); }
UDisksResult NothingToRead(sd_bus_message*) { return {UDisksResult::Done, {}}; }

// Sets *fd to a descriptor the caller must close when the outcome is Done, and leaves it at -1
// otherwise. The lambdas may capture by reference because Call runs both before it returns.
UDisksResult RealOpenDevice(const std::string& kernelName, bool write, int* fd)
{
    *fd = -1;
    return Call(
        kernelName, kBlockInterface, "OpenDevice",
        [&](sd_bus_message* call) {
            // udisks2 adds these open(2) flags to its own; O_EXCL keeps the card from being mounted
            // or opened exclusively by anyone else while it is written.
            return write ? sd_bus_message_append(call, "sa{sv}", "rw", 1, "flags", "i", static_cast<int>(O_EXCL))
                         : sd_bus_message_append(call, "sa{sv}", "r", 0);
        },
        [&](sd_bus_message* reply) -> UDisksResult {
            int received = -1;
            if (int rc = sd_bus_message_read(reply, "h", &received); rc < 0) return {UDisksResult::Failed, std::strerror(-rc)};
            // The descriptor belongs to the reply and goes with it: keep a copy of our own.
            const int own = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
            // The 3 given to fcntl is the lowest number the copy may get, so it never lands on
            // standard input, output or error, even if one of those is closed.
            if (own < 0) return {UDisksResult::Failed, std::strerror(errno)};
            *fd = own;
            return {UDisksResult::Done, {}};
        });
}

// kernelName must be the device that holds the file system, such as the partition sdz1 rather than
// the disk sdz.
UDisksResult RealUnmount(const std::string& kernelName)
{
    return Call(kernelName, kFilesystemInterface, "Unmount", NoOptions, NothingToRead);
}

UDisksResult RealRescan(const std::string& kernelName)
{
    return Call(kernelName, kBlockInterface, "Rescan", NoOptions, NothingToRead);
}

}  // namespace

const UDisksCalls& RealUDisksCalls()
{
    // The order must follow the fields of UDisksCalls. RealUnmount and RealRescan have the same
    // signature, so swapping them would still compile.
    static const UDisksCalls real = {RealOpenDevice, RealUnmount, RealRescan};
    return real;
}

UDisksCalls& UDisks()
{
    // A copy, so replacing an entry affects later calls through UDisks() but leaves
    // RealUDisksCalls() as it was.
    static UDisksCalls calls = RealUDisksCalls();
    return calls;
}

std::string UDisksBlockObjectPath(const std::string& kernelName)
{
    std::string path = "/org/freedesktop/UDisks2/block_devices/";
    // The unsigned type keeps bytes above 127 positive; sign-extended, they would print as more
    // than two hex digits and be cut off in escaped.
    for (unsigned char ch : kernelName) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
            path += static_cast<char>(ch);
        } else {
            // Room for the underscore, two hex digits and the terminating null. In dm-0 the hyphen
            // is 0x2d, which gives dm_2d0. The underscore is escaped too, so a_b becomes a_5fb and
            // cannot collide with an escaped name.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02x", ch);
            path += escaped;
        }
    }
    return path;
}

std::string UDisksRefusal(const UDisksResult& result, const std::string& device)
{
    switch (result.outcome) {
    case UDisksResult::Done: return {};
    case UDisksResult::Unavailable:
        return "this user may not open " + device +
               " and udisks2, which opens cards for desktop users, is not running (" + result.message +
               "): install and start udisks2, or ask an administrator to add you to the group that owns " + device;
    case UDisksResult::NotAuthorized:
        return "the system did not allow this user to open " + device + " (" + result.message +
               "): an administrator can allow it with a polkit rule (see the README's section on card readers)";
    // Failed leaves the switch for the general text at the end, which passes on udisks2's own
    // message.
    case UDisksResult::Failed: break;
    }
    return "udisks2 could not open " + device + ": " + result.message;
}

// The unmount flag matters only for Unavailable and NotAuthorized; Done and Failed give Other
// either way.
RefusalKind UDisksRefusalKind(const UDisksResult& result, bool unmount)
{
    switch (result.outcome) {
    case UDisksResult::Unavailable: return unmount ? RefusalKind::NoUDisksToUnmount : RefusalKind::NoUDisksToOpen;
    case UDisksResult::NotAuthorized:
        return unmount ? RefusalKind::NotAllowedToUnmount : RefusalKind::NotAllowedToOpen;
    case UDisksResult::Done:
    case UDisksResult::Failed: break;
    }
    return RefusalKind::Other;
}

}  // namespace platform
