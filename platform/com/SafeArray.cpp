// SPDX-License-Identifier: GPL-3.0-or-later
// Byte SAFEARRAYs: header and elements in one allocation, locked while their data is accessed.
#include "platform/SafeArray.h"

#include <cstdlib>
#include <cstring>
#include <new>

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    if (vt != VT_UI1) return nullptr;
    // The elements follow the header, so one free releases both.
    void* block = std::calloc(1, sizeof(SAFEARRAY) + cElements);
    if (!block) return nullptr;
    auto* psa = new (block) SAFEARRAY{};
    psa->cDims = 1;
    psa->fFeatures = FADF_HAVEVARTYPE;
    psa->cbElements = 1;
    psa->cLocks = 0;
    psa->pvData = static_cast<unsigned char*>(block) + sizeof(SAFEARRAY);
    psa->rgsabound[0].cElements = cElements;
    psa->rgsabound[0].lLbound = lLbound;
    return psa;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData) return E_INVALIDARG;
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa) return S_OK;
    if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
    psa->~SAFEARRAY();
    std::free(psa);
    return S_OK;
}
