// SPDX-License-Identifier: GPL-3.0-or-later
// The formatter's clock and identifiers from SOURCE_DATE_EPOCH.
#include "ui/cli/SourceDateEpoch.h"

#include <chrono>
#include <cstdlib>

#include "engine/Runtime.h"

namespace {

std::int64_t EpochTime()
{
    std::int64_t seconds = 0;
    return SourceDateEpoch(&seconds) == 1 ? seconds : rt::DefaultCalls().pfnTime();
}

// The time as UTC: the local zone of the machine that formats would otherwise change the bytes.
int UtcTime(std::int64_t seconds, rt::LocalTime* out)
{
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds(seconds)};
    const sys_days day = floor<days>(at);
    const year_month_day date(day);
    const hh_mm_ss<std::chrono::seconds> time(at - day);
    if (!date.ok()) return 0;
    out->nYear = static_cast<int>(date.year());
    out->nMonth = static_cast<int>(static_cast<unsigned>(date.month()));
    out->nDay = static_cast<int>(static_cast<unsigned>(date.day()));
    out->nHour = static_cast<int>(time.hours().count());
    out->nMinute = static_cast<int>(time.minutes().count());
    out->nSecond = static_cast<int>(time.seconds().count());
    return 1;
}

// A fixed identifier for the epoch: its bits mixed (the finalizer of SplitMix64), so that nearby
// epochs still give unrelated identifiers.
std::uint32_t EpochRandomId()
{
    std::uint64_t x = static_cast<std::uint64_t>(EpochTime()) + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>(x ^ (x >> 31));
}

}  // namespace

int SourceDateEpoch(std::int64_t* seconds)
{
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return 0;
    std::int64_t value = 0;
    for (const char* p = text; *p; ++p) {
        // Up to the year 9999; a FAT date cannot hold more anyway.
        if (*p < '0' || *p > '9' || value > 253402300799 / 10) return 0;
        value = value * 10 + (*p - '0');
    }
    *seconds = value;
    return 1;
}

void InstallSourceDateEpoch()
{
    std::int64_t seconds = 0;
    if (SourceDateEpoch(&seconds) != 1) return;
    rt::RuntimeCalls& calls = rt::Calls();
    const rt::RuntimeCalls& defaults = rt::DefaultCalls();
    if (calls.pfnTime == defaults.pfnTime) calls.pfnTime = &EpochTime;
    if (calls.pfnLocalTime == defaults.pfnLocalTime) calls.pfnLocalTime = &UtcTime;
    if (calls.pfnRandomId == defaults.pfnRandomId) calls.pfnRandomId = &EpochRandomId;
}
