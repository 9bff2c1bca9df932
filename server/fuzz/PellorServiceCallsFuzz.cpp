// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the card service's bus methods, called by several clients in any order with any
// arguments the methods' signatures let through (the bus host has checked the types, not the values):
// process ids, periods, path indexes, arrays of any length, and the control methods' strings.
//
// Input: a sequence of calls, each an operation byte, a client byte, then the operation's arguments
// taken from the bytes that follow (a DWORD each, an array as a WORD length and its bytes, a string as
// a byte length and its bytes).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/LittleEndian.h"
#include "server/CardTableModel.h"
#include "server/PellorService.h"
#include "service/CardRecord.h"

namespace {

// Two reader slots, one of them with a card, as a scan of the machine would find them.
class CFixedScanner : public pellor::CCardSlotScanner {
public:
    std::vector<pellor::CardSlot> Scan(const std::vector<std::string>&) const override
    {
        pellor::CardSlot sd;
        sd.key = "pci-0000:00:14.0-usb-0:1:1.0-lun0";
        sd.lun = 0;
        sd.cardType = pellor::kTypeSD;
        sd.present = true;
        sd.sectors = 7744512;
        sd.devicePath = "/dev/miravel-fuzz-sdx";
        pellor::CardSlot cf = sd;
        cf.key = "pci-0000:00:14.0-usb-0:1:1.0-lun1";
        cf.lun = 1;
        cf.present = false;
        cf.sectors = 0;
        cf.devicePath = "/dev/miravel-fuzz-sdy";
        return {sd, cf};
    }
};

class CInput {
public:
    CInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_at < m_size; }
    std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::uint32_t Dword()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{Byte()} << (8 * i);
        return v;
    }
    std::vector<std::uint8_t> Array()
    {
        std::size_t length = Byte();
        length |= std::size_t{Byte()} << 8;
        if (length > m_size - m_at) length = m_size - m_at;
        std::vector<std::uint8_t> bytes(m_data + m_at, m_data + m_at + length);
        m_at += length;
        return bytes;
    }
    std::string String()
    {
        std::size_t length = Byte();
        if (length > m_size - m_at) length = m_size - m_at;
        std::string text(reinterpret_cast<const char*>(m_data + m_at), length);
        m_at += length;
        return text;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

std::filesystem::path g_folder;  // images the control methods may insert, and names that are none

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_folder = std::filesystem::temp_directory_path() / ("miravel-bus-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(g_folder / "folder");
    std::ofstream(g_folder / "card.img", std::ios::binary) << std::string(4096, '\0');
    std::ofstream(g_folder / "empty.img", std::ios::binary).close();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFixedScanner scanner;
    pellor::CCardTableModel model;
    pellor::CPellorService service(&scanner, &model, nullptr);
    CInput in(data, size);
    for (int calls = 0; in.More() && calls < 64; ++calls) {
        const std::uint8_t op = in.Byte();
        const std::string client = ":1." + std::to_string(in.Byte() % 3);
        switch (op % 11) {
        case 0: {
            const std::uint32_t pid = in.Dword();
            service.StartPolling(client, pid, in.Dword());
            break;
        }
        case 1: service.EndPolling(client, in.Dword()); break;
        case 2: {
            std::uint8_t status = 0;
            service.QueryReady(client, in.Dword(), &status);
            if (status != 1 && status != 0xFF) std::abort();
            break;
        }
        case 3: {
            const std::uint32_t pid = in.Dword();
            std::vector<std::uint8_t> table = in.Array();
            const std::size_t sent = table.size();
            const HRESULT hr = service.GetCardTable(client, pid, &table);
            // The answer has the size the client's array has: it is copied back into it.
            if (table.size() != sent || (SUCCEEDED(hr) && sent != static_cast<std::size_t>(CARD_TABLE_BYTES)))
                std::abort();
            break;
        }
        case 4: {
            const std::uint32_t pid = in.Dword();
            const std::uint32_t index = in.Dword();
            std::vector<std::uint8_t> path = in.Array();
            const std::size_t sent = path.size();
            const HRESULT hr = service.GetDevicePath(client, pid, index, &path);
            if (path.size() != sent) std::abort();
            // A path the client takes ends in a zero unit inside the buffer.
            if (SUCCEEDED(hr) && (sent != static_cast<std::size_t>(DEVICE_PATH_BYTES) ||
                                  LoadLe16(path.data(), DEVICE_PATH_BYTES - 2) != 0))
                std::abort();
            break;
        }
        case 5: service.BeginCardAccess(client, in.Dword()); break;
        case 6: service.EndCardAccess(client, in.Dword()); break;
        case 7: service.ClientGone(client); break;
        case 8: {
            bool ok = false;
            const std::string letter = in.String();
            const std::string type = in.String();
            // An image, an empty file, a folder, a missing file, or whatever name the input spells in the folder.
            static const char* const kNames[] = {"card.img", "empty.img", "folder", "missing.img"};
            const std::uint8_t which = in.Byte();
            const std::string path = which < 4 ? (g_folder / kNames[which]).string()
                                     : which < 8 ? in.String()
                                                 : (g_folder / in.String()).string();
            service.InsertCard(letter, type, path, &ok);
            break;
        }
        case 9: {
            bool ok = false;
            service.RemoveCard(in.String(), &ok);
            break;
        }
        default: service.ListCards(); break;
        }
        const auto period = service.RescanPeriod().count();
        if (period != 0 && (period < 50 || period > 250)) std::abort();
    }
    return 0;
}
