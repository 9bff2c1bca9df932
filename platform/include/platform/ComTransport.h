// SPDX-License-Identifier: GPL-3.0-or-later
// What carries a COM call between processes: values, channels to a server, proxies and the bus names.
//
// A call is a method of a named interface on the server's one object, with a list of values in and a
// reply that starts with the server's HRESULT (D-Bus type "i") followed by the out values. The values
// travel as the D-Bus types u (32-bit unsigned), i (32-bit signed), y (byte), ay (byte array) and
// s (UTF-8 text). The session bus carries them in the product; a test puts a scripted server in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/WinTypes.h"

namespace platform {

using BusBytes = std::vector<std::uint8_t>;
using BusValue = std::variant<std::uint32_t, std::int32_t, std::uint8_t, BusBytes, std::string>;

// The D-Bus type signature of a list of values ("uay" for a 32-bit value and a byte array).
std::string BusSignatureOf(const std::vector<BusValue>& values);

// The path of the one object a server exposes on its bus name.
inline constexpr const char* kComObjectPath = "/org/miravel/Object";

// A connection to one running server (the owner of a class's name at the time it was created).
class IComChannel {
public:
    virtual ~IComChannel() = default;
    // Calls method of interfaceName. When a reply arrives, returns the server's HRESULT and sets out
    // to the values that followed it, which match outSignature. When none arrives (the server has gone,
    // the reply has the wrong types), returns RPC_E_DISCONNECTED or RPC_E_SERVERFAULT and leaves out empty.
    virtual HRESULT Call(const char* interfaceName, const char* method, const std::vector<BusValue>& in,
                         const char* outSignature, std::vector<BusValue>* out) = 0;
};

class IComTransport {
public:
    virtual ~IComTransport() = default;
    // Finds the server that owns busName, starting it when it is registered for activation, and opens
    // a channel to it. REGDB_E_CLASSNOTREG when no such server is known, CO_E_SERVER_EXEC_FAILURE when
    // it could not be started or no bus is reachable.
    virtual HRESULT Connect(const std::string& busName, std::shared_ptr<IComChannel>* channel) = 0;
    // The calling thread's last CoUninitialize: drop what the thread holds (its bus connection).
    virtual void ReleaseThread() {}
};

// The session bus.
IComTransport& SessionBusTransport();
// The transport CoCreateInstance uses; null puts the session bus back. Returns the previous one.
IComTransport* SetComTransport(IComTransport* transport);
IComTransport& CurrentComTransport();

// Makes the proxy of one interface: an object implementing it over channel, returned with one reference.
using ComProxyFactory = HRESULT (*)(const std::shared_ptr<IComChannel>& channel, void** ppv);
// The proxy for iid (what a registered proxy/stub module is in COM). Returns true so that a header can
// register its interface from a constant initialiser.
bool RegisterComProxy(const IID& iid, ComProxyFactory factory);
ComProxyFactory FindComProxy(const IID& iid);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string GuidToString(const GUID& guid);
// The well-known bus name of a class: "org.miravel.Class.C" and the 32 hex digits of the class id in
// the order they are written, e.g. org.miravel.Class.C4F1A2B3C...; a bus name element may not start
// with a digit, hence the C.
std::string BusNameOfClass(const CLSID& clsid);
// The class id a bus name of BusNameOfClass's form names; false for any other name.
bool ClassOfBusName(const std::string& busName, CLSID* clsid);

}  // namespace platform
