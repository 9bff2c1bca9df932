// ICardService: the card-reader service's COM interface, its ids, and how its calls cross the bus.
#pragma once

#include <memory>

#include "platform/Com.h"
#include "platform/ComTransport.h"
#include "platform/SafeArray.h"

// {5E0C6A3B-8D41-4F27-9B1E-3C7A2D90F468}: the service's class.
inline constexpr CLSID CLSID_PellorServer = {0x5E0C6A3B, 0x8D41, 0x4F27, {0x9B, 0x1E, 0x3C, 0x7A, 0x2D, 0x90, 0xF4, 0x68}};
// {A7D2E915-3B6C-4E08-8F4A-61C0B9E2D3F7}: its interface.
inline constexpr IID IID_ICardService = {0xA7D2E915, 0x3B6C, 0x4E08, {0x8F, 0x4A, 0x61, 0xC0, 0xB9, 0xE2, 0xD3, 0xF7}};

// Dual interface: slots 0-2 IUnknown, 3-6 IDispatch, then the service's own operations from slot 7 in
// the order below. The first argument of each is the calling process's id.
class ICardService : public IDispatch {
public:
    virtual HRESULT StartPolling(DWORD dwProcessId, DWORD dwValue) = 0;                  // slot 7
    virtual HRESULT EndPolling(DWORD dwProcessId) = 0;                                   // slot 8
    virtual HRESULT QueryReady(DWORD dwProcessId, BYTE* pbStatus) = 0;                   // slot 9
    virtual HRESULT Reserved10(DWORD dwProcessId) = 0;                                   // slot 10, unused
    virtual HRESULT Reserved11(DWORD dwProcessId) = 0;                                   // slot 11, unused
    virtual HRESULT GetCardTable(DWORD dwProcessId, SAFEARRAY** ppTable) = 0;            // slot 12
    virtual HRESULT GetDevicePath(DWORD dwProcessId, DWORD dwPathIndex, SAFEARRAY** ppPath) = 0;  // slot 13
    virtual HRESULT BeginCardAccess(DWORD dwProcessId) = 0;                              // slot 14
    virtual HRESULT EndCardAccess(DWORD dwProcessId) = 0;                                // slot 15

protected:
    ~ICardService() = default;
};

// The proxy that carries ICardService calls to the server (CardServiceProxy.cpp), registered with the
// COM layer by every program that includes this header, as a proxy module is registered with COM.
HRESULT CreateCardServiceProxy(const std::shared_ptr<platform::IComChannel>& channel, void** ppv);
inline const bool g_bCardServiceProxyRegistered = platform::RegisterComProxy(IID_ICardService, &CreateCardServiceProxy);
