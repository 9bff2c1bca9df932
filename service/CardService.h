// SPDX-License-Identifier: GPL-3.0-or-later
// CCardService: the client of the card-reader service (connection, card table, device paths).
#pragma once

#include <atomic>

#include "platform/CString.h"
#include "platform/WinTypes.h"
#include "service/CardRecord.h"
#include "service/ICardService.h"

class CCardService {
public:
    CCardService();
    virtual ~CCardService();
    CCardService(const CCardService&) = delete;
    CCardService& operator=(const CCardService&) = delete;

    void Init();
    void Free();
    void Connect();
    void Disconnect();
    static void ShowError(LPCWSTR text);
    void WaitReady();
    void RefreshCardTable();
    CString QueryDevicePath(DWORD index);
    // Asks the service to hold the card whose path was asked for last; the answer stays in
    // m_bCardAccessRefused until EndCardAccess, for the job to read before its first write.
    void BeginCardAccess();
    void EndCardAccess();
    // True when the service refused the last BeginCardAccess because another client holds the card.
    bool CardAccessRefused() const { return m_bCardAccessRefused.load(); }
    static void RegisterServer();

    BYTE* m_pCardTable;                          // 26 CardRecords (312 bytes), or null
    BYTE* m_pPathBuffer;                         // 512 bytes for GetDevicePath, or null
    CardRecord* m_pRecords[CARD_TABLE_RECORDS];  // record i while drive 'A' + i is listed, else null
    DWORD m_dwProcessId;
    ICardService* m_pService;                    // held while connected
    std::atomic<bool> m_bCardAccessRefused{false};  // set on the window's thread, read by the job
    // What the service answered to the last RefreshCardTable: E_ACCESSDENIED when it refuses this
    // user, which an empty table must not be mistaken for.
    HRESULT m_hrCardTable = S_OK;
};

// The folder of the running program's file, with its trailing backslash.
void ModuleDirectory(CString& out);
// Turns '/' into '\' in path, then looks for a file (not a folder) matching it, wildcards allowed;
// on success path becomes that file's full path and the result is 1, else 0.
int FindFile(CString& path);

// How long Connect waits for the service to report ready, and for a registration run to end.
constexpr DWORD CARD_SERVICE_READY_TIMEOUT_MS = 5000;
constexpr DWORD CARD_SERVICE_REGISTER_TIMEOUT_MS = 5000;
// The service's executable beside the program (no extension on Linux).
inline constexpr const WCHAR* CARD_SERVICE_EXECUTABLE = u"PellorServer";
