// SPDX-License-Identifier: GPL-3.0-or-later
// COM as the client and the service see it: IUnknown, IDispatch, apartments and local-server creation.
//
// A local server is another process on the D-Bus session bus. CoCreateInstance asks the bus for the
// class's well-known name (see BusNameOfClass in ComTransport.h); the bus starts the server through
// D-Bus activation when its activation file is installed, and an unknown name is REGDB_E_CLASSNOTREG.
// The object that comes back is a proxy for the requested interface, registered with RegisterComProxy.
#pragma once

#include "platform/WinTypes.h"

using LCID = DWORD;
using DISPID = LONG;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;

struct ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;

constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

// {00000000-0000-0000-C000-000000000046} and {00020400-0000-0000-C000-000000000046}.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Interfaces have no virtual destructor: an object ends itself in Release, as in COM.
class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};

// Per thread: S_OK the first time, S_FALSE for each further call; every successful call is matched
// by one CoUninitialize. The reserved argument must be null (E_INVALIDARG otherwise).
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();

// Only CLSCTX_LOCAL_SERVER classes exist here; a request without that bit is REGDB_E_CLASSNOTREG.
// CO_E_NOTINITIALIZED on a thread that has not called CoInitialize.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
