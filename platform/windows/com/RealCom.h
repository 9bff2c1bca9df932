// SPDX-License-Identifier: GPL-3.0-or-later
// The system's own COM, for the Windows half's transport and server host: the card service's object
// created out of process and called, the serving side of its local server, and its registration.
//
// Only RealCom*.cpp include <windows.h>; this header speaks standard types, so that the files that
// see Miravel's own COM names (WinTypes.h, Com.h) can use it.
//
// The card service's interfaces are real COM interfaces here (CardServiceInterfaces.h), marshalled
// by the system from the type library PellorServer.exe registers: the client's object calls their
// methods, and the server's object answers them, by the method names the shared proxies and the
// server host use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform::realcom {

// The same type as platform::BusValue.
using Value = std::variant<std::uint32_t, std::int32_t, std::uint8_t, std::vector<std::uint8_t>, std::string>;

struct ClassId {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
};

// HRESULTs this side reports itself.
inline constexpr std::int32_t kDisconnected = static_cast<std::int32_t>(0x80010108u);  // RPC_E_DISCONNECTED
inline constexpr std::int32_t kServerFault = static_cast<std::int32_t>(0x80010105u);   // RPC_E_SERVERFAULT

// The card service's object in its server, reached through the system's marshalling.
class RemoteObject {
public:
    virtual ~RemoteObject() = default;
    // The method's HRESULT and its values out (matching outSignature); when the call does not arrive,
    // the system's error (kDisconnected once the server has gone) and no values; kServerFault and
    // no values for a method or values the interfaces do not have.
    virtual std::int32_t Call(const std::string& method, const std::vector<Value>& in, const std::string& outSignature,
                              std::vector<Value>* out) = 0;
};

// CoCreateInstance(CLSCTX_LOCAL_SERVER) on a multithreaded apartment of the calling thread.
std::int32_t CreateLocalObject(const ClassId& clsid, std::shared_ptr<RemoteObject>* object);
// The calling thread is done with COM (its CoUninitialize, once per successful creation on it).
void ReleaseThread();

// The serving side: one class, whose objects (one per client) answer methods by name.
class LocalServer {
public:
    using Method = std::function<std::int32_t(const std::string& client, const std::vector<Value>& in,
                                              std::vector<Value>* out)>;
    LocalServer();
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Methods are found by name; the server's object calls them from its interfaces' methods.
    void AddMethod(const std::string& name, const std::string& inSignature, const std::string& outSignature, Method fn);
    // A client's object was released (the client ended, or COM found it gone).
    void SetClientGoneHandler(std::function<void(const std::string& client)> fn);
    // Once per burst of settle from its first event: device tells whether a disk or volume came or
    // went (WM_DEVICECHANGE) in it, or only SettleDeviceEvents opened it.
    void SetDeviceEventHandler(std::chrono::milliseconds settle, std::function<void(bool device)> fn);
    void SettleDeviceEvents();
    void SetTicker(std::chrono::milliseconds period, std::function<void()> fn);
    // Called once this process is the session's server of the class, before the class is registered.
    void SetStartHandler(std::function<void()> fn);

    // Registers the class object (REGCLS_MULTIPLEUSE) and serves until Quit or the console closes.
    // 0 after a normal end; a negative errno otherwise (-EEXIST: another process serves the class
    // in this session), with a sentence in errorText.
    int Run(const ClassId& clsid, const std::string& instanceName, std::string* errorText);
    void Quit();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// /regserver and /unregserver: the class under Software\Classes\CLSID with its LocalServer32 (the
// quoted executable path), and the type library embedded in the executable with its interfaces.
// Per machine (HKLM) when the user may write there, for this user (HKCU) otherwise. False with a
// sentence in error; where tells which hive was written.
bool RegisterLocalServer(const ClassId& clsid, const std::u16string& executable, const std::string& description,
                         std::string* where, std::string* error);
// Removes what RegisterLocalServer wrote, from both hives; false with a sentence in error when an
// entry that exists could not be removed.
bool UnregisterLocalServer(const ClassId& clsid, const std::u16string& executable, std::string* error);

}  // namespace platform::realcom
