// SPDX-License-Identifier: GPL-3.0-or-later
// The serving side of a COM local server: the class object, one object per client answering
// IDispatch calls by method name, a message-only window for timers and device changes, and the
// message loop that COM delivers the calls through (a single-threaded apartment: every call, timer
// and device change runs on the thread of Run, one at a time).
#include "CardServiceInterfaces.h"

#include <dbt.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <vector>

#include "RealCom.h"

namespace platform::realcom {
namespace {

// Both timers belong to the one window, and WindowProc tells them apart by this id in wParam, so
// the two must differ.
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT_PTR kSettleTimer = 2;
constexpr wchar_t kWindowClass[] = L"MiravelLocalServerWindow";

// GUID_DEVINTERFACE_DISK and GUID_DEVINTERFACE_VOLUME: disks and volumes coming and going.
constexpr GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID kVolumeInterface = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

}  // namespace

// The state shared by the window procedure, the class object and the clients' objects, which hold
// plain pointers to it; it must outlive them. The handlers and burst flags have no lock and rely
// on being used on the thread of Run. The quit flag is atomic because the console handler sets it
// from another thread.
struct LocalServer::Impl {
    struct Entry {
        std::string inSignature;
        std::string outSignature;
        Method fn;
    };
    std::map<std::string, Entry> methods;
    std::function<void(const std::string&)> clientGone;
    std::function<void(bool)> deviceEvent;
    std::chrono::milliseconds settle{60};
    bool settling = false;
    bool burstHadDevice = false;
    std::function<void()> tick;
    std::function<void()> started;
    std::chrono::milliseconds tickPeriod{0};
    // Null until Run has created the window and again once Run ends; ArmTicker and JoinBurst test
    // it, so the setters can be called before Run.
    HWND window = nullptr;
    DWORD thread = 0;
    std::atomic<bool> quit{false};
    std::atomic<long> objects{0};
    unsigned nextClient = 0;

    // A period of zero or less stops the ticker. Setting a timer whose id is already running
    // replaces it, so a new period needs no KillTimer first.
    void ArmTicker()
    {
        if (!window) return;
        if (tickPeriod.count() <= 0) ::KillTimer(window, kTickTimer);
        else ::SetTimer(window, kTickTimer, static_cast<UINT>(tickPeriod.count()), nullptr);
    }

    // The first event opens a burst and starts the timer; later ones only add to burstHadDevice
    // and do not restart it, so a steady stream of events cannot put off the report. With settle
    // at 60 ms, events at 0, 20 and 50 ms give one report at about 60 ms, and one at 80 ms opens a
    // new burst. Without a window or a timer the burst is reported at once.
    void JoinBurst(bool device)
    {
        burstHadDevice = burstHadDevice || device;
        if (settling) return;
        if (!window || !::SetTimer(window, kSettleTimer, static_cast<UINT>(settle.count()), nullptr)) {
            EndBurst();
            return;
        }
        settling = true;
    }

    // The flag is taken and cleared before the handler runs, so an event that the handler itself
    // causes counts for the next burst rather than being wiped afterwards.
    void EndBurst()
    {
        const bool device = burstHadDevice;
        burstHadDevice = false;
        if (deviceEvent) deviceEvent(device);
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // Null for the messages that arrive while CreateWindowExW is still running, before Run has
        // stored the pointer; those go to DefWindowProcW.
        auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_TIMER) {
            if (wParam == kTickTimer && self->tick) self->tick();
            // Window timers repeat until killed, so the settle timer is stopped here to fire once
            // per burst. Settling is cleared before EndBurst, so that a handler calling
            // SettleDeviceEvents opens a new burst instead of joining the one that is ending.
            if (wParam == kSettleTimer) {
                ::KillTimer(window, kSettleTimer);
                self->settling = false;
                self->EndBurst();
            }
            return 0;
        }
        if (self && message == WM_DEVICECHANGE) {
            // Arrivals and removals of disks and volumes, and the system's word that its devices
            // changed; a medium changed in a reader arrives as its volume's arrival or removal.
            if (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE || wParam == DBT_DEVNODES_CHANGED)
                self->JoinBurst(true);
            return TRUE;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    // One method by its name: kServerFault for a method this server lacks or values other than
    // its signatures say (both sides are built from the same lists, so that is a fault of ours).
    HRESULT CallMethod(const std::string& client, const char* name, const std::vector<Value>& in,
                       std::vector<Value>* out)
    {
        out->clear();
        auto it = methods.find(name);
        if (it == methods.end() || SignatureOf(in) != it->second.inSignature) return kServerFault;
        const HRESULT hr = it->second.fn(client, in, out);
        // The check applies to failed calls too: a method registered with "y" that returns an
        // error without adding its byte is answered with kServerFault, and its own error is lost.
        // Each method must therefore fill its values out whatever its result. In return, callers
        // may rely on out being either empty or exactly as registered.
        if (SignatureOf(*out) != it->second.outSignature) {
            out->clear();
            return kServerFault;
        }
        return hr;
    }

    // The codes stand in the order of Value's alternatives, since index() picks them; a change to
    // the variant must be made here as well. A process id followed by a byte array gives "u" +
    // "ay" = "uay".
    static std::string SignatureOf(const std::vector<Value>& values)
    {
        static constexpr const char* kCodes[] = {"u", "i", "y", "ay", "s"};
        std::string signature;
        for (const auto& value : values) signature += kCodes[value.index()];
        return signature;
    }
};

namespace {

// One client's object, answering the service's interfaces. Its name tells the service's clients
// apart, as a bus connection does.
class ServerObject final : public ICardServiceCom, public IPellorControlCom {
public:
    // The count starts at 1, a reference held by the creator, which must release it.
    ServerObject(LocalServer::Impl* server, std::string client) : m_server(server), m_client(std::move(client))
    {
        ++m_server->objects;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // Both bases derive from IDispatch, so the cast has to name one. IUnknown is answered
        // through the same base each time because COM compares that pointer to tell whether two
        // interfaces belong to one object.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, kIidCardService))
            *object = static_cast<ICardServiceCom*>(this);
        else if (IsEqualIID(riid, kIidPellorControl))
            *object = static_cast<IPellorControlCom*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long left = --m_refs;
        // The last reference has gone, which is how the server learns that a client has ended. The
        // handler runs before the delete because it is given m_client, a member of this object.
        if (left == 0) {
            --m_server->objects;
            if (m_server->clientGone) m_server->clientGone(m_client);
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // Late binding is not offered: clients call the interfaces directly, as the type library
    // describes them.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE StartPolling(DWORD dwProcessId, DWORD dwValue) override
    {
        // DWORD is unsigned long, a different type from std::uint32_t, so each value is converted
        // to the alternative with code "u". CallMethod then sees "uu", which is what the method
        // must be registered with.
        return Call("StartPolling", {std::uint32_t{dwProcessId}, std::uint32_t{dwValue}});
    }
    HRESULT STDMETHODCALLTYPE EndPolling(DWORD dwProcessId) override { return Call("EndPolling", {std::uint32_t{dwProcessId}}); }
    HRESULT STDMETHODCALLTYPE QueryReady(DWORD dwProcessId, BYTE* pbStatus) override
    {
        if (!pbStatus) return E_POINTER;
        // Out stays empty when CallMethod answers kServerFault, and the status is then 0xFF. The
        // method has to be registered with "y" as its values out, as std::get throws on any other
        // type.
        std::vector<Value> out;
        const HRESULT hr = Call("QueryReady", {std::uint32_t{dwProcessId}}, &out);
        *pbStatus = out.size() == 1 ? std::get<std::uint8_t>(out[0]) : 0xFF;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Reserved10(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCardTable(DWORD dwProcessId, SAFEARRAY** ppTable) override
    {
        return ArrayCall("GetCardTable", {std::uint32_t{dwProcessId}}, ppTable);
    }
    HRESULT STDMETHODCALLTYPE GetDevicePath(DWORD dwProcessId, DWORD dwPathIndex, SAFEARRAY** ppPath) override
    {
        return ArrayCall("GetDevicePath", {std::uint32_t{dwProcessId}, std::uint32_t{dwPathIndex}}, ppPath);
    }
    HRESULT STDMETHODCALLTYPE BeginCardAccess(DWORD dwProcessId) override
    {
        return Call("BeginCardAccess", {std::uint32_t{dwProcessId}});
    }
    HRESULT STDMETHODCALLTYPE EndCardAccess(DWORD dwProcessId) override
    {
        return Call("EndCardAccess", {std::uint32_t{dwProcessId}});
    }

    HRESULT STDMETHODCALLTYPE InsertCard(BSTR bstrLetter, BSTR bstrType, BSTR bstrImage, BSTR* pbstrAnswer) override
    {
        return TextCall("InsertCard", {TextOf(bstrLetter), TextOf(bstrType), TextOf(bstrImage)}, pbstrAnswer);
    }
    HRESULT STDMETHODCALLTYPE RemoveCard(BSTR bstrLetter, BSTR* pbstrAnswer) override
    {
        return TextCall("RemoveCard", {TextOf(bstrLetter)}, pbstrAnswer);
    }
    HRESULT STDMETHODCALLTYPE ListCards(BSTR* pbstrAnswer) override { return TextCall("ListCards", {}, pbstrAnswer); }

private:
    ~ServerObject() = default;

    HRESULT Call(const char* name, std::vector<Value> in, std::vector<Value>* out = nullptr)
    {
        std::vector<Value> ignored;
        return m_server->CallMethod(m_client, name, in, out ? out : &ignored);
    }

    // An [in, out] array keeps its size: the answer fills its front, cut to it.
    HRESULT ArrayCall(const char* name, std::vector<Value> in, SAFEARRAY** ppArray)
    {
        // The client must bring the array, since it is filled in place and none is allocated here.
        // Anything but a one-dimensional byte array is refused before the method runs.
        if (!ppArray || !*ppArray) return E_POINTER;
        std::vector<std::uint8_t> bytes;
        if (!BytesOf(*ppArray, &bytes)) return E_INVALIDARG;
        // The array's contents go last among the values in: GetCardTable is looked up with "uay"
        // and GetDevicePath with "uuay".
        in.emplace_back(std::move(bytes));
        std::vector<Value> out;
        const HRESULT hr = Call(name, std::move(in), &out);
        if (out.size() == 1) FillArray(*ppArray, std::get<std::vector<std::uint8_t>>(out[0]));
        return hr;
    }

    // On return the answer is set even when the call failed, to the empty text if no value came
    // back. The string then belongs to the caller, who frees it.
    HRESULT TextCall(const char* name, std::vector<Value> in, BSTR* answer)
    {
        if (!answer) return E_POINTER;
        std::vector<Value> out;
        const HRESULT hr = Call(name, std::move(in), &out);
        *answer = NewBstr(out.size() == 1 ? std::get<std::string>(out[0]) : std::string());
        return hr;
    }

    LocalServer::Impl* m_server;
    std::string m_client;
    std::atomic<long> m_refs{1};
};

// Makes one ServerObject per activation, so that each client has a name and a release of its own.
// The constant reference counts mean that nothing deletes it; Run revokes it before it leaves the
// stack.
class ClassObject final : public IClassFactory {
public:
    explicit ClassObject(LocalServer::Impl* server) : m_server(server) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The class object lives as long as the server runs (it is on Run's stack).
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // Names count up from "com:1", so a new client is not taken for one that has gone. The
        // object starts with one reference, QueryInterface makes it two, and the Release below
        // leaves the caller's. If the interface is unknown, that Release drops the count to zero,
        // which deletes the object and calls clientGone for its name.
        auto* created = new ServerObject(m_server, "com:" + std::to_string(++m_server->nextClient));
        const HRESULT hr = created->QueryInterface(riid, object);
        created->Release();
        return hr;
    }
    // Locks have no effect because the server's life does not depend on its clients: it runs until
    // Quit or a console event.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    LocalServer::Impl* m_server;
};

// A console handler gets no context argument, so the running server is found through this pointer;
// it allows for one server per process.
std::atomic<LocalServer::Impl*> g_running{nullptr};

// The system calls this on a thread of its own, so it only sets the flag and posts a message to
// Run's thread. TRUE keeps Ctrl+C from the default handler, which would end the process at once.
BOOL WINAPI OnConsoleEvent(DWORD)
{
    // Ctrl+C, the console closed, the session ending: the loop ends and the server cleans up.
    if (LocalServer::Impl* running = g_running.load()) {
        running->quit = true;
        ::PostThreadMessageW(running->thread, WM_QUIT, 0, 0);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

LocalServer::LocalServer() : m_impl(std::make_unique<Impl>()) {}
LocalServer::~LocalServer() = default;

// A second method of the same name replaces the first.
void LocalServer::AddMethod(const std::string& name, const std::string& inSignature, const std::string& outSignature,
                            Method fn)
{
    m_impl->methods[name] = Impl::Entry{inSignature, outSignature, std::move(fn)};
}

void LocalServer::SetClientGoneHandler(std::function<void(const std::string&)> fn) { m_impl->clientGone = std::move(fn); }

void LocalServer::SetDeviceEventHandler(std::chrono::milliseconds settle, std::function<void(bool)> fn)
{
    m_impl->settle = settle;
    m_impl->deviceEvent = std::move(fn);
}

void LocalServer::SettleDeviceEvents() { m_impl->JoinBurst(false); }

void LocalServer::SetTicker(std::chrono::milliseconds period, std::function<void()> fn)
{
    // The function is replaced even when the period is the same; the early return then leaves the
    // running timer alone, so repeated calls do not keep pushing the next tick back.
    m_impl->tick = std::move(fn);
    if (period == m_impl->tickPeriod) return;
    m_impl->tickPeriod = period;
    m_impl->ArmTicker();
}

void LocalServer::SetStartHandler(std::function<void()> fn) { m_impl->started = std::move(fn); }

int LocalServer::Run(const ClassId& clsid, const std::string& instanceName, std::string* errorText)
{
    Impl& impl = *m_impl;
    auto fail = [&](int r, const std::string& text, long error) {
        if (errorText) *errorText = error ? text + ": " + ErrorText(error) : text;
        return r;
    };

    // One server per session: a second one would register the class again and split the clients.
    const std::wstring mutexName = L"Local\\" + std::wstring(instanceName.begin(), instanceName.end());
    // The mutex is never waited on: its existence alone marks the session's server, and the Local
    // prefix limits it to the session. The handle stays open until Run returns.
    HANDLE instance = ::CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (!instance) return fail(-EIO, "cannot create the instance mutex", static_cast<long>(::GetLastError()));
    struct CloseOnExit {
        HANDLE handle;
        ~CloseOnExit() { ::CloseHandle(handle); }
    } closeInstance{instance};
    // CreateMutexW succeeds for an existing name too and tells so only through the last error,
    // which must be read before another system call changes it.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return fail(-EEXIST, "another instance serves the class", 0);
    if (impl.started) impl.started();

    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return fail(-EIO, "cannot enter a COM apartment", static_cast<long>(hr));
    // The guards in this function run in reverse order of declaration: notifications, window, COM,
    // then the mutex. The mutex goes last so that no other process takes over while this one is
    // still cleaning up.
    struct Uninitialize {
        ~Uninitialize() { ::CoUninitialize(); }
    } uninitialize;

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Impl::WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass);
    impl.window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
    if (!impl.window) return fail(-EIO, "cannot create the message window", static_cast<long>(::GetLastError()));
    ::SetWindowLongPtrW(impl.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&impl));
    struct DestroyWindow {
        Impl& impl;
        ~DestroyWindow()
        {
            ::DestroyWindow(impl.window);
            impl.window = nullptr;
        }
    } destroyWindow{impl};

    // A message-only window hears of devices only through a notification registered for it.
    std::vector<HDEVNOTIFY> notifications;
    for (const GUID& kind : {kDiskInterface, kVolumeInterface}) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kind;
        // A kind that cannot be registered is skipped: the server still runs, without that kind's
        // arrivals and removals.
        if (HDEVNOTIFY notification = ::RegisterDeviceNotificationW(impl.window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE))
            notifications.push_back(notification);
    }
    struct Unregister {
        std::vector<HDEVNOTIFY>& list;
        ~Unregister()
        {
            for (HDEVNOTIFY notification : list) ::UnregisterDeviceNotification(notification);
        }
    } unregister{notifications};

    impl.thread = ::GetCurrentThreadId();
    // A ticker set before Run had no window to carry its timer, so it is started here.
    impl.ArmTicker();

    GUID guid{};
    guid.Data1 = clsid.data1;
    guid.Data2 = clsid.data2;
    guid.Data3 = clsid.data3;
    for (int i = 0; i < 8; ++i) guid.Data4[i] = clsid.data4[i];
    ClassObject classObject(&impl);
    DWORD cookie = 0;
    // Done once the window, ticker and thread id are ready, since clients may activate the class
    // from here on. Their calls wait until the loop below takes messages. REGCLS_MULTIPLEUSE lets
    // this one process serve every activation.
    hr = ::CoRegisterClassObject(guid, &classObject, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) return fail(-EIO, "cannot register the class with COM", static_cast<long>(hr));

    // Set before the handler is installed and cleared after it is removed, so an event in between
    // finds the server.
    g_running = &impl;
    ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
    MSG message;
    // The flag catches a Quit made before the loop was reached, and the posted WM_QUIT wakes a
    // GetMessageW that is waiting. It returns 0 for WM_QUIT and -1 on error, and both end the
    // loop.
    while (!impl.quit && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    g_running = nullptr;
    ::CoRevokeClassObject(cookie);
    return 0;
}

// Before Run has stored its thread id there is nowhere to post to, and the flag alone ends the
// loop. The flag is not cleared again, so a later Run on this object returns without serving.
void LocalServer::Quit()
{
    m_impl->quit = true;
    if (m_impl->thread) ::PostThreadMessageW(m_impl->thread, WM_QUIT, 0, 0);
}

}  // namespace platform::realcom
