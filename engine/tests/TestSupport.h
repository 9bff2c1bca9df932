// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the engine tests: fixed clock, hex dumps, little-endian reads of a device image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/LittleEndian.h"
#include "engine/Runtime.h"

// Fixes the engine's clock at one calendar second and its local time at fixed fields.
class CFixedClock {
public:
    CFixedClock(std::int64_t seconds, rt::LocalTime local)
    {
        s_seconds = seconds;
        s_local = local;
        rt::Calls().pfnTime = [] { return s_seconds; };
        rt::Calls().pfnLocalTime = [](std::int64_t, rt::LocalTime* out) {
            *out = s_local;
            return 1;
        };
        rt::Calls().pfnRandomId = [] { return kRandomId; };
    }

    // The identifier the clock's run starts from, and the seed of the run's nth volume (0 first).
    static constexpr std::uint32_t kRandomId = 0x5EED0001u;
    static unsigned int VolumeSeed(std::int64_t seconds, std::uint32_t nth)
    {
        return static_cast<unsigned int>(static_cast<std::uint32_t>(seconds) + (((kRandomId + nth) & 0x7FFFu) << 16));
    }

private:
    rt::CRuntimeOverride m_restore;
    static inline std::int64_t s_seconds = 0;
    static inline rt::LocalTime s_local{};
};

inline std::string Hex(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i + 1 < n ? "%02X " : "%02X", p[i]);
        s += b;
    }
    return s;
}
