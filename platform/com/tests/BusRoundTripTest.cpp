// SPDX-License-Identifier: GPL-3.0-or-later
// A server host and the session-bus transport talking over a private bus: values both ways, the
// server's HRESULT, malformed calls and answers, a client leaving, a name already taken, a server gone.
//
// Run outside a private bus, the test runs itself again under dbus-run-session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/Com.h"
#include "platform/ComServerHost.h"
#include "platform/ComTransport.h"
#include "tests/support/TestSupport.h"
#include "platform/SystemCalls.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::BusBytes;
using platform::BusValue;

constexpr const char* kInterface = "org.miravel.Test";
constexpr CLSID kClass = {0x0BADC0DE, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};

// Outside a private bus: runs the current test again on one of its own, with a data folder of its
// own (where the service's activation file goes), and returns true.
bool RanOnPrivateBus()
{
    if (testsupport::PrivateBusValue()) return false;
    const fs::path data = fs::temp_directory_path() / ("miravel-com-" + std::to_string(::getpid()));
    fs::create_directories(data);
    testsupport::RerunOnPrivateBus({{"XDG_DATA_HOME", data.string()}});
    fs::remove_all(data);
    return true;
}

TEST(BusRoundTrip, CallsRepliesErrorsAndClientsLeaving)
{
    if (RanOnPrivateBus()) return;

    const std::string name = platform::BusNameOfClass(kClass);
    std::shared_ptr<platform::IComChannel> channel;
    EXPECT_EQ(platform::SessionBusTransport().Connect(name, &channel), REGDB_E_CLASSNOTREG);

    platform::ComServerHost host;
    std::mutex lock;
    std::vector<std::string> gone;
    std::string lastCaller;
    host.AddMethod(kInterface, "Echo", "uays", "ayu", [&](const platform::ComCaller& caller, const std::vector<BusValue>& in,
                                                          std::vector<BusValue>* out) {
        std::lock_guard guard(lock);
        lastCaller = caller.sender;
        BusBytes bytes = std::get<BusBytes>(in[1]);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(b + 1);
        out->emplace_back(bytes);
        out->emplace_back(std::get<std::uint32_t>(in[0]) * 2);
        return std::get<std::string>(in[2]) == "fail" ? E_FAIL : S_OK;
    });
    host.AddMethod(kInterface, "Bad", "", "y", [](const platform::ComCaller&, const std::vector<BusValue>&,
                                                 std::vector<BusValue>* out) {
        out->emplace_back(std::uint32_t{1});  // not what the method promises
        return S_OK;
    });
    host.AddMethod(kInterface, "Quit", "", "", [&](const platform::ComCaller&, const std::vector<BusValue>&,
                                                  std::vector<BusValue>*) {
        host.Quit();
        return S_OK;
    });
    host.SetClientGoneHandler([&](const std::string& sender) {
        std::lock_guard guard(lock);
        gone.push_back(sender);
    });
    std::atomic<int> ticks{0};
    host.SetTicker(20ms, [&] { ++ticks; });
    std::atomic<int> runResult{1};
    std::thread server([&] { runResult = host.Run(name, nullptr); });
    // Should an assertion end the test early, the server is still stopped and joined.
    // Asked over the bus, so that the request waits for Run's loop however far Run has got; a Run
    // that failed has ended by itself.
    struct Stopper {
        std::thread& thread;
        const std::string& name;
        ~Stopper()
        {
            if (!thread.joinable()) return;
            std::shared_ptr<platform::IComChannel> own;
            std::vector<BusValue> ignored;
            if (SUCCEEDED(platform::SessionBusTransport().Connect(name, &own)))
                own->Call(kInterface, "Quit", {}, "", &ignored);
            own.reset();
            thread.join();
        }
    } stopper{server, name};

    auto deadline = std::chrono::steady_clock::now() + 5s;
    HRESULT hr = E_FAIL;
    while (FAILED(hr = platform::SessionBusTransport().Connect(name, &channel)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(hr, S_OK);

    std::vector<BusValue> out;
    EXPECT_EQ(channel->Call(kInterface, "Echo", {std::uint32_t{21}, BusBytes{1, 2, 255}, std::string("ok")}, "ayu", &out), S_OK);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(std::get<BusBytes>(out[0]), (BusBytes{2, 3, 0}));
    EXPECT_EQ(std::get<std::uint32_t>(out[1]), 42u);
    // The server's failure comes with its answer.
    EXPECT_EQ(channel->Call(kInterface, "Echo", {std::uint32_t{1}, BusBytes{}, std::string("fail")}, "ayu", &out), E_FAIL);
    EXPECT_EQ(out.size(), 2u);
    // Arguments of the wrong types, an answer of the wrong types, an unknown method: no values.
    EXPECT_EQ(channel->Call(kInterface, "Echo", {std::uint32_t{1}}, "ayu", &out), RPC_E_SERVERFAULT);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(channel->Call(kInterface, "Bad", {}, "y", &out), RPC_E_SERVERFAULT);
    EXPECT_EQ(channel->Call(kInterface, "Missing", {}, "", &out), RPC_E_SERVERFAULT);
    // A reply whose types differ from what the caller expects is not handed on.
    EXPECT_EQ(channel->Call(kInterface, "Echo", {std::uint32_t{1}, BusBytes{}, std::string("ok")}, "ay", &out), RPC_E_SERVERFAULT);
    EXPECT_TRUE(out.empty());

    // A second server cannot take the name.
    platform::ComServerHost second;
    std::string error;
    std::thread([&] { EXPECT_EQ(second.Run(name, &error), -EEXIST); }).join();
    EXPECT_FALSE(error.empty());

    // A client on its own connection calls, then leaves the bus: the server hears of it.
    std::string leaver;
    std::thread([&] {
        std::shared_ptr<platform::IComChannel> own;
        ASSERT_EQ(platform::SessionBusTransport().Connect(name, &own), S_OK);
        std::vector<BusValue> values;
        ASSERT_EQ(own->Call(kInterface, "Echo", {std::uint32_t{1}, BusBytes{}, std::string("ok")}, "ayu", &values), S_OK);
        {
            std::lock_guard guard(lock);
            leaver = lastCaller;
        }
        own.reset();
        platform::SessionBusTransport().ReleaseThread();
    }).join();
    deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        {
            std::lock_guard guard(lock);
            if (std::find(gone.begin(), gone.end(), leaver) != gone.end()) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server never heard that " << leaver << " left";
        std::this_thread::sleep_for(10ms);
    }
    // The ticker runs alongside the calls (every 20 ms).
    deadline = std::chrono::steady_clock::now() + 5s;
    while (ticks.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_GE(ticks.load(), 2);

    EXPECT_EQ(channel->Call(kInterface, "Quit", {}, "", &out), S_OK);
    server.join();
    EXPECT_EQ(runResult.load(), 0);
    // The proxy stays bound to the server that answered; it has gone.
    EXPECT_EQ(channel->Call(kInterface, "Echo", {std::uint32_t{1}, BusBytes{}, std::string("ok")}, "ayu", &out), RPC_E_DISCONNECTED);
    channel.reset();
    platform::SessionBusTransport().ReleaseThread();
}

// A "Quit" method on the host, the host served on a thread of its own, and a channel to it once it
// has taken its name (null after five seconds without).
std::shared_ptr<platform::IComChannel> ServeWithQuit(platform::ComServerHost& host, std::thread& server)
{
    host.AddMethod(kInterface, "Quit", "", "", [&host](const platform::ComCaller&, const std::vector<BusValue>&,
                                                       std::vector<BusValue>*) {
        host.Quit();
        return S_OK;
    });
    server = std::thread([&host] { host.Run(platform::BusNameOfClass(kClass), nullptr); });
    std::shared_ptr<platform::IComChannel> channel;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (FAILED(platform::SessionBusTransport().Connect(platform::BusNameOfClass(kClass), &channel)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return channel;
}

// A stand-in for the kernel's uevent socket: each queued message is announced by one byte on a pipe.
struct FakeUevents {
    int pipe[2] = {-1, -1};
    std::mutex lock;
    std::vector<std::string> queued;
};
FakeUevents g_uevents;

// The socket's next receive reports that the kernel dropped events (ENOBUFS).
void QueueDroppedUevents()
{
    {
        std::lock_guard guard(g_uevents.lock);
        g_uevents.queued.emplace_back();
    }
    const char one = 1;
    ASSERT_EQ(::write(g_uevents.pipe[1], &one, 1), 1);
}

void QueueUevent(const std::string& action, const std::string& subsystem, const std::string& devtype = "")
{
    std::string message = action + "@/devices/virtual/test";
    message.push_back('\0');
    message += "SUBSYSTEM=" + subsystem;
    message.push_back('\0');
    if (!devtype.empty()) {
        message += "DEVTYPE=" + devtype;
        message.push_back('\0');
    }
    {
        std::lock_guard guard(g_uevents.lock);
        g_uevents.queued.push_back(message);
    }
    const char one = 1;
    ASSERT_EQ(::write(g_uevents.pipe[1], &one, 1), 1);
}

// One card change is a burst of events (the disk, each partition, the table read again); the handler
// hears of the burst once, and a burst opened by SettleDeviceEvents from a method ends after that
// method has been answered.
TEST(BusRoundTrip, ABurstOfDeviceEventsReachesTheHandlerOnce)
{
    if (RanOnPrivateBus()) return;
    ASSERT_EQ(::pipe(g_uevents.pipe), 0);
    struct ClosePipe {
        ~ClosePipe()
        {
            ::close(g_uevents.pipe[0]);
            ::close(g_uevents.pipe[1]);
        }
    } closePipe;
    platform::ScopedSystemCallTable table;
    // No udev here: the host listens to the kernel's broadcast, which this pipe stands in for.
    platform::Sys().access = [](const char* path, int mode) {
        if (std::string(path) == "/run/udev/control") {
            errno = ENOENT;
            return -1;
        }
        return platform::DefaultSystemCalls().access(path, mode);
    };
    platform::Sys().openDeviceEvents = [] { return ::dup(g_uevents.pipe[0]); };
    platform::Sys().receive = [](int fd, char* buffer, unsigned long size) -> long {
        std::lock_guard guard(g_uevents.lock);
        if (g_uevents.queued.empty()) {
            errno = EAGAIN;
            return -1;
        }
        char byte;
        if (::read(fd, &byte, 1) != 1) return -1;
        std::string message = g_uevents.queued.front();
        g_uevents.queued.erase(g_uevents.queued.begin());
        if (message.empty()) {  // the socket's buffer overflowed: the kernel dropped events
            errno = ENOBUFS;
            return -1;
        }
        const std::size_t length = std::min<std::size_t>(message.size(), size);
        std::memcpy(buffer, message.data(), length);
        return static_cast<long>(length);
    };

    platform::ComServerHost host;
    std::mutex lock;
    std::vector<std::set<std::string>> bursts;
    std::vector<bool> cameOrWent;
    host.SetDeviceEventHandler([&](const platform::DeviceEventBurst& burst) {
        std::lock_guard guard(lock);
        bursts.push_back(burst.subsystems);
        cameOrWent.push_back(burst.devicesCameOrWent);
    });
    host.AddMethod(kInterface, "Settle", "", "", [&](const platform::ComCaller&, const std::vector<BusValue>&,
                                                    std::vector<BusValue>*) {
        host.SettleDeviceEvents();
        return S_OK;
    });
    std::thread server;
    std::shared_ptr<platform::IComChannel> channel = ServeWithQuit(host, server);
    ASSERT_TRUE(channel);
    auto burstsSeen = [&] {
        std::lock_guard guard(lock);
        return bursts;
    };
    auto waitForBursts = [&](std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (burstsSeen().size() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        // Long enough for a second call to come if the burst were split.
        std::this_thread::sleep_for(platform::kDeviceEventSettle * 3);
    };

    // A partition table read again: the disk changes, two partitions go and two come. No device
    // came or went: the disk is the one there was.
    QueueUevent("change", "block", "disk");
    for (const char* action : {"remove", "remove", "add", "add"}) QueueUevent(action, "block", "partition");
    QueueUevent("change", "usb");
    waitForBursts(1);
    EXPECT_EQ(burstsSeen(), (std::vector<std::set<std::string>>{{"block", "usb"}}));

    // Events spread out in time, each after the burst before it ended, are bursts of their own. A
    // card in a built-in slot is a device that comes.
    QueueUevent("add", "mmc");
    waitForBursts(2);
    EXPECT_EQ(burstsSeen().size(), 2u);

    std::vector<BusValue> out;
    EXPECT_EQ(channel->Call(kInterface, "Settle", {}, "", &out), S_OK);
    EXPECT_EQ(burstsSeen().size(), 2u);  // answered before the burst it opened has ended
    QueueUevent("change", "block");      // the change the caller expected joins that burst
    waitForBursts(3);
    EXPECT_EQ(burstsSeen(), (std::vector<std::set<std::string>>{{"block", "usb"}, {"mmc"}, {"block"}}));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(cameOrWent, (std::vector<bool>{false, true, false}));
    }
    // A disk that goes, among its partitions, is a device that went; events the kernel had to drop
    // may have been anything.
    QueueUevent("remove", "block", "partition");
    QueueUevent("remove", "block", "disk");
    waitForBursts(4);
    QueueDroppedUevents();
    waitForBursts(5);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(cameOrWent, (std::vector<bool>{false, true, false, true, true}));
        EXPECT_EQ(bursts.back(), (std::set<std::string>{"block"}));
    }

    EXPECT_EQ(channel->Call(kInterface, "Quit", {}, "", &out), S_OK);
    server.join();
    channel.reset();
    platform::SessionBusTransport().ReleaseThread();
}

// While set, the host below takes itself for another user, so this process's calls come from a stranger.
std::atomic<bool> g_hostIsAnotherUser{false};

TEST(BusRoundTrip, CallersOfAnotherUserAreRefused)
{
    if (RanOnPrivateBus()) return;

    // Set before the server runs, so that its thread only ever reads the table.
    platform::ScopedSystemCallTable systemCalls;
    platform::Sys().geteuid = [] { return g_hostIsAnotherUser.load() ? 65534u : ::geteuid(); };
    g_hostIsAnotherUser = true;
    platform::ComServerHost host;
    std::atomic<int> served{0};
    host.AddMethod(kInterface, "Echo", "uays", "ayu", [&](const platform::ComCaller&, const std::vector<BusValue>&,
                                                          std::vector<BusValue>*) {
        ++served;
        return S_OK;
    });
    host.AddMethod(kInterface, "Quit", "", "", [&](const platform::ComCaller&, const std::vector<BusValue>&,
                                                  std::vector<BusValue>*) {
        host.Quit();
        return S_OK;
    });
    const std::string name = platform::BusNameOfClass(kClass);
    std::thread server([&] { host.Run(name, nullptr); });

    std::shared_ptr<platform::IComChannel> channel;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (FAILED(platform::SessionBusTransport().Connect(name, &channel)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    std::vector<BusValue> out;
    if (channel) {
        EXPECT_EQ(channel->Call(kInterface, "Echo", {std::uint32_t{1}, BusBytes{}, std::string("ok")}, "ayu", &out),
                  E_ACCESSDENIED);
    } else {
        ADD_FAILURE() << "the server never took its name";
    }
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(served.load(), 0);
    // The refused caller was not remembered: once the host is itself again, the same caller is served.
    g_hostIsAnotherUser = false;
    if (channel) {
        EXPECT_EQ(channel->Call(kInterface, "Quit", {}, "", &out), S_OK);
    }
    server.join();
    channel.reset();
    platform::SessionBusTransport().ReleaseThread();
}

TEST(BusRoundTrip, KernelDeviceEventsReachTheHandler)
{
    if (::geteuid() != 0 || std::system("command -v losetup >/dev/null") != 0)
        GTEST_SKIP() << "needs root and losetup to make the kernel announce a device";
    if (RanOnPrivateBus()) return;

    platform::ComServerHost host;
    std::mutex lock;
    std::vector<std::string> subsystems;
    host.SetDeviceEventHandler([&](const platform::DeviceEventBurst& burst) {
        std::lock_guard guard(lock);
        subsystems.insert(subsystems.end(), burst.subsystems.begin(), burst.subsystems.end());
    });
    std::thread server;
    std::shared_ptr<platform::IComChannel> channel = ServeWithQuit(host, server);
    auto deadline = std::chrono::steady_clock::now() + 5s;

    // A loop device coming and going is a block device the kernel announces; it goes again once the
    // server has heard of it.
    fs::path image = fs::temp_directory_path() / ("miravel-uevent-" + std::to_string(::getpid()) + ".img");
    std::ofstream(image).close();
    fs::resize_file(image, 1 << 20);
    std::string device;
    if (FILE* pipe = ::popen(("losetup -f --show '" + image.string() + "' 2>/dev/null").c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe)) device = line;
        ::pclose(pipe);
    }
    while (!device.empty() && (device.back() == '\n' || device.back() == '\r')) device.pop_back();
    if (device.empty()) {
        fs::remove(image);
        std::vector<BusValue> ignored;
        if (channel) channel->Call(kInterface, "Quit", {}, "", &ignored);
        server.join();
        GTEST_SKIP() << "no loop device could be set up here";
    }
    bool seen = false;
    deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        {
            std::lock_guard guard(lock);
            seen = std::find(subsystems.begin(), subsystems.end(), "block") != subsystems.end();
        }
        if (seen || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(std::system(("losetup -d '" + device + "'").c_str()), 0) << "the loop device " << device << " stayed";
    fs::remove(image);
    EXPECT_TRUE(seen);
    std::vector<BusValue> out;
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->Call(kInterface, "Quit", {}, "", &out), S_OK);
    server.join();
    channel.reset();
    platform::SessionBusTransport().ReleaseThread();
}

}  // namespace
