// SPDX-License-Identifier: GPL-3.0-or-later
// The stream that fills a probe or sweep signature after its header: xorshift64* seeded from the run and the sector.
#pragma once

#include <cstdint>

// The seed names the run and the sector, so no sector's stream is another's; never zero, so the
// stream never sticks.
inline std::uint64_t SignatureStreamSeed(std::uint64_t runValue, std::uint64_t lba)
{
    const std::uint64_t seed = runValue ^ (lba * 0x9E3779B97F4A7C15ull) ^ 0xD1B54A32D192ED03ull;
    return seed == 0 ? 1 : seed;
}

inline std::uint64_t SignatureStreamNext(std::uint64_t& state)
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
}
