// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: what the card-reader service answers the client over the bus (the card table and
// device paths, of any length, any HRESULT, or no answer at all), through the client's proxy, up to
// the device list's items and the path a job would open.
//
// Input: one answer per call, in the order the client calls: a kind byte (bit 0: an answer arrives;
// bit 1: it carries a value even when none is due), the HRESULT (DWORD), a length (WORD) and that many
// bytes for an answer of bytes. The calls: GetCardTable, then for each card present GetDevicePath of
// its path index, then BeginCardAccess and EndCardAccess.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/LittleEndian.h"
#include "job/CardText.h"
#include "platform/ComTransport.h"
#include "res/Resources.h"
#include "service/CardService.h"
#include "service/ICardService.h"
#include "service/MainDialog.h"

namespace {

class CFuzzedChannel : public platform::IComChannel {
public:
    CFuzzedChannel(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    HRESULT Call(const char*, const char*, const std::vector<platform::BusValue>&, const char* outSignature,
                 std::vector<platform::BusValue>* out) override
    {
        out->clear();
        if (m_at + 5 > m_size) return RPC_E_DISCONNECTED;
        const std::uint8_t kind = m_data[m_at];
        const HRESULT hr = static_cast<HRESULT>(LoadLe32(m_data, m_at + 1));
        m_at += 5;
        if ((kind & 1) == 0) return RPC_E_DISCONNECTED;  // no reply: the transport leaves out empty
        const std::string signature = outSignature;
        if (signature == "ay" || (signature.empty() && (kind & 2) != 0)) {
            std::size_t length = 0;
            if (m_at + 2 <= m_size) {
                length = LoadLe16(m_data, m_at);
                m_at += 2;
            }
            if (length > m_size - m_at) length = m_size - m_at;
            // A reply matches its signature: the transport checks it before the proxy sees it.
            if (signature == "ay") out->emplace_back(platform::BusBytes(m_data + m_at, m_data + m_at + length));
            m_at += length;
        } else if (signature == "y") {
            out->emplace_back(static_cast<std::uint8_t>(m_at < m_size ? m_data[m_at++] : 0));
        }
        return hr;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    res::InstallResources();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto channel = std::make_shared<CFuzzedChannel>(data, size);
    void* proxy = nullptr;
    if (CreateCardServiceProxy(channel, &proxy) != S_OK) std::abort();
    CCardService service;
    service.Init();
    service.m_pService = static_cast<ICardService*>(proxy);
    service.RefreshCardTable();
    for (int i = 0; i < CARD_TABLE_RECORDS; ++i) {
        const CardRecord* record = CardRecordAt(service.m_pCardTable, i);
        if (record->bPresent != 1) continue;
        if (CardItemText(i, record).IsEmpty()) std::abort();
        // What a job would open: a whole path, without its zero unit, or nothing.
        const CString path = service.QueryDevicePath(record->dwPathIndex);
        const std::u16string& units = path.str();
        if (units.size() >= DEVICE_PATH_BYTES / 2 || units.find(u'\0') != std::u16string::npos) std::abort();
        CardSizeReason(record->dwCapacity);
    }
    service.BeginCardAccess();
    service.EndCardAccess();
    if (service.CardAccessRefused()) std::abort();  // nothing is held once the access ended
    service.m_pService->Release();
    service.m_pService = nullptr;
    service.Free();
    return 0;
}
