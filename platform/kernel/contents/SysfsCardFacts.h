// SPDX-License-Identifier: GPL-3.0-or-later
// What sysfs tells of the device behind a card: its reader's model (ReadCardRegisters, declared with
// the contents, reads the card's own registers).
#pragma once

#include <string>

#include "platform/CardContents.h"

namespace platform {

// The reader's model of /dev/NAME (sysfs device/model, or an mmc card's name); empty when there is none.
std::string SysfsReaderModel(const std::string& devicePath);

}  // namespace platform
