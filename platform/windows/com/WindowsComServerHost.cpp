// SPDX-License-Identifier: GPL-3.0-or-later
// A COM local server on Windows: the shared server host's methods served by the system's COM,
// and the server's registration.
#include "platform/ComServerHost.h"

#include "RealCom.h"
#include "platform/CString.h"
#include "platform/ComRegistration.h"

namespace platform {
namespace {

realcom::ClassId ClassIdOf(const CLSID& clsid)
{
    realcom::ClassId id;
    id.data1 = clsid.Data1;
    id.data2 = clsid.Data2;
    id.data3 = clsid.Data3;
    for (int i = 0; i < 8; ++i) id.data4[i] = clsid.Data4[i];
    return id;
}

}  // namespace

struct ComServerHost::Impl {
    realcom::LocalServer server;
};

ComServerHost::ComServerHost() : m_impl(std::make_unique<Impl>()) {}
ComServerHost::~ComServerHost() = default;

// A client calls a method by its name; the names of a server's interfaces do not repeat.
void ComServerHost::AddMethod(const std::string&, const std::string& method, const std::string& inSignature,
                              const std::string& outSignature, Method fn)
{
    m_impl->server.AddMethod(method, inSignature, outSignature,
                             [fn = std::move(fn)](const std::string& client, const std::vector<BusValue>& in,
                                                  std::vector<BusValue>* out) { return fn(ComCaller{client}, in, out); });
}

void ComServerHost::SetClientGoneHandler(std::function<void(const std::string&)> fn)
{
    m_impl->server.SetClientGoneHandler(std::move(fn));
}

void ComServerHost::SetDeviceEventHandler(std::function<void(const DeviceEventBurst& burst)> fn)
{
    // Disks and volumes are what the system announces here: for the service, the block devices. A
    // disk or volume arriving or leaving is a device that came or went.
    m_impl->server.SetDeviceEventHandler(kDeviceEventSettle, [fn = std::move(fn)](bool device) {
        DeviceEventBurst burst;
        if (device) burst.subsystems = {"block"};
        burst.devicesCameOrWent = device;
        fn(burst);
    });
}

void ComServerHost::SettleDeviceEvents() { m_impl->server.SettleDeviceEvents(); }

void ComServerHost::SetStartHandler(std::function<void()> fn) { m_impl->server.SetStartHandler(std::move(fn)); }

void ComServerHost::SetTicker(std::chrono::milliseconds period, std::function<void()> fn)
{
    m_impl->server.SetTicker(period, std::move(fn));
}

int ComServerHost::Run(const std::string& busName, std::string* errorText)
{
    CLSID clsid{};
    if (!ClassOfBusName(busName, &clsid)) {
        if (errorText) *errorText = "no class is named by " + busName;
        return -EINVAL;
    }
    return m_impl->server.Run(ClassIdOf(clsid), busName, errorText);
}

void ComServerHost::Quit() { m_impl->server.Quit(); }

bool RegisterComLocalServer(const CLSID& clsid, const std::string& executable, const std::string& description,
                            std::string* where, std::string* error)
{
    return realcom::RegisterLocalServer(ClassIdOf(clsid), Utf8ToUtf16(executable), description, where, error);
}

bool UnregisterComLocalServer(const CLSID& clsid, const std::string& executable, std::string* error)
{
    return realcom::UnregisterLocalServer(ClassIdOf(clsid), Utf8ToUtf16(executable), error);
}

}  // namespace platform
