// SPDX-License-Identifier: GPL-3.0-or-later
// The transport under CoCreateInstance in the Windows build: the system's COM. The class's server is
// started by COM from its LocalServer32 entry, and each call of the shared proxies goes to its
// object through IDispatch.
#include "RealCom.h"
#include "platform/ComTransport.h"

namespace platform {
namespace {

class LocalServerChannel final : public IComChannel {
public:
    explicit LocalServerChannel(std::shared_ptr<realcom::RemoteObject> object) : m_object(std::move(object)) {}

    // Method names are unique across a server's interfaces, so the name alone finds the method.
    HRESULT Call(const char*, const char* method, const std::vector<BusValue>& in, const char* outSignature,
                 std::vector<BusValue>* out) override
    {
        std::vector<BusValue> values;
        const HRESULT hr = m_object->Call(method, in, outSignature, &values);
        if (out) *out = std::move(values);
        return hr;
    }

private:
    std::shared_ptr<realcom::RemoteObject> m_object;
};

class LocalServerTransport final : public IComTransport {
public:
    HRESULT Connect(const std::string& busName, std::shared_ptr<IComChannel>* channel) override
    {
        if (channel) channel->reset();
        CLSID clsid{};
        if (!ClassOfBusName(busName, &clsid)) return REGDB_E_CLASSNOTREG;
        realcom::ClassId id;
        id.data1 = clsid.Data1;
        id.data2 = clsid.Data2;
        id.data3 = clsid.Data3;
        for (int i = 0; i < 8; ++i) id.data4[i] = clsid.Data4[i];
        std::shared_ptr<realcom::RemoteObject> object;
        const HRESULT hr = realcom::CreateLocalObject(id, &object);
        if (FAILED(hr)) return hr;
        if (channel) *channel = std::make_shared<LocalServerChannel>(std::move(object));
        return S_OK;
    }

    void ReleaseThread() override { realcom::ReleaseThread(); }
};

}  // namespace

IComTransport& SessionBusTransport()
{
    static LocalServerTransport transport;
    return transport;
}

}  // namespace platform
