// SPDX-License-Identifier: GPL-3.0-or-later
// Clients, polling periods, card access and the exchanges of the card service.
#include "server/PellorService.h"

#include <algorithm>

#include "engine/LittleEndian.h"
#include "platform/CString.h"
#include "server/ServerConfig.h"

namespace pellor {

CPellorService::CPellorService(CCardSlotScanner* scanner, CCardTableModel* model, CDriveLetterPublisher* publisher)
    : m_pScanner(scanner), m_pModel(model), m_pPublisher(publisher)
{
}

CPellorService::Client& CPellorService::ClientOf(const std::string& client, std::uint32_t pid)
{
    Client& entry = m_clients[client];
    entry.pid = pid;
    return entry;
}

void CPellorService::Rescan()
{
    std::vector<CardSlot> slots;
    if (m_pScanner) slots = m_pScanner->Scan(m_pModel->FrozenDevices());
    m_pModel->Update(slots);
    m_bScanned = true;
    m_bStale = false;
    if (m_pPublisher) {
        std::string error;
        m_strPublishError = m_pPublisher->Publish(m_pModel->PresentCards(), &error) ? std::string() : error;
    }
}

void CPellorService::RescanIfStale()
{
    if (m_bStale || !m_bScanned) Rescan();
}

std::chrono::milliseconds CPellorService::RescanPeriod() const
{
    bool polling = false;
    std::uint32_t shortest = 0xFFFFFFFFu;
    for (const auto& [name, client] : m_clients) {
        // A client that has read the table once only (a format from the command line) has what it
        // needs; checking the slots for it would only compete with its format.
        if (!client.polling || client.tables < 2) continue;
        polling = true;
        shortest = std::min(shortest, client.period);
    }
    if (!polling) return std::chrono::milliseconds(0);
    // A change must reach the next table within 500 ms; 50 ms keeps a tiny period from spinning.
    return std::chrono::milliseconds(std::clamp<std::uint32_t>(shortest / 4, 50, 250));
}

HRESULT CPellorService::StartPolling(const std::string& client, std::uint32_t pid, std::uint32_t period)
{
    Client& entry = ClientOf(client, pid);
    entry.polling = true;
    entry.period = period;
    entry.tables = 0;
    Rescan();  // so that the first table is current and QueryReady answers ready at once
    return S_OK;
}

HRESULT CPellorService::EndPolling(const std::string& client, std::uint32_t)
{
    auto it = m_clients.find(client);
    if (it == m_clients.end() || !it->second.polling) return E_UNEXPECTED;  // never started
    ThawAll(it->second);
    m_clients.erase(it);
    return S_OK;
}

HRESULT CPellorService::QueryReady(const std::string&, std::uint32_t, std::uint8_t* status)
{
    // Ready once the slots have been looked at; 0xFF means not yet.
    *status = m_bScanned ? 1 : 0xFF;
    return S_OK;
}

HRESULT CPellorService::GetCardTable(const std::string& client, std::uint32_t, std::vector<std::uint8_t>* table)
{
    if (table->size() != static_cast<std::size_t>(CARD_TABLE_BYTES)) return E_INVALIDARG;  // answered unchanged
    if (auto it = m_clients.find(client); it != m_clients.end() && it->second.polling) ++it->second.tables;
    RescanIfStale();
    CardTable current = m_pModel->Table();
    std::copy(current.begin(), current.end(), table->begin());
    return S_OK;
}

HRESULT CPellorService::GetDevicePath(const std::string& client, std::uint32_t pid, std::uint32_t index,
                                      std::vector<std::uint8_t>* path)
{
    if (path->size() != static_cast<std::size_t>(DEVICE_PATH_BYTES)) return E_INVALIDARG;
    ClientOf(client, pid).lastPathIndex = index;
    RescanIfStale();
    std::u16string text = platform::Utf8ToUtf16(m_pModel->DevicePath(index));
    // An unknown index answers an empty path: the client's buffer must not keep an earlier card's.
    std::fill(path->begin(), path->end(), 0);
    if (text.size() > static_cast<std::size_t>(DEVICE_PATH_BYTES / 2 - 1)) return E_FAIL;
    for (std::size_t unit = 0; unit < text.size(); ++unit)
        StoreLe16(path->data(), 2 * unit, static_cast<std::uint16_t>(text[unit]));
    return text.empty() ? E_INVALIDARG : S_OK;
}

HRESULT CPellorService::BeginCardAccess(const std::string& client, std::uint32_t pid)
{
    Client& entry = ClientOf(client, pid);
    ThawAll(entry);
    std::string key = m_pModel->KeyOfPathIndex(entry.lastPathIndex);
    // Two jobs writing one card at once leave its FATs corrupt: a card another client holds is
    // refused, and this client holds nothing.
    if (!key.empty() && m_pModel->IsFrozen(key)) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    entry.frozenKeys = key.empty() ? m_pModel->Keys() : std::vector<std::string>{key};
    for (const auto& frozen : entry.frozenKeys) m_pModel->Freeze(frozen);
    return S_OK;
}

HRESULT CPellorService::EndCardAccess(const std::string& client, std::uint32_t pid)
{
    Client& entry = ClientOf(client, pid);
    if (entry.frozenKeys.empty()) return S_FALSE;
    ThawAll(entry);
    // The job has rewritten the card; the caller looks at it again once the client has its answer
    // and the kernel has announced the new partitions.
    MarkStale();
    return S_OK;
}

void CPellorService::ThawAll(Client& client)
{
    for (const auto& key : client.frozenKeys) m_pModel->Thaw(key);
    client.frozenKeys.clear();
}

void CPellorService::ClientGone(const std::string& client)
{
    auto it = m_clients.find(client);
    if (it == m_clients.end()) return;
    ThawAll(it->second);
    m_clients.erase(it);
}

std::string CPellorService::InsertCard(const std::string& letterText, const std::string& typeText,
                                       const std::string& path, bool* ok)
{
    *ok = false;
    char letter = 0;
    std::uint8_t type = 0;
    if (!ParseDriveLetter(letterText, &letter)) return "\"" + letterText + "\" is not a drive letter (A to Z)";
    if (!ParseCardType(typeText, &type)) return "unknown card type \"" + typeText + "\"";
    std::string error = m_pModel->AddVirtualCard(letter, type, path);
    if (!error.empty()) return error;
    Rescan();
    *ok = true;
    return std::string("drive ") + letter + ": is the virtual card " + path;
}

std::string CPellorService::RemoveCard(const std::string& letterText, bool* ok)
{
    *ok = false;
    char letter = 0;
    if (!ParseDriveLetter(letterText, &letter)) return "\"" + letterText + "\" is not a drive letter (A to Z)";
    std::string error = m_pModel->RemoveVirtualCard(letter);
    if (!error.empty()) return error;
    Rescan();
    *ok = true;
    return std::string("drive ") + letter + ": removed";
}

std::string CPellorService::ListCards()
{
    // Asked for by a person: the sizes as they are now, whether or not a client keeps the table fresh.
    Rescan();
    return m_pModel->Describe();
}

}  // namespace pellor
