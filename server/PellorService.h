// SPDX-License-Identifier: GPL-3.0-or-later
// CPellorService: what the card service does for its clients, apart from the bus that carries it.
//
// Clients are told apart by their bus connection; the process id they send comes along with it.
// StartPolling(pid, period): the client will ask for the table about every `period` milliseconds
// (the client sends 1024). A client watches the list once it asks for the table a second time (the
// window refreshes it; the command line reads it once and formats). While at least one client
// watches, the service checks the slots at a quarter of the shortest period, but at most every
// 250 ms, so that a card that comes or goes shows in the next table within half a second, and looks
// at once when the kernel announces a change. Otherwise it looks only when a client starts polling,
// or asks for a table or a path after the kernel announced a change or a card access ended.
// BeginCardAccess: the card whose path the client asked for last (GetDevicePath) is being formatted;
// the service leaves that slot alone (no probing, no new letter, no new path index) until
// EndCardAccess or until the client leaves the bus; EndCardAccess only marks the slots for a new look,
// which the caller does after answering. When the client asked for no path, every slot
// is left alone. A card another client holds is refused (the sharing-violation HRESULT): one format
// per card at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "server/CardTableModel.h"
#include "server/DriveLetterPublisher.h"
#include "server/CardSlotScanner.h"

namespace pellor {

class CPellorService {
public:
    // scanner may be null (no card readers, virtual cards only); publisher may be null (tests).
    CPellorService(CCardSlotScanner* scanner, CCardTableModel* model, CDriveLetterPublisher* publisher);

    HRESULT StartPolling(const std::string& client, std::uint32_t pid, std::uint32_t period);
    HRESULT EndPolling(const std::string& client, std::uint32_t pid);
    HRESULT QueryReady(const std::string& client, std::uint32_t pid, std::uint8_t* status);
    // table holds what the client sent; it becomes the current table (312 bytes).
    HRESULT GetCardTable(const std::string& client, std::uint32_t pid, std::vector<std::uint8_t>* table);
    // path holds what the client sent; it becomes the path as UTF-16 with a zero unit, the rest zero.
    HRESULT GetDevicePath(const std::string& client, std::uint32_t pid, std::uint32_t index,
                          std::vector<std::uint8_t>* path);
    HRESULT BeginCardAccess(const std::string& client, std::uint32_t pid);
    HRESULT EndCardAccess(const std::string& client, std::uint32_t pid);
    void ClientGone(const std::string& client);

    // The control command's operations; answers are sentences. ok tells success.
    std::string InsertCard(const std::string& letter, const std::string& type, const std::string& path, bool* ok);
    std::string RemoveCard(const std::string& letter, bool* ok);
    std::string ListCards();

    // Checks the slots and publishes the letters.
    void Rescan();
    // The slots may have changed (a device event, a card access ended): the next RescanIfStale, table
    // or path looks at them again.
    void MarkStale() { m_bStale = true; }
    void RescanIfStale();
    // How often Rescan should run now; zero while no client watches the list.
    std::chrono::milliseconds RescanPeriod() const;
    // The last problem with publishing the letters (empty when none).
    const std::string& PublishError() const { return m_strPublishError; }

private:
    struct Client {
        std::uint32_t pid = 0;
        bool polling = false;
        std::uint32_t period = 0;
        unsigned tables = 0;  // tables asked for since StartPolling
        std::uint32_t lastPathIndex = 0;
        std::vector<std::string> frozenKeys;
    };
    Client& ClientOf(const std::string& client, std::uint32_t pid);
    void ThawAll(Client& client);

    CCardSlotScanner* m_pScanner;
    CCardTableModel* m_pModel;
    CDriveLetterPublisher* m_pPublisher;
    std::map<std::string, Client> m_clients;
    bool m_bScanned = false;
    bool m_bStale = false;
    std::string m_strPublishError;
};

}  // namespace pellor
