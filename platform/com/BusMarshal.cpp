// SPDX-License-Identifier: GPL-3.0-or-later
// Appending and reading the five value types that cross the bus.
#include "BusMarshal.h"

#include <cerrno>
#include <cstring>

namespace platform {

// Converts between lists of BusValue and the body of an sd-bus message. Appending picks the wire
// type from the alternative each variant holds, while reading is led by a signature string, since
// the caller must say which types it expects. Both go value by value and stop at the first failure
// with a negative errno, leaving what was already appended or read in place.
int AppendBusValues(sd_bus_message* message, const std::vector<BusValue>& values)
{
    for (const auto& value : values) {
        int r = 0;
        if (auto* u = std::get_if<std::uint32_t>(&value)) {
            r = sd_bus_message_append_basic(message, 'u', u);
        } else if (auto* i = std::get_if<std::int32_t>(&value)) {
            r = sd_bus_message_append_basic(message, 'i', i);
        } else if (auto* y = std::get_if<std::uint8_t>(&value)) {
            r = sd_bus_message_append_basic(message, 'y', y);
        } else if (auto* bytes = std::get_if<BusBytes>(&value)) {
            r = sd_bus_message_append_array(message, 'y', bytes->data(), bytes->size());
        } else {
            r = sd_bus_message_append_basic(message, 's', std::get<std::string>(value).c_str());
        }
        if (r < 0) return r;
    }
    return 0;
}

// Adds to values without clearing it first. Each value is stored before its read result is
// checked, so after an error the last element may be a zero or empty placeholder: use the list
// only when 0 is returned.
int ReadBusValues(sd_bus_message* message, const std::string& signature, std::vector<BusValue>* values)
{
    for (std::size_t at = 0; at < signature.size(); ++at) {
        int r = 0;
        switch (signature[at]) {
        case 'u': {
            std::uint32_t u = 0;
            r = sd_bus_message_read_basic(message, 'u', &u);
            values->emplace_back(u);
            break;
        }
        case 'i': {
            std::int32_t i = 0;
            r = sd_bus_message_read_basic(message, 'i', &i);
            values->emplace_back(i);
            break;
        }
        case 'y': {
            std::uint8_t y = 0;
            r = sd_bus_message_read_basic(message, 'y', &y);
            values->emplace_back(y);
            break;
        }
        case 's': {
            const char* s = nullptr;
            r = sd_bus_message_read_basic(message, 's', &s);
            // sd-bus keeps the text inside the message, so it is copied here to outlive it.
            values->emplace_back(std::string(s ? s : ""));
            break;
        }
        case 'a': {
            // The only two-character code: for "uay", at is 1 here, steps to 2 for the 'y', and
            // the loop then ends.
            if (at + 1 >= signature.size() || signature[at + 1] != 'y') return -EINVAL;
            ++at;
            const void* data = nullptr;
            std::size_t size = 0;
            r = sd_bus_message_read_array(message, 'y', &data, &size);
            const auto* first = static_cast<const std::uint8_t*>(data);
            values->emplace_back(r > 0 && first ? BusBytes(first, first + size) : BusBytes());
            break;
        }
        default:
            return -EINVAL;
        }
        // sd-bus answers 0 when the message holds no more values of that type.
        if (r <= 0) return r < 0 ? r : -EBADMSG;
    }
    return 0;
}

}  // namespace platform
