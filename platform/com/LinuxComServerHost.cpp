// SPDX-License-Identifier: GPL-3.0-or-later
// A COM local server's side of the session bus: name, object, method dispatch and an event loop.
#include "platform/ComServerHost.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-device.h>
#include <systemd/sd-event.h>

#include <linux/netlink.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <set>

#include "BusMarshal.h"
#include "platform/SystemCalls.h"

namespace platform {

struct ComServerHost::Impl {
    struct Entry {
        std::string inSignature;
        std::string outSignature;
        Method fn;
    };
    std::map<std::pair<std::string, std::string>, Entry> methods;  // (interface, member)
    std::function<void(const std::string&)> clientGone;
    std::function<void()> tick;
    std::function<void()> started;
    std::function<void(const DeviceEventBurst&)> deviceEvent;
    DeviceEventBurst burst;               // the burst of device events still open
    sd_event_source* settle = nullptr;    // fires at the burst's end; null while none is open
    int ueventSocket = -1;
    sd_device_monitor* monitor = nullptr;
    std::chrono::milliseconds tickPeriod{0};

    sd_event* event = nullptr;
    sd_bus* bus = nullptr;
    sd_event_source* timer = nullptr;
    std::set<std::string> trustedSenders;  // checked to belong to our user
    std::set<std::string> callers;         // have called a method; watched for leaving

    ~Impl()
    {
        if (ueventSocket >= 0) Sys().close(ueventSocket);
        sd_device_monitor_unref(monitor);
        sd_event_source_disable_unref(timer);
        sd_event_source_disable_unref(settle);
        if (bus) sd_bus_flush_close_unref(bus);
        if (event) sd_event_unref(event);
    }

    bool SenderIsOurUser(sd_bus_message* message)
    {
        const char* sender = sd_bus_message_get_sender(message);
        if (!sender) return false;
        if (trustedSenders.count(sender)) return true;
        // The bus driver reports the user of the connection (its effective uid when it connected).
        sd_bus_creds* creds = nullptr;
        if (sd_bus_query_sender_creds(message, SD_BUS_CREDS_UID | SD_BUS_CREDS_EUID, &creds) < 0) return false;
        uid_t uid = 0;
        bool known = sd_bus_creds_get_euid(creds, &uid) >= 0 || sd_bus_creds_get_uid(creds, &uid) >= 0;
        bool same = known && uid == Sys().geteuid();
        sd_bus_creds_unref(creds);
        if (same) trustedSenders.insert(sender);
        return same;
    }

    static int OnMessage(sd_bus_message* message, void* userdata, sd_bus_error* error)
    {
        auto* self = static_cast<Impl*>(userdata);
        if (sd_bus_message_is_method_call(message, nullptr, nullptr) <= 0) return 0;
        const char* interfaceName = sd_bus_message_get_interface(message);
        const char* member = sd_bus_message_get_member(message);
        if (!interfaceName || !member) return 0;
        auto it = self->methods.find({interfaceName, member});
        if (it == self->methods.end()) return 0;  // sd-bus answers UnknownMethod
        if (!self->SenderIsOurUser(message))
            return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "The card service serves its own user only.");

        const char* signature = sd_bus_message_get_signature(message, 1);
        std::vector<BusValue> in;
        if (!signature || it->second.inSignature != signature ||
            ReadBusValues(message, it->second.inSignature, &in) < 0)
            return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "%s expects arguments of type \"%s\".",
                                     member, it->second.inSignature.c_str());

        ComCaller caller{sd_bus_message_get_sender(message)};
        self->callers.insert(caller.sender);
        std::vector<BusValue> out;
        HRESULT hr = it->second.fn(caller, in, &out);
        if (BusSignatureOf(out) != it->second.outSignature)
            return sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "%s produced a malformed answer.", member);

        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(message, &reply);
        if (r < 0) return r;
        std::unique_ptr<sd_bus_message, BusUnref> guard(reply);
        std::int32_t result = hr;
        r = sd_bus_message_append_basic(reply, 'i', &result);
        if (r >= 0) r = AppendBusValues(reply, out);
        if (r < 0) return r;
        r = sd_bus_send(nullptr, reply, nullptr);
        return r < 0 ? r : 1;
    }

    static int OnNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<Impl*>(userdata);
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
        // A unique name that loses its owner is a connection that has left the bus.
        if (!name || name[0] != ':' || (newOwner && newOwner[0])) return 0;
        self->trustedSenders.erase(name);
        if (self->callers.erase(name) && self->clientGone) self->clientGone(name);
        return 0;
    }

    static int OnTimer(sd_event_source* source, std::uint64_t, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        if (self->tick) self->tick();
        // The tick may have changed or stopped the period.
        if (self->timer == source && self->tickPeriod.count() > 0) {
            sd_event_source_set_time_relative(source, static_cast<std::uint64_t>(self->tickPeriod.count()) * 1000);
            sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
        }
        return 0;
    }

    // A kernel uevent: "ACTION@DEVPATH", then KEY=VALUE strings, each ending in a zero.
    static int OnUevent(sd_event_source*, int fd, std::uint32_t, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        char buffer[8192];
        bool dropped = false;
        for (;;) {
            ssize_t length = Sys().receive(fd, buffer, sizeof buffer - 1);
            // The socket overflowed and events were dropped: any device may have come or gone. The
            // kernel says so once; what it kept follows.
            if (length < 0 && errno == ENOBUFS && !dropped) {
                dropped = true;
                self->JoinBurst("block", true);
                continue;
            }
            if (length <= 0) break;
            buffer[length] = 0;
            std::string subsystem, action, devtype;
            for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(buffer + at)) + 1) {
                if (std::strncmp(buffer + at, "SUBSYSTEM=", 10) == 0) subsystem = buffer + at + 10;
                if (std::strncmp(buffer + at, "ACTION=", 7) == 0) action = buffer + at + 7;
                if (std::strncmp(buffer + at, "DEVTYPE=", 8) == 0) devtype = buffer + at + 8;
            }
            // The header "ACTION@DEVPATH" says the action where no ACTION= key does.
            if (action.empty()) action = std::string(buffer, std::strcspn(buffer, "@"));
            if (!subsystem.empty()) self->JoinBurst(subsystem, CameOrWent(action, devtype));
        }
        return 0;
    }

    static int OnDevice(sd_device_monitor*, sd_device* device, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        const char* subsystem = nullptr;
        const char* devtype = nullptr;
        sd_device_action_t action = _SD_DEVICE_ACTION_INVALID;
        if (sd_device_get_devtype(device, &devtype) < 0) devtype = nullptr;
        // A device whose action cannot be told is taken as one that came or went.
        if (sd_device_get_action(device, &action) < 0) action = _SD_DEVICE_ACTION_INVALID;
        if (sd_device_get_subsystem(device, &subsystem) >= 0 && subsystem)
            self->JoinBurst(subsystem, CameOrWent(action == SD_DEVICE_CHANGE ? "change" : "", devtype ? devtype : ""));
        return 0;
    }

    // Whether an event of that action on a device of that type changes which devices there are: a
    // change leaves them as they are, and a partition belongs to its disk, which stays.
    static bool CameOrWent(const std::string& action, const std::string& devtype)
    {
        return action != "change" && devtype != "partition";
    }

    // Every event of a burst is gathered; the handler hears of the burst once, at its end. Without a
    // loop (not running yet) there is nothing to wait on and the handler is called at once.
    void JoinBurst(const std::string& subsystem, bool cameOrWent = false)
    {
        if (!subsystem.empty()) {
            burst.subsystems.insert(subsystem);
            burst.devicesCameOrWent = burst.devicesCameOrWent || cameOrWent;
        }
        if (settle) return;
        const std::uint64_t usec = static_cast<std::uint64_t>(kDeviceEventSettle.count()) * 1000;
        // An accuracy of 0 would be sd-event's default of 250 ms, four times the burst itself.
        if (!event ||
            sd_event_add_time_relative(event, &settle, CLOCK_MONOTONIC, usec, usec / 10, &Impl::OnSettled, this) < 0) {
            settle = nullptr;
            EndBurst();
        }
    }

    void EndBurst()
    {
        DeviceEventBurst ended;
        std::swap(ended, burst);
        if (deviceEvent) deviceEvent(ended);
    }

    static int OnSettled(sd_event_source* source, std::uint64_t, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        if (self->settle == source) self->settle = sd_event_source_disable_unref(source);
        self->EndBurst();
        return 0;
    }

    // With udev running, its monitor reports a device once udev has finished with it (rules run,
    // links made), which is when a card may be opened; without udev (a container, a bare guest)
    // nobody would report anything there, so the kernel's own announcements are taken instead.
    void WatchUevents()
    {
        if (!deviceEvent) return;
        if (Sys().access("/run/udev/control", F_OK) == 0) {
            sd_device_monitor* created = nullptr;
            if (sd_device_monitor_new(&created) < 0) return;
            monitor = created;
            for (const char* subsystem : {"block", "mmc", "memstick"})
                sd_device_monitor_filter_add_match_subsystem_devtype(monitor, subsystem, nullptr);
            if (sd_device_monitor_attach_event(monitor, event) < 0 ||
                sd_device_monitor_start(monitor, &Impl::OnDevice, this) < 0) {
                monitor = sd_device_monitor_unref(monitor);
            }
            return;
        }
        int fd = Sys().openDeviceEvents();
        if (fd < 0) return;
        if (sd_event_add_io(event, nullptr, fd, EPOLLIN, &Impl::OnUevent, this) < 0) {
            Sys().close(fd);
            return;
        }
        ueventSocket = fd;
    }

    static int OnSignal(sd_event_source* source, const struct signalfd_siginfo*, void*)
    {
        return sd_event_exit(sd_event_source_get_event(source), 0);
    }

    void ArmTimer()
    {
        if (!event) return;
        if (tickPeriod.count() <= 0) {
            if (timer) sd_event_source_set_enabled(timer, SD_EVENT_OFF);
            return;
        }
        std::uint64_t usec = static_cast<std::uint64_t>(tickPeriod.count()) * 1000;
        if (!timer) {
            // An accuracy of a tenth of the period lets the kernel bunch our wake-ups with others.
            sd_event_add_time_relative(event, &timer, CLOCK_MONOTONIC, usec, usec / 10, &Impl::OnTimer, this);
            return;
        }
        sd_event_source_set_time_relative(timer, usec);
        sd_event_source_set_enabled(timer, SD_EVENT_ONESHOT);
    }
};

ComServerHost::ComServerHost() : m_impl(std::make_unique<Impl>()) {}
ComServerHost::~ComServerHost() = default;

void ComServerHost::AddMethod(const std::string& interfaceName, const std::string& method,
                              const std::string& inSignature, const std::string& outSignature, Method fn)
{
    m_impl->methods[{interfaceName, method}] = Impl::Entry{inSignature, outSignature, std::move(fn)};
}

void ComServerHost::SetClientGoneHandler(std::function<void(const std::string&)> fn) { m_impl->clientGone = std::move(fn); }

void ComServerHost::SetDeviceEventHandler(std::function<void(const DeviceEventBurst&)> fn)
{
    m_impl->deviceEvent = std::move(fn);
}

void ComServerHost::SettleDeviceEvents() { m_impl->JoinBurst(std::string()); }

void ComServerHost::SetTicker(std::chrono::milliseconds period, std::function<void()> fn)
{
    bool changed = period != m_impl->tickPeriod;
    m_impl->tick = std::move(fn);
    m_impl->tickPeriod = period;
    if (changed || !m_impl->timer) m_impl->ArmTimer();
}

void ComServerHost::SetStartHandler(std::function<void()> fn) { m_impl->started = std::move(fn); }

int ComServerHost::Run(const std::string& busName, std::string* errorText)
{
    Impl& impl = *m_impl;
    auto fail = [&](int r, const std::string& text) {
        if (errorText) *errorText = text + " (" + std::strerror(-r) + ")";
        return r;
    };

    int r = sd_event_default(&impl.event);
    if (r < 0) return fail(r, "cannot create the event loop");
    r = sd_bus_open_user(&impl.bus);
    if (r < 0) return fail(r, "cannot connect to the session bus");
    r = sd_bus_add_object(impl.bus, nullptr, kComObjectPath, &Impl::OnMessage, &impl);
    if (r < 0) return fail(r, "cannot expose the service object");
    r = sd_bus_match_signal(impl.bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameOwnerChanged", &Impl::OnNameOwnerChanged, &impl);
    if (r < 0) return fail(r, "cannot watch clients leaving the bus");
    r = sd_bus_request_name(impl.bus, busName.c_str(), 0);
    if (r < 0) return fail(r, "cannot own the bus name " + busName);
    // Calls queue on the connection until the loop below runs.
    if (impl.started) impl.started();
    r = sd_bus_attach_event(impl.bus, impl.event, SD_EVENT_PRIORITY_NORMAL);
    if (r < 0) return fail(r, "cannot attach the bus to the event loop");
    // When the bus ends (the session is over), so does the server.
    sd_bus_set_exit_on_disconnect(impl.bus, 1);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    sd_event_add_signal(impl.event, nullptr, SIGTERM, &Impl::OnSignal, nullptr);
    sd_event_add_signal(impl.event, nullptr, SIGINT, &Impl::OnSignal, nullptr);

    impl.WatchUevents();
    impl.ArmTimer();
    r = sd_event_loop(impl.event);
    if (r < 0) return fail(r, "the event loop failed");
    return 0;
}

void ComServerHost::Quit()
{
    if (m_impl->event) sd_event_exit(m_impl->event, 0);
}

}  // namespace platform
