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

// Implements the client side of COM over a replaceable transport. CoCreateInstance turns the class
// ID into a bus name, has the current transport connect to it, and hands the channel to the proxy
// factory registered for the wanted interface. Transport and registry are shared by the whole
// process, the first through an atomic pointer and the second under a mutex; the count here is per
// thread. A thread must call CoInitialize before creating objects, and its last matching
// CoUninitialize calls the transport's ReleaseThread.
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
    // Built on first use, so a registration made during the static initialisation of another file
    // finds it ready.
    static ProxyRegistry registry;
    return registry;
}

char Hex(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// The 32 hex digits of a GUID in the order of its written form.
std::string GuidDigits(const GUID& guid)
{
    std::string digits;
    // Highest digit first: a Data1 of 0x1234ABCD gives '1' at shift 28 and 'D' at shift 0, with
    // Hex masking off the higher bits.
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
    // Looked up by the variant's index, so the order must match the alternatives of BusValue.
    static constexpr const char* kCodes[] = {"u", "i", "y", "ay", "s"};
    std::string signature;
    for (const auto& value : values) signature += kCodes[value.index()];
    return signature;
}

// Returns the transport it replaced, so a caller can put that one back; null selects the session
// bus again.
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
            // A later registration for the same interface replaces the earlier one.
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

bool ClassOfBusName(const std::string& busName, CLSID* clsid)
{
    static const std::string kPrefix = "org.miravel.Class.C";
    if (busName.size() != kPrefix.size() + 32 || busName.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    std::uint8_t bytes[16] = {};
    for (std::size_t i = 0; i < 32; ++i) {
        const char ch = busName[kPrefix.size() + i];
        // Lower-case digits are refused, so a class has just one accepted bus name, the one
        // BusNameOfClass writes.
        int value = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        if (value < 0) return false;
        // Two digits fill one byte: "3F" first makes 0x03, then 0x03 << 4 | 0xF gives 0x3F.
        bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] << 4 | value);
    }
    GUID guid{};
    guid.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                 static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
    if (clsid) *clsid = guid;
    return true;
}

}  // namespace platform

HRESULT CoInitialize(LPVOID pvReserved)
{
    if (pvReserved) return E_INVALIDARG;
    // Nested calls get S_FALSE, which still counts as success and needs its own CoUninitialize.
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
    // Connecting comes before the factory check, so a failed connection is reported with its own
    // error even when the interface has no proxy either.
    HRESULT hr = platform::CurrentComTransport().Connect(platform::BusNameOfClass(rclsid), &channel);
    if (FAILED(hr)) return hr;
    // The server runs, but no proxy in this process speaks the interface asked for.
    if (!factory) return E_NOINTERFACE;
    return factory(channel, ppv);
}
