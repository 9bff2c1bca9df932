// SPDX-License-Identifier: GPL-3.0-or-later
// The client side of the system's COM: the card service's object created out of process, and the
// shared proxies' calls made on its real interfaces (the universal marshaller carries them).
#include <map>
#include <mutex>

#include "CardServiceInterfaces.h"
#include "RealCom.h"

namespace platform::realcom {
namespace {

// CoInitializeEx calls of this thread that COM accepted (each wants its CoUninitialize).
thread_local int t_initialized = 0;

void EnterApartment()
{
    // A thread that is already in a single-threaded apartment stays there (RPC_E_CHANGED_MODE).
    if (SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) ++t_initialized;
}

GUID GuidOf(const ClassId& id)
{
    GUID guid{};
    guid.Data1 = id.data1;
    guid.Data2 = id.data2;
    guid.Data3 = id.data3;
    for (int i = 0; i < 8; ++i) guid.Data4[i] = id.data4[i];
    return guid;
}

// Errors of the call's way there and back rather than of the method: the call did not arrive, or
// its answer did not come back (facility RPC, or an RPC_S_ error of the system).
bool CallDidNotArrive(HRESULT hr)
{
    const auto code = static_cast<std::uint32_t>(hr);
    return (code & 0xFFFF0000u) == 0x80010000u || ((code & 0xFFFF0000u) == 0x80070000u && (code & 0xFFFF) >= 1700 &&
                                                   (code & 0xFFFF) < 1800);
}

template <typename T>
bool Get(const std::vector<Value>& in, std::size_t index, T* value)
{
    if (index >= in.size() || !std::holds_alternative<T>(in[index])) return false;
    *value = std::get<T>(in[index]);
    return true;
}

class CardServiceObject final : public RemoteObject {
public:
    explicit CardServiceObject(IUnknown* object) : m_object(object) {}
    ~CardServiceObject() override
    {
        if (m_service) m_service->Release();
        if (m_control) m_control->Release();
        m_object->Release();
    }
    CardServiceObject(const CardServiceObject&) = delete;
    CardServiceObject& operator=(const CardServiceObject&) = delete;

    std::int32_t Call(const std::string& method, const std::vector<Value>& in, const std::string& outSignature,
                      std::vector<Value>* out) override
    {
        out->clear();
        // A thread of the process that never entered an apartment joins the multithreaded one.
        if (t_initialized == 0) EnterApartment();
        std::vector<Value> values;
        const HRESULT hr = Dispatch(method, in, outSignature, &values);
        if (!CallDidNotArrive(hr) && hr != kServerFault) *out = std::move(values);
        return hr;
    }

private:
    HRESULT Dispatch(const std::string& method, const std::vector<Value>& in, const std::string& outSignature,
                     std::vector<Value>* out)
    {
        std::uint32_t pid = 0;
        std::uint32_t number = 0;
        std::vector<std::uint8_t> bytes;
        std::string a, b, c;
        if (method == "InsertCard" || method == "RemoveCard" || method == "ListCards") {
            IPellorControlCom* control = nullptr;
            if (HRESULT hr = Interface(kIidPellorControl, &m_control, &control); FAILED(hr)) return hr;
            if (outSignature != "s") return kServerFault;
            BSTR answer = nullptr;
            HRESULT hr = kServerFault;
            if (method == "InsertCard" && Get(in, 0, &a) && Get(in, 1, &b) && Get(in, 2, &c) && in.size() == 3) {
                BSTR letter = NewBstr(a), type = NewBstr(b), image = NewBstr(c);
                hr = control->InsertCard(letter, type, image, &answer);
                ::SysFreeString(letter);
                ::SysFreeString(type);
                ::SysFreeString(image);
            } else if (method == "RemoveCard" && Get(in, 0, &a) && in.size() == 1) {
                BSTR letter = NewBstr(a);
                hr = control->RemoveCard(letter, &answer);
                ::SysFreeString(letter);
            } else if (method == "ListCards" && in.empty()) {
                hr = control->ListCards(&answer);
            }
            out->emplace_back(TextOf(answer));
            ::SysFreeString(answer);
            return hr;
        }

        ICardServiceCom* service = nullptr;
        if (HRESULT hr = Interface(kIidCardService, &m_service, &service); FAILED(hr)) return hr;
        if (!Get(in, 0, &pid)) return kServerFault;
        if (method == "StartPolling" && in.size() == 2 && Get(in, 1, &number) && outSignature.empty())
            return service->StartPolling(pid, number);
        if (method == "EndPolling" && in.size() == 1 && outSignature.empty()) return service->EndPolling(pid);
        if (method == "BeginCardAccess" && in.size() == 1 && outSignature.empty()) return service->BeginCardAccess(pid);
        if (method == "EndCardAccess" && in.size() == 1 && outSignature.empty()) return service->EndCardAccess(pid);
        if (method == "QueryReady" && in.size() == 1 && outSignature == "y") {
            BYTE status = 0xFF;
            const HRESULT hr = service->QueryReady(pid, &status);
            out->emplace_back(static_cast<std::uint8_t>(status));
            return hr;
        }
        // [in, out] arrays: what the client sent goes out, and what the service wrote comes back.
        const bool table = method == "GetCardTable" && in.size() == 2 && Get(in, 1, &bytes);
        const bool path = method == "GetDevicePath" && in.size() == 3 && Get(in, 1, &number) && Get(in, 2, &bytes);
        if ((table || path) && outSignature == "ay") {
            SAFEARRAY* array = NewArray(bytes);
            if (!array) return E_OUTOFMEMORY;
            const HRESULT hr = table ? service->GetCardTable(pid, &array) : service->GetDevicePath(pid, number, &array);
            std::vector<std::uint8_t> answer;
            BytesOf(array, &answer);
            if (array) ::SafeArrayDestroy(array);
            out->emplace_back(std::move(answer));
            return hr;
        }
        return kServerFault;
    }

    // The object's interface, asked for once.
    template <typename Com>
    HRESULT Interface(const IID& iid, Com** cached, Com** result)
    {
        std::lock_guard guard(m_lock);
        if (!*cached) {
            HRESULT hr = m_object->QueryInterface(iid, reinterpret_cast<void**>(cached));
            if (FAILED(hr)) return hr;
        }
        *result = *cached;
        return S_OK;
    }

    IUnknown* m_object;
    std::mutex m_lock;
    ICardServiceCom* m_service = nullptr;
    IPellorControlCom* m_control = nullptr;
};

}  // namespace

std::int32_t CreateLocalObject(const ClassId& clsid, std::shared_ptr<RemoteObject>* object)
{
    object->reset();
    EnterApartment();
    const GUID guid = GuidOf(clsid);
    IUnknown* unknown = nullptr;
    HRESULT hr = ::CoCreateInstance(guid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (FAILED(hr) || !unknown) return FAILED(hr) ? hr : E_NOINTERFACE;
    *object = std::make_shared<CardServiceObject>(unknown);
    return S_OK;
}

void ReleaseThread()
{
    for (; t_initialized > 0; --t_initialized) ::CoUninitialize();
}

}  // namespace platform::realcom
