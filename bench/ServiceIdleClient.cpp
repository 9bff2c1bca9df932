// SPDX-License-Identifier: GPL-3.0-or-later
// A card-service client that does what the dialog does while nobody touches it: refresh the card
// table every 512 ms. Prints the processor time it used, for bench/service_idle.sh.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "service/CardService.h"

// No dialog is registered, so errors are not shown: they are counted by the absence of a connection.

namespace {
double ProcessSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
}  // namespace

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    CCardService client;
    client.Init();
    client.Connect();
    if (!client.m_pService) {
        std::fprintf(stderr, "service_idle_client: no connection to the card service\n");
        return 1;
    }
    double cpuStart = ProcessSeconds();
    auto start = std::chrono::steady_clock::now();
    auto next = start;
    int refreshes = 0;
    int present = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        next += std::chrono::milliseconds(512);  // TIMER_REFRESH
        std::this_thread::sleep_until(next);
        client.RefreshCardTable();
        ++refreshes;
        present = 0;
        for (int i = 0; i < CARD_TABLE_RECORDS; ++i) present += CardRecordAt(client.m_pCardTable, i)->bPresent == 1;
    }
    double cpu = ProcessSeconds() - cpuStart;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    client.Disconnect();
    client.Free();
    std::printf("client: %d refreshes, %d cards present, %.4f s processor time in %.1f s = %.3f%% of one core\n",
                refreshes, present, cpu, wall, 100.0 * cpu / wall);
    return 0;
}
