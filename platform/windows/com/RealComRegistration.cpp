// SPDX-License-Identifier: GPL-3.0-or-later
// Registration of a COM local server: its class key with LocalServer32, and the type library in
// its executable (RegisterTypeLib writes the library and its interfaces, with the system's
// marshaller for them).
#include "CardServiceInterfaces.h"
#include "RealCom.h"

// oleaut32 exports these (since Vista); the compiler's headers do not declare them.
extern "C" {
// The per-user forms write the library under the current user's hive, where RegisterTypeLib needs
// rights to the machine's. With C linkage the name carries no parameter types, so a declaration
// that differs from the export could still link and then fail at run time.
HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* library, OLECHAR* path, OLECHAR* helpFolder);
HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libraryId, WORD major, WORD minor, LCID lcid, SYSKIND kind);
}

namespace platform::realcom {
namespace {

// The path is relative to a hive, so the same text serves HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER. StringFromGUID2 adds the braces itself and needs 39 characters with the
// terminator, well within the 64 given.
std::wstring ClassKey(const ClassId& id)
{
    GUID guid{};
    guid.Data1 = id.data1;
    guid.Data2 = id.data2;
    guid.Data3 = id.data3;
    for (int i = 0; i < 8; ++i) guid.Data4[i] = id.data4[i];
    wchar_t text[64] = {};
    ::StringFromGUID2(guid, text, 64);
    return std::wstring(L"Software\\Classes\\CLSID\\") + text;
}

// Writes one string value, creating the key and its missing parents or opening the one that is
// there; a null name means the key's default value. The size is in bytes and includes the
// terminator: L"1.0" gives (3 + 1) * 2 = 8.
LSTATUS SetText(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value)
{
    HKEY opened = nullptr;
    LSTATUS status = ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = ::RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(opened);
    return status;
}

// Stops at the first failure and returns its status; what was written before it stays. The class
// key itself comes first, so a user without rights to the hive is turned away before anything is
// written.
LSTATUS WriteClass(HKEY root, const std::wstring& key, const std::wstring& executable, const std::wstring& description,
                   const std::wstring& library)
{
    LSTATUS status = SetText(root, key, nullptr, description);
    // Quoted: the path may hold spaces ("C:\Program Files\...").
    if (status == ERROR_SUCCESS) status = SetText(root, key + L"\\LocalServer32", nullptr, L"\"" + executable + L"\"");
    if (status == ERROR_SUCCESS) status = SetText(root, key + L"\\TypeLib", nullptr, library);
    if (status == ERROR_SUCCESS) status = SetText(root, key + L"\\Version", nullptr, L"1.0");
    return status;
}

}  // namespace

// The library is loaded before the registry is touched, so an executable without a readable one
// fails with nothing written. REGKIND_NONE loads without registering, as the hive is only known
// after WriteClass. Both where and error must be valid pointers.
bool RegisterLocalServer(const ClassId& clsid, const std::u16string& executable, const std::string& description,
                         std::string* where, std::string* error)
{
    const std::wstring path(executable.begin(), executable.end());
    ITypeLib* library = nullptr;
    HRESULT hr = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(hr)) {
        *error = "the type library in " + std::string(executable.begin(), executable.end()) + " cannot be read: " + ErrorText(hr);
        return false;
    }
    TLIBATTR* attributes = nullptr;
    wchar_t libraryId[64] = {};
    if (SUCCEEDED(library->GetLibAttr(&attributes))) {
        ::StringFromGUID2(attributes->guid, libraryId, 64);
        library->ReleaseTLibAttr(attributes);
    }

    const std::wstring key = ClassKey(clsid);
    const std::wstring text(description.begin(), description.end());
    // For every user when this one may write the machine's classes; for this user otherwise.
    LSTATUS status = WriteClass(HKEY_LOCAL_MACHINE, key, path, text, libraryId);
    // Only ERROR_ACCESS_DENIED from the class key leads to the user's hive. A failing
    // RegisterTypeLib does not: it is reported below, with the class key already in place.
    if (status == ERROR_SUCCESS) {
        hr = ::RegisterTypeLib(library, const_cast<wchar_t*>(path.c_str()), nullptr);
        *where = "HKEY_LOCAL_MACHINE";
    } else if (status == ERROR_ACCESS_DENIED) {
        status = WriteClass(HKEY_CURRENT_USER, key, path, text, libraryId);
        if (status == ERROR_SUCCESS) hr = ::RegisterTypeLibForUser(library, const_cast<wchar_t*>(path.c_str()), nullptr);
        *where = "HKEY_CURRENT_USER";
    }
    library->Release();
    // Checked before hr, which still holds the successful load when the class key could not be
    // written.
    if (status != ERROR_SUCCESS) {
        *error = "cannot write the class key " + std::string(key.begin(), key.end()) + ": " + ErrorText(status);
        return false;
    }
    if (FAILED(hr)) {
        *error = "cannot register the type library: " + ErrorText(hr);
        return false;
    }
    return true;
}

// The library's id, version, locale and system kind are read from the executable, so it must still
// be on disk for the library to be unregistered; if it cannot be loaded, only the class keys are
// removed.
bool UnregisterLocalServer(const ClassId& clsid, const std::u16string& executable, std::string* error)
{
    const std::wstring path(executable.begin(), executable.end());
    bool ok = true;
    ITypeLib* library = nullptr;
    if (SUCCEEDED(::LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library))) {
        TLIBATTR* attributes = nullptr;
        if (SUCCEEDED(library->GetLibAttr(&attributes))) {
            // Whichever of the two registrations exists; a library registered nowhere is no error.
            const HRESULT machine = ::UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum,
                                                        attributes->wMinorVerNum, attributes->lcid, attributes->syskind);
            const HRESULT user = ::UnRegisterTypeLibForUser(attributes->guid, attributes->wMajorVerNum,
                                                            attributes->wMinorVerNum, attributes->lcid,
                                                            attributes->syskind);
            (void)machine;
            (void)user;
            library->ReleaseTLibAttr(attributes);
        }
        library->Release();
    }
    const std::wstring key = ClassKey(clsid);
    // Both hives are tried even when the first fails, and error keeps the last failure. With the
    // key in neither hive, both calls give ERROR_FILE_NOT_FOUND and the result is true.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const LSTATUS status = ::RegDeleteTreeW(root, key.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            *error = "cannot remove " + std::string(root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") +
                     std::string(key.begin(), key.end()) + ": " + ErrorText(status);
            ok = false;
        }
    }
    return ok;
}

}  // namespace platform::realcom
