// SPDX-License-Identifier: GPL-3.0-or-later
// One-dimensional OLE Automation SAFEARRAYs of bytes (VT_UI1), the only kind that crosses to the service.
#pragma once

#include "platform/WinTypes.h"

using VARTYPE = USHORT;
constexpr VARTYPE VT_UI1 = 17;

constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

// Null for any element type other than VT_UI1 or when memory runs out. The elements start zeroed.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Locks the array and hands out its data; every successful access is matched by one unaccess.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);  // E_UNEXPECTED when the array is not locked
// S_OK for null; DISP_E_ARRAYISLOCKED (and nothing freed) while the data is being accessed.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
