// SPDX-License-Identifier: GPL-3.0-or-later
// CCardSlotScanner: where the service learns which card-reader slots this machine has.
#pragma once

#include <string>
#include <vector>

#include "server/CardSlot.h"

namespace pellor {

class CCardSlotScanner {
public:
    virtual ~CCardSlotScanner() = default;
    // The slots, sorted by key. Slots whose devices are in skipProbe are not probed (a job is
    // writing to them).
    virtual std::vector<CardSlot> Scan(const std::vector<std::string>& skipProbe = {}) const = 0;
    // A device was added or removed: the next scan may not rely on what it learnt before.
    virtual void DevicesChanged() {}
    // Device events reach this process, so a scanner that also looks on a timer may look less often.
    virtual void DeviceEventsSeen() {}
};

}  // namespace pellor
