// SPDX-License-Identifier: GPL-3.0-or-later
// The card service's COM interfaces as the system's marshaller sees them (server/windows/PellorServer.idl
// describes the same in the type library), and the helpers both sides use for their values.
// Included only by files that include <windows.h>.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

namespace platform::realcom {

// {A7D2E915-3B6C-4E08-8F4A-61C0B9E2D3F7} and {E4B1C0D2-7F35-4A96-B8E3-2D61A9C4F0B5}.
inline constexpr IID kIidCardService = {0xA7D2E915, 0x3B6C, 0x4E08, {0x8F, 0x4A, 0x61, 0xC0, 0xB9, 0xE2, 0xD3, 0xF7}};
inline constexpr IID kIidPellorControl = {0xE4B1C0D2, 0x7F35, 0x4A96, {0xB8, 0xE3, 0x2D, 0x61, 0xA9, 0xC4, 0xF0, 0xB5}};

// Slots 0-2 IUnknown, 3-6 IDispatch, then the operations in the order of the IDL.
class ICardServiceCom : public IDispatch {
public:
    virtual HRESULT STDMETHODCALLTYPE StartPolling(DWORD dwProcessId, DWORD dwValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndPolling(DWORD dwProcessId) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryReady(DWORD dwProcessId, BYTE* pbStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10(DWORD dwProcessId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11(DWORD dwProcessId) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCardTable(DWORD dwProcessId, SAFEARRAY** ppTable) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevicePath(DWORD dwProcessId, DWORD dwPathIndex, SAFEARRAY** ppPath) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginCardAccess(DWORD dwProcessId) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndCardAccess(DWORD dwProcessId) = 0;

protected:
    ~ICardServiceCom() = default;
};

class IPellorControlCom : public IDispatch {
public:
    virtual HRESULT STDMETHODCALLTYPE InsertCard(BSTR bstrLetter, BSTR bstrType, BSTR bstrImage, BSTR* pbstrAnswer) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveCard(BSTR bstrLetter, BSTR* pbstrAnswer) = 0;
    virtual HRESULT STDMETHODCALLTYPE ListCards(BSTR* pbstrAnswer) = 0;

protected:
    ~IPellorControlCom() = default;
};

// UTF-8 <-> BSTR; a null BSTR is the empty text.
BSTR NewBstr(const std::string& utf8);
std::string TextOf(BSTR text);
// A one-dimensional byte array's contents; false for any other array.
bool BytesOf(SAFEARRAY* array, std::vector<std::uint8_t>* bytes);
// Writes bytes into the array's front, cut to its size (the array keeps its size).
void FillArray(SAFEARRAY* array, const std::vector<std::uint8_t>& bytes);
SAFEARRAY* NewArray(const std::vector<std::uint8_t>& bytes);
// The system's sentence for a Win32 error or an HRESULT, with its code ("Access denied (0x00000005)").
std::string ErrorText(long error);

}  // namespace platform::realcom
