// SPDX-License-Identifier: GPL-3.0-or-later
// ICardService: the card-reader service's COM interface, its ids, and how its calls cross the bus.
#pragma once

#include <memory>

#include "platform/Com.h"
#include "platform/ComTransport.h"
#include "platform/SafeArray.h"
#include "service/CardServiceIds.h"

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
