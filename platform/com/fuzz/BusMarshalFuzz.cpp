// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: a method call of the card service's interfaces carrying arguments of any types
// and values, read the way the server host reads one: its signature compared with the method's, its
// values read by that signature, and what was read written into an answer and read back unchanged.
//
// Input: a method byte (one of the interfaces' methods), then values, each a type byte (u, i, y, s,
// ay, or a type the methods never take: b, q, x, d, g) and its bytes (a fixed size for numbers, a byte
// length for text and arrays).
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BusMarshal.h"
#include "service/CardServiceWire.h"

namespace {

constexpr const cardwire::Method* kMethods[] = {
    &cardwire::kStartPolling,   &cardwire::kEndPolling,    &cardwire::kQueryReady,  &cardwire::kGetCardTable,
    &cardwire::kGetDevicePath,  &cardwire::kBeginCardAccess, &cardwire::kEndCardAccess, &cardwire::kInsertCard,
    &cardwire::kRemoveCard,     &cardwire::kListCards,
};

// A bus object that may make and seal messages; it is never sent anything.
sd_bus* g_bus = nullptr;

using Message = std::unique_ptr<sd_bus_message, platform::BusUnref>;

Message NewCall()
{
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(g_bus, &m, "org.miravel.PellorServer", "/", cardwire::kInterface, "Fuzz") < 0)
        std::abort();
    return Message(m);
}

// Sealed and rewound: as a received message is when the host's handler reads it.
void Received(sd_bus_message* m)
{
    if (sd_bus_message_seal(m, 1, 0) < 0 || sd_bus_message_rewind(m, 1) < 0) std::abort();
}

class CInput {
public:
    CInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_at < m_size; }
    std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    void Bytes(void* out, std::size_t n)
    {
        std::memset(out, 0, n);
        const std::size_t have = n < m_size - m_at ? n : m_size - m_at;
        std::memcpy(out, m_data + m_at, have);
        m_at += have;
    }
    std::string Text()
    {
        std::string text(Byte(), '\0');
        Bytes(text.data(), text.size());
        return text;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Appends the input's values; false when the bus refuses one (text that is not UTF-8, a bad signature).
// Such a message is none a sender could make: sd-bus leaves it half written.
bool AppendInput(sd_bus_message* m, CInput& in)
{
    for (int values = 0; in.More() && values < 16; ++values) {
        const char type = static_cast<char>(in.Byte());
        int r = 0;
        switch (type) {
        case 'u': case 'i': case 'b': {
            std::uint32_t v = 0;
            in.Bytes(&v, sizeof v);
            if (type == 'b') v &= 1;
            r = sd_bus_message_append_basic(m, type, &v);
            break;
        }
        case 'y': {
            const std::uint8_t v = in.Byte();
            r = sd_bus_message_append_basic(m, 'y', &v);
            break;
        }
        case 'q': {
            std::uint16_t v = 0;
            in.Bytes(&v, sizeof v);
            r = sd_bus_message_append_basic(m, 'q', &v);
            break;
        }
        case 'x': case 'd': {
            std::uint64_t v = 0;
            in.Bytes(&v, sizeof v);
            r = sd_bus_message_append_basic(m, type, &v);
            break;
        }
        case 's': case 'g': {
            const std::string text = in.Text();
            r = sd_bus_message_append_basic(m, type, text.c_str());
            break;
        }
        default: {
            const std::string bytes = in.Text();
            r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
            break;
        }
        }
        if (r < 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A bus over one end of a socket pair: started, so that it makes messages, and never answered.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 || sd_bus_new(&g_bus) < 0 ||
        sd_bus_set_fd(g_bus, fds[0], fds[0]) < 0 || sd_bus_start(g_bus) < 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    CInput in(data, size);
    const cardwire::Method& method = *kMethods[in.Byte() % std::size(kMethods)];
    Message call = NewCall();
    if (!AppendInput(call.get(), in)) return 0;
    Received(call.get());

    const char* signature = sd_bus_message_get_signature(call.get(), 1);
    // Read by the method's signature whatever the message holds: a mismatch must fail, not crash (the
    // host compares the signatures first, and the reading must hold without that).
    std::vector<platform::BusValue> values;
    const int read = platform::ReadBusValues(call.get(), method.in, &values);
    if (!signature || method.in != std::string(signature)) return 0;  // the host refuses it before reading
    // Arguments of the method's own signature are read whole, as values of those types.
    if (read < 0 || platform::BusSignatureOf(values) != method.in) std::abort();

    // Written into another message and read back, they are the same values.
    Message answer = NewCall();
    if (platform::AppendBusValues(answer.get(), values) < 0) std::abort();
    Received(answer.get());
    std::vector<platform::BusValue> again;
    if (platform::ReadBusValues(answer.get(), method.in, &again) < 0 || again != values) std::abort();
    return 0;
}
