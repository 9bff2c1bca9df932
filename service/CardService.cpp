// SPDX-License-Identifier: GPL-3.0-or-later
// The card-reader service client: connecting (with registration runs), polling and the exchanges.
#include "service/CardService.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "engine/LittleEndian.h"
#include "platform/CWnd.h"
#include "platform/FileFind.h"
#include "platform/Handles.h"
#include "platform/Process.h"
#include "service/MainDialog.h"

namespace {

// Creation is retried because the first attempts may come before the registration run has finished.
constexpr int kCreateAttempts = 11;
// QueryReady asks are spaced so that waiting costs no processor time worth measuring.
constexpr auto kReadyPollInterval = std::chrono::milliseconds(10);

// Sends a byte buffer to the service in a SAFEARRAY and copies back whatever the array holds after
// the call, whatever its HRESULT, as the service contract says.
template <class Call>
void ExchangeThroughArray(BYTE* buffer, ULONG size, Call call)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, size);
    if (!array) return;
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
        std::memcpy(data, buffer, size);
        SafeArrayUnaccessData(array);
    }
    call(&array);
    // A proxy never swaps the array, but a replacement of another size must not be read past its end.
    if (array && array->rgsabound[0].cElements >= size && SUCCEEDED(SafeArrayAccessData(array, &data))) {
        std::memcpy(buffer, data, size);
        SafeArrayUnaccessData(array);
    }
    SafeArrayDestroy(array);
}

}  // namespace

CCardService::CCardService() : m_pCardTable(nullptr), m_pPathBuffer(nullptr), m_pRecords{}, m_dwProcessId(0), m_pService(nullptr) {}

CCardService::~CCardService() { Free(); }

void CCardService::Init()
{
    m_dwProcessId = GetCurrentProcessId();

    // Allocated as records so that m_pRecords may point into it; exchanged as its 312 bytes.
    delete[] reinterpret_cast<CardRecord*>(m_pCardTable);
    m_pCardTable = reinterpret_cast<BYTE*>(new (std::nothrow) CardRecord[CARD_TABLE_RECORDS]);
    if (!m_pCardTable) return;
    std::memset(m_pCardTable, 0xFF, CARD_TABLE_BYTES);  // no drive present until the service has answered

    delete[] m_pPathBuffer;
    m_pPathBuffer = new (std::nothrow) BYTE[DEVICE_PATH_BYTES];
    if (!m_pPathBuffer) return;
    std::memset(m_pPathBuffer, 0xFF, DEVICE_PATH_BYTES);

    for (auto& record : m_pRecords) record = nullptr;
}

void CCardService::Free()
{
    m_dwProcessId = 0;
    delete[] reinterpret_cast<CardRecord*>(m_pCardTable);
    m_pCardTable = nullptr;
    delete[] m_pPathBuffer;
    m_pPathBuffer = nullptr;
    for (auto& record : m_pRecords) record = nullptr;
}

void CCardService::Connect()
{
    if (FAILED(CoInitialize(nullptr))) {
        ShowError(u"CoinitializeEx failed!\n");
        return;
    }
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        HRESULT hr = CoCreateInstance(CLSID_PellorServer, nullptr, CLSCTX_LOCAL_SERVER, IID_ICardService,
                                      reinterpret_cast<LPVOID*>(&m_pService));
        if (SUCCEEDED(hr) && m_pService) break;
        m_pService = nullptr;
        RegisterServer();
    }
    if (!m_pService) {
        ShowError(u"CoCreateInstance failed!\n");
        return;
    }
    if (FAILED(m_pService->StartPolling(m_dwProcessId, 1024))) ShowError(u"Start Polling failed!\n");
    WaitReady();
}

void CCardService::Disconnect()
{
    if (m_pService) {
        if (FAILED(m_pService->EndPolling(m_dwProcessId))) ShowError(u"End Polling failed!\n");
        m_pService->Release();
        m_pService = nullptr;
    }
    CoUninitialize();
}

void CCardService::ShowError(LPCWSTR text)
{
    if (!g_pMainDlg) return;
    if (CWnd* window = MainDialogWindow(g_pMainDlg)) window->MessageBox(text, nullptr, MB_OK);
}

void CCardService::WaitReady()
{
    if (!m_pService) return;
    // A service that never answers ready would otherwise keep the dialog from ever opening. The
    // connection stays: once the service catches up, the refreshes fill the device list.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CARD_SERVICE_READY_TIMEOUT_MS);
    for (;;) {
        BYTE status = 0xFF;
        m_pService->QueryReady(m_dwProcessId, &status);
        if (status != 0xFF) return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kReadyPollInterval);
    }
    ShowError(u"Card service not ready!\n");
}

void CCardService::RefreshCardTable()
{
    if (!m_pService || !m_pCardTable) return;
    ExchangeThroughArray(m_pCardTable, CARD_TABLE_BYTES,
                         [&](SAFEARRAY** array) { m_hrCardTable = m_pService->GetCardTable(m_dwProcessId, array); });
}

CString CCardService::QueryDevicePath(DWORD index)
{
    if (!m_pService || !m_pPathBuffer) return CString();
    // The buffer travels to the service and back: left as it was, a call that fails without touching
    // the array (the service has died, the bus refused) would hand back the previous card's path, and
    // the job would write to that card. An emptied buffer and a failed call both give no path.
    std::memset(m_pPathBuffer, 0, DEVICE_PATH_BYTES);
    HRESULT hr = E_FAIL;
    ExchangeThroughArray(m_pPathBuffer, DEVICE_PATH_BYTES,
                         [&](SAFEARRAY** array) { hr = m_pService->GetDevicePath(m_dwProcessId, index, array); });
    if (FAILED(hr)) {
        std::memset(m_pPathBuffer, 0, DEVICE_PATH_BYTES);
        return CString();
    }
    // A buffer without a zero unit holds no complete path; a cut one could name another device.
    std::u16string path;
    for (int unit = 0; unit < DEVICE_PATH_BYTES / 2; ++unit) {
        const WCHAR ch = LoadLe16(m_pPathBuffer, 2 * unit);
        if (ch == 0) return CString(path);
        path += ch;
    }
    return CString();
}

void CCardService::BeginCardAccess()
{
    // Only the service's word that another job holds the card stops the job; a service that cannot
    // be reached shows up as a card path the job does not have.
    const HRESULT hr = m_pService ? m_pService->BeginCardAccess(m_dwProcessId) : S_OK;
    m_bCardAccessRefused = hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
}

void CCardService::EndCardAccess()
{
    m_bCardAccessRefused = false;
    if (m_pService) m_pService->EndCardAccess(m_dwProcessId);
}

void CCardService::RegisterServer()
{
    CString path;
    ModuleDirectory(path);
    path += CARD_SERVICE_EXECUTABLE;
    if (FindFile(path) != 1) return;

    WCHAR commandLine[] = u"/regserver";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return;
    // The next creation attempt follows at once; it can only succeed once the registration is done.
    WaitForSingleObject(process.hProcess, CARD_SERVICE_REGISTER_TIMEOUT_MS);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

void ModuleDirectory(CString& out)
{
    out.Empty();
    WCHAR buffer[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    out = buffer;
    int slash = out.ReverseFind(u'\\');
    if (slash >= 0) out = out.Left(slash + 1);
}

int FindFile(CString& path)
{
    path.Replace(u'/', u'\\');
    CFileFind finder;
    if (!finder.FindFile(path)) return 0;
    BOOL more = TRUE;
    while (more) {
        more = finder.FindNextFile();
        if (finder.IsDots() || finder.IsDirectory()) continue;
        path = finder.GetFilePath();
        return 1;
    }
    return 0;
}
