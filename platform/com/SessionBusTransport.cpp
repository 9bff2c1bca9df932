// SPDX-License-Identifier: GPL-3.0-or-later
// The session bus as the COM transport: activation by name, one connection per thread, calls as methods.
#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

#include "BusMarshal.h"
#include "platform/Com.h"
#include "platform/ComTransport.h"

namespace platform {
namespace {

constexpr const char* kBusDriver = "org.freedesktop.DBus";
constexpr const char* kBusDriverPath = "/org/freedesktop/DBus";

// How long a call may take before the client gives up on the server. The service answers from
// memory; only its first activation reads the card slots.
constexpr std::uint64_t kCallTimeoutUsec = 10'000'000;

using BusPtr = std::shared_ptr<sd_bus>;

struct ErrorGuard {
    sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL (a C compound literal, not valid C++)
    ~ErrorGuard() { sd_bus_error_free(&error); }
};

// A connection is used only by the thread that opened it (a single-threaded apartment).
thread_local BusPtr t_bus;

BusPtr ThreadBus()
{
    if (t_bus && sd_bus_is_open(t_bus.get()) > 0) return t_bus;
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    t_bus = BusPtr(bus, BusUnref{});
    return t_bus;
}

HRESULT MapCallError(const sd_bus_error& error)
{
    if (sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                               SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_DISCONNECTED, SD_BUS_ERROR_TIMEOUT))
        return RPC_E_DISCONNECTED;
    if (sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED)) return E_ACCESSDENIED;
    return RPC_E_SERVERFAULT;
}

// The unique name of the connection that owns name, or an empty string.
std::string NameOwner(sd_bus* bus, const std::string& name)
{
    ErrorGuard error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, kBusDriver, kBusDriverPath, kBusDriver, "GetNameOwner", &error.error, &raw, "s",
                           name.c_str()) < 0)
        return {};
    std::unique_ptr<sd_bus_message, BusUnref> reply(raw);
    const char* owner = nullptr;
    if (sd_bus_message_read(reply.get(), "s", &owner) < 0 || !owner) return {};
    return owner;
}

class SessionBusChannel final : public IComChannel {
public:
    SessionBusChannel(BusPtr bus, std::string destination) : m_bus(std::move(bus)), m_destination(std::move(destination)) {}

    HRESULT Call(const char* interfaceName, const char* method, const std::vector<BusValue>& in,
                 const char* outSignature, std::vector<BusValue>* out) override
    {
        out->clear();
        if (sd_bus_is_open(m_bus.get()) <= 0) return RPC_E_DISCONNECTED;
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(m_bus.get(), &raw, m_destination.c_str(), kComObjectPath, interfaceName,
                                           method) < 0)
            return E_OUTOFMEMORY;
        std::unique_ptr<sd_bus_message, BusUnref> request(raw);
        if (AppendBusValues(request.get(), in) < 0) return E_INVALIDARG;

        ErrorGuard error;
        sd_bus_message* replyRaw = nullptr;
        if (sd_bus_call(m_bus.get(), request.get(), kCallTimeoutUsec, &error.error, &replyRaw) < 0)
            return MapCallError(error.error);
        std::unique_ptr<sd_bus_message, BusUnref> reply(replyRaw);

        // A reply of other types than agreed is not trusted with the caller's buffers.
        std::string expected = std::string("i") + outSignature;
        const char* actual = sd_bus_message_get_signature(reply.get(), 1);
        if (!actual || expected != actual) return RPC_E_SERVERFAULT;
        std::vector<BusValue> values;
        if (ReadBusValues(reply.get(), expected, &values) < 0) return RPC_E_SERVERFAULT;
        HRESULT serverResult = std::get<std::int32_t>(values.front());
        out->assign(std::make_move_iterator(values.begin() + 1), std::make_move_iterator(values.end()));
        return serverResult;
    }

private:
    BusPtr m_bus;
    std::string m_destination;  // the unique name of the server that answered the activation
};

class SessionBusTransportImpl final : public IComTransport {
public:
    HRESULT Connect(const std::string& busName, std::shared_ptr<IComChannel>* channel) override
    {
        channel->reset();
        BusPtr bus = ThreadBus();
        if (!bus) return CO_E_SERVER_EXEC_FAILURE;

        std::string owner = NameOwner(bus.get(), busName);
        if (owner.empty()) {
            // Not running: start it when it is registered, and wait until it owns the name. (The bus
            // answers StartServiceByName from its activation files only, so a server that runs
            // without one is found by the look-up above.)
            ErrorGuard error;
            sd_bus_message* reply = nullptr;
            int r = sd_bus_call_method(bus.get(), kBusDriver, kBusDriverPath, kBusDriver, "StartServiceByName",
                                       &error.error, &reply, "su", busName.c_str(), 0u);
            sd_bus_message_unref(reply);
            if (r < 0) {
                if (sd_bus_error_has_name(&error.error, SD_BUS_ERROR_SERVICE_UNKNOWN)) return REGDB_E_CLASSNOTREG;
                return CO_E_SERVER_EXEC_FAILURE;
            }
            owner = NameOwner(bus.get(), busName);
            if (owner.empty()) return CO_E_SERVER_EXEC_FAILURE;
        }
        // Bind the proxy to the process that answered, as a COM proxy is bound to one object: a server
        // that ends later makes calls fail instead of silently starting a new one without our state.
        *channel = std::make_shared<SessionBusChannel>(bus, owner);
        return S_OK;
    }

    void ReleaseThread() override { t_bus.reset(); }
};

}  // namespace

IComTransport& SessionBusTransport()
{
    static SessionBusTransportImpl transport;
    return transport;
}

}  // namespace platform
