// SPDX-License-Identifier: GPL-3.0-or-later
// The ICardService proxy: each operation becomes one call of the service's bus interface.
#include <atomic>
#include <cstring>

#include "service/CardServiceWire.h"
#include "service/ICardService.h"

namespace {

using platform::BusBytes;
using platform::BusValue;

class CCardServiceProxy final : public ICardService {
public:
    explicit CCardServiceProxy(std::shared_ptr<platform::IComChannel> channel) : m_channel(std::move(channel)) {}

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ICardService) {
            *ppvObject = static_cast<ICardService*>(this);
            // The pointer handed out carries its own reference, which the caller must Release.
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_nRefs; }
    ULONG Release() override
    {
        // The result of the atomic decrement is kept in a local, because no member may be read
        // after the delete and only one thread can see the count reach zero.
        ULONG left = --m_nRefs;
        if (left == 0) delete this;
        return left;
    }

    // Late binding is not offered; the client calls the interface directly.
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    HRESULT StartPolling(DWORD dwProcessId, DWORD dwValue) override
    {
        return Call(cardwire::kStartPolling, {dwProcessId, dwValue});
    }
    HRESULT EndPolling(DWORD dwProcessId) override { return Call(cardwire::kEndPolling, {dwProcessId}); }

    HRESULT QueryReady(DWORD dwProcessId, BYTE* pbStatus) override
    {
        if (!pbStatus) return E_POINTER;
        std::vector<BusValue> out;
        HRESULT hr = Call(cardwire::kQueryReady, {dwProcessId}, &out);
        // Without an answer the caller's byte stays as it was, so a caller has to preset it to
        // tell "no answer" from a status.
        if (out.size() == 1) *pbStatus = std::get<std::uint8_t>(out[0]);
        return hr;
    }

    HRESULT Reserved10(DWORD) override { return E_NOTIMPL; }
    HRESULT Reserved11(DWORD) override { return E_NOTIMPL; }

    HRESULT GetCardTable(DWORD dwProcessId, SAFEARRAY** ppTable) override
    {
        return ArrayCall(cardwire::kGetCardTable, {dwProcessId}, ppTable);
    }

    HRESULT GetDevicePath(DWORD dwProcessId, DWORD dwPathIndex, SAFEARRAY** ppPath) override
    {
        return ArrayCall(cardwire::kGetDevicePath, {dwProcessId, dwPathIndex}, ppPath);
    }

    HRESULT BeginCardAccess(DWORD dwProcessId) override { return Call(cardwire::kBeginCardAccess, {dwProcessId}); }
    HRESULT EndCardAccess(DWORD dwProcessId) override { return Call(cardwire::kEndCardAccess, {dwProcessId}); }

private:
    HRESULT Call(const cardwire::Method& method, std::vector<BusValue> in, std::vector<BusValue>* out = nullptr)
    {
        std::vector<BusValue> ignored;
        return m_channel->Call(cardwire::kInterface, method.name, in, method.out, out ? out : &ignored);
    }

    // An [in, out] byte array: its contents go out after the other arguments, and the answer is
    // written back into the same array. The array keeps its size: a longer answer is cut, a shorter
    // one fills the front only, and no answer at all leaves it as it was.
    HRESULT ArrayCall(const cardwire::Method& method, std::vector<BusValue> in, SAFEARRAY** ppArray)
    {
        if (!ppArray || !*ppArray) return E_POINTER;
        SAFEARRAY* array = *ppArray;
        if (array->cDims != 1 || array->cbElements != 1) return E_INVALIDARG;
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data))) return E_INVALIDARG;
        auto* bytes = static_cast<std::uint8_t*>(data);
        ULONG size = array->rgsabound[0].cElements;
        in.emplace_back(BusBytes(bytes, bytes + size));
        std::vector<BusValue> out;
        HRESULT hr = Call(method, std::move(in), &out);
        // An empty answer has no data pointer to copy from.
        if (out.size() == 1 && !std::get<BusBytes>(out[0]).empty()) {
            const auto& answer = std::get<BusBytes>(out[0]);
            std::memcpy(bytes, answer.data(), std::min<std::size_t>(answer.size(), size));
        }
        SafeArrayUnaccessData(array);
        return hr;
    }

    // Private, so that outside code can end the object only through Release.
    ~CCardServiceProxy() = default;

    std::shared_ptr<platform::IComChannel> m_channel;
    // Starts at one: the reference that CreateCardServiceProxy passes to its caller.
    std::atomic<ULONG> m_nRefs{1};
};

}  // namespace

HRESULT CreateCardServiceProxy(const std::shared_ptr<platform::IComChannel>& channel, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = static_cast<ICardService*>(new CCardServiceProxy(channel));
    return S_OK;
}
