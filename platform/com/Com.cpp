// SPDX-License-Identifier: GPL-3.0-or-later
// Apartments, CoCreateInstance and the proxy registry of the COM stand-in.
#include "platform/Com.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/ComTransport.h"

namespace platform {
namespace {

thread_local int t_comInitCount = 0;

std::atomic<IComTransport*>& TransportSlot()
{
    static std::atomic<IComTransport*> slot{nullptr};
    return slot;
}

struct ProxyRegistry {
    std::mutex lock;
    std::vector<std::pair<IID, ComProxyFactory>> entries;
};

ProxyRegistry& Proxies()
{
    static ProxyRegistry registry;
    return registry;
}

char Hex(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// The 32 hex digits of a GUID in the order of its written form.
std::string GuidDigits(const GUID& guid)
{
    std::string digits;
    for (int shift = 28; shift >= 0; shift -= 4) digits += Hex(guid.Data1 >> shift);
    for (int shift = 12; shift >= 0; shift -= 4) digits += Hex(static_cast<unsigned>(guid.Data2) >> shift);
    for (int shift = 12; shift >= 0; shift -= 4) digits += Hex(static_cast<unsigned>(guid.Data3) >> shift);
    for (std::uint8_t byte : guid.Data4) {
        digits += Hex(byte >> 4);
        digits += Hex(byte);
    }
    return digits;
}

}  // namespace

std::string BusSignatureOf(const std::vector<BusValue>& values)
{
    static constexpr const char* kCodes[] = {"u", "i", "y", "ay", "s"};
    std::string signature;
    for (const auto& value : values) signature += kCodes[value.index()];
    return signature;
}

IComTransport* SetComTransport(IComTransport* transport) { return TransportSlot().exchange(transport); }

IComTransport& CurrentComTransport()
{
    IComTransport* transport = TransportSlot().load();
    return transport ? *transport : SessionBusTransport();
}

bool RegisterComProxy(const IID& iid, ComProxyFactory factory)
{
    auto& registry = Proxies();
    std::lock_guard guard(registry.lock);
    for (auto& entry : registry.entries) {
        if (entry.first == iid) {
            entry.second = factory;
            return true;
        }
    }
    registry.entries.emplace_back(iid, factory);
    return true;
}

ComProxyFactory FindComProxy(const IID& iid)
{
    auto& registry = Proxies();
    std::lock_guard guard(registry.lock);
    for (const auto& entry : registry.entries)
        if (entry.first == iid) return entry.second;
    return nullptr;
}

std::string GuidToString(const GUID& guid)
{
    std::string digits = GuidDigits(guid);
    return "{" + digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
           digits.substr(16, 4) + "-" + digits.substr(20) + "}";
}

std::string BusNameOfClass(const CLSID& clsid) { return "org.miravel.Class.C" + GuidDigits(clsid); }

}  // namespace platform

HRESULT CoInitialize(LPVOID pvReserved)
{
    if (pvReserved) return E_INVALIDARG;
    return platform::t_comInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (platform::t_comInitCount == 0) return;  // unmatched: COM ignores it too
    if (--platform::t_comInitCount == 0) platform::CurrentComTransport().ReleaseThread();
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (platform::t_comInitCount == 0) return CO_E_NOTINITIALIZED;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;  // a proxy cannot be aggregated
    if (!(dwClsContext & CLSCTX_LOCAL_SERVER)) return REGDB_E_CLASSNOTREG;

    platform::ComProxyFactory factory = platform::FindComProxy(riid);
    std::shared_ptr<platform::IComChannel> channel;
    HRESULT hr = platform::CurrentComTransport().Connect(platform::BusNameOfClass(rclsid), &channel);
    if (FAILED(hr)) return hr;
    // The server runs, but no proxy in this process speaks the interface asked for.
    if (!factory) return E_NOINTERFACE;
    return factory(channel, ppv);
}
