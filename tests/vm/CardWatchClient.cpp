// SPDX-License-Identifier: GPL-3.0-or-later
// A card-service client that refreshes the card table every 512 ms as the dialog does, and prints
// every change of a drive letter's record the moment it sees it:
//   <CLOCK_MONOTONIC ns> <CLOCK_REALTIME ns> <letter> present=<0|1> sectors=<n> type=<n>
// The realtime stamp lets a shell script (date +%s%N) measure how long a card change took to show.
// Runs for the given number of seconds (default 600) or until it is stopped. For the guest tests and bench/run_vm_card_events_bench.sh.
#include <time.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "service/CardService.h"

namespace {
long long Nanoseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}
}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    CCardService client;
    client.Init();
    client.Connect();
    if (!client.m_pService) {
        std::fprintf(stderr, "card_watch_client: no connection to the card service\n");
        return 1;
    }
    std::array<CardRecord, CARD_TABLE_RECORDS> last{};
    bool first = true;
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        client.RefreshCardTable();
        for (int i = 0; i < CARD_TABLE_RECORDS; ++i) {
            const CardRecord now = *CardRecordAt(client.m_pCardTable, i);
            const CardRecord& before = last[static_cast<std::size_t>(i)];
            const bool present = now.bPresent == 1;
            const bool changed = present != (before.bPresent == 1) ||
                                 (present && (now.dwCapacity != before.dwCapacity || now.bCardType != before.bCardType));
            if (changed || (first && present))
                std::printf("%lld %lld %c present=%d sectors=%u type=%u\n", Nanoseconds(CLOCK_MONOTONIC),
                            Nanoseconds(CLOCK_REALTIME), 'A' + i, present ? 1 : 0,
                            present ? now.dwCapacity : 0u, static_cast<unsigned>(now.bCardType));
            last[static_cast<std::size_t>(i)] = now;
        }
        if (first) std::printf("ready\n");
        first = false;
        std::fflush(stdout);
        next += std::chrono::milliseconds(512);  // the dialog's refresh timer
        std::this_thread::sleep_until(next);
    }
    client.Disconnect();
    client.Free();
    return 0;
}
