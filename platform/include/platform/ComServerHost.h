// SPDX-License-Identifier: GPL-3.0-or-later
// The serving side of a COM local server on the session bus: one object, its methods, a ticker and
// the notice that a client has left the bus.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ComTransport.h"

namespace platform {

// Who made a call: the unique bus name of its connection (":1.42").
// How long a burst of device events lasts from its first event.
inline constexpr std::chrono::milliseconds kDeviceEventSettle{60};

struct ComCaller {
    std::string sender;
};

// What one burst of device events told.
struct DeviceEventBurst {
    std::set<std::string> subsystems;  // of every device added, removed or changed in it
    // A device other than a partition came, went or was bound anew; false when the burst only
    // changed devices that stay (a card's media, its partitions read again after a format).
    bool devicesCameOrWent = false;
};

class ComServerHost {
public:
    // Fills out with the values that follow the HRESULT in the reply; they must match the method's
    // out signature (the host answers a mismatch with a D-Bus error rather than a malformed reply).
    using Method = std::function<HRESULT(const ComCaller& caller, const std::vector<BusValue>& in,
                                         std::vector<BusValue>* out)>;

    ComServerHost();
    ~ComServerHost();
    ComServerHost(const ComServerHost&) = delete;
    ComServerHost& operator=(const ComServerHost&) = delete;

    // Calls with other argument types are refused with org.freedesktop.DBus.Error.InvalidArgs.
    void AddMethod(const std::string& interfaceName, const std::string& method, const std::string& inSignature,
                   const std::string& outSignature, Method fn);
    // Called when a connection that has called this server leaves the bus (the client ended or crashed).
    void SetClientGoneHandler(std::function<void(const std::string& sender)> fn);
    // Calls fn once per burst of device events, with the subsystems ("block", "mmc", "memstick") of
    // the devices added, removed or changed in it: through sd-device's monitor once udev has finished
    // with them, or from the kernel's own uevents where no udev runs. A burst is every event within
    // kDeviceEventSettle of its first (one card change is several events: the disk, its partitions,
    // the partition table read again). Where neither source reaches this process (some containers),
    // fn is called only after SettleDeviceEvents.
    void SetDeviceEventHandler(std::function<void(const DeviceEventBurst& burst)> fn);
    // Opens a burst now as a device event would (or joins the open one): fn is called at its end, with
    // no subsystem when no event came. For a caller that has just changed a device itself and expects
    // the kernel to announce it; called from a method, fn runs after the method's reply.
    void SettleDeviceEvents();
    // Calls fn every period while the loop runs; a zero period stops it. May be called from a method.
    void SetTicker(std::chrono::milliseconds period, std::function<void()> fn);
    // Called by Run once the name is this process's and before the first call is served: what a
    // running server would share with clients (its drive letters) is set up here, so that a second
    // server, which never owns the name, leaves the first one's alone.
    void SetStartHandler(std::function<void()> fn);

    // Connects to the session bus, exposes the object at kComObjectPath, takes the class's bus name and
    // serves until Quit, SIGTERM/SIGINT or the end of the bus. Callers of another user are refused.
    // Returns 0 after a normal end; -EEXIST when another process owns the name; another negative errno
    // when the bus cannot be reached. errorText receives a sentence for the user on failure.
    int Run(const std::string& busName, std::string* errorText);
    void Quit();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
