// SPDX-License-Identifier: GPL-3.0-or-later
// Moving BusValues into and out of sd-bus messages (shared by the client transport and the server host).
#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <vector>

#include "platform/ComTransport.h"

namespace platform {

// 0 or a negative errno from sd-bus.
int AppendBusValues(sd_bus_message* message, const std::vector<BusValue>& values);
// Reads the values of signature (made of u, i, y, s and ay) from the message's current position;
// -EBADMSG when the message holds other types.
int ReadBusValues(sd_bus_message* message, const std::string& signature, std::vector<BusValue>* values);

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

}  // namespace platform
