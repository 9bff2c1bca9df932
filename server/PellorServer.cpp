// SPDX-License-Identifier: GPL-3.0-or-later
// PellorServer: the card-reader service process, its registration and its control command.
//
//   PellorServer [--card E:SD:/path/card.img]... [--sysfs DIR | --no-readers]
//                                    serve on the session bus (started by the bus when registered)
//   PellorServer /regserver [--replace-installed]
//                                    install the bus activation file for this executable; exit
//   PellorServer /unregserver        remove it
//   PellorServer --insert E:SD:/path/card.img | --remove E: | --list
//                                    change or show the cards of the running service (started if needed)
//   PellorServer --bus-name          print the service's well-known bus name
//
// The client starts "/regserver" as the whole command line, so that word may also come as argv[0].
//
// On Windows the service is a COM local server: COM starts it with -Embedding from the LocalServer32
// entry that /regserver writes (with the type library it carries), and it finds the card slots
// among the system's drive letters.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/ComServerHost.h"
#include "platform/ComTransport.h"
#include "platform/SystemCalls.h"
#include "server/PellorService.h"
#include "server/ServerConfig.h"
#if defined(_WIN32)
#include "platform/ComRegistration.h"
#include "platform/Drives.h"
#include "server/DriveCardScanner.h"
#else
#include "platform/PrivateFolder.h"
#include "platform/SystemRoots.h"
#include "server/DosDevicesPublisher.h"
#include "server/ServerRegistration.h"
#include "server/SysfsCardScanner.h"
#endif
#include "service/CardServiceWire.h"
#include "service/CardServiceIds.h"

namespace {

using platform::BusBytes;
using platform::BusValue;

int Usage(FILE* to)
{
    std::fputs("usage: PellorServer [--card LETTER:TYPE:IMAGE]... [--sysfs DIR | --no-readers]\n"
               "       PellorServer /regserver [--replace-installed] | /unregserver\n"
               "       PellorServer --insert LETTER:TYPE:IMAGE | --remove LETTER: | --list | --bus-name\n"
               "TYPE is one of CF, SM, SD, MS, xD, Nand, Multi, MMC, MSPRO.\n",
               to);
    return to == stdout ? 0 : 2;
}

bool IsWord(const char* arg, const char* word)
{
    // "/regserver" and "-regserver", in any case, as local servers accept them.
    return arg && (arg[0] == '/' || arg[0] == '-') && strcasecmp(arg + 1, word) == 0;
}

std::string OwnExecutable() { return platform::Sys().executablePath(); }

bool Register(const std::string& busName, bool replaceInstalled, std::string* error)
{
#if defined(_WIN32)
    (void)busName;
    (void)replaceInstalled;
    std::string where;
    if (!platform::RegisterComLocalServer(CLSID_PellorServer, OwnExecutable(), "Miravel card-reader service", &where, error))
        return false;
    std::printf("PellorServer: registered in %s\\Software\\Classes\\CLSID\\%s\\LocalServer32\n", where.c_str(),
                platform::GuidToString(CLSID_PellorServer).c_str());
    return true;
#else
    return pellor::RegisterServer(busName, OwnExecutable(), replaceInstalled, error);
#endif
}

bool Unregister(const std::string& busName, std::string* error)
{
#if defined(_WIN32)
    (void)busName;
    return platform::UnregisterComLocalServer(CLSID_PellorServer, OwnExecutable(), error);
#else
    return pellor::UnregisterServer(busName, error);
#endif
}

// One call of the control interface of the running service; prints its answer.
// The service's answer as the terminal is given it: its lines stay, and every other control
// character (C0, DEL, and C1 as UTF-8 writes it) becomes '?', as the card list's file names may hold
// any of them and a terminal would take them for escape sequences.
std::string ShownLines(const std::string& text)
{
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (c == 0xC2 && next >= 0x80 && next < 0xA0) {
            shown += '?';
            ++i;
        } else {
            shown += (c < 0x20 && c != '\n') || c == 0x7F ? '?' : static_cast<char>(c);
        }
    }
    return shown;
}

int Control(const cardwire::Method& method, std::vector<BusValue> in)
{
    std::shared_ptr<platform::IComChannel> channel;
    std::string busName = platform::BusNameOfClass(CLSID_PellorServer);
    HRESULT hr = platform::SessionBusTransport().Connect(busName, &channel);
    if (hr == REGDB_E_CLASSNOTREG) {
        std::fprintf(stderr, "PellorServer: the service is not running and not registered; run PellorServer /regserver\n");
        return 1;
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "PellorServer: cannot reach the service on the session bus (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    std::vector<BusValue> out;
    hr = channel->Call(cardwire::kControlInterface, method.name, in, method.out, &out);
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "no answer from the service (0x%08X)", static_cast<unsigned>(hr));
    std::string text = ShownLines(out.size() == 1 ? std::get<std::string>(out[0]) : std::string(fallback));
    std::fprintf(SUCCEEDED(hr) ? stdout : stderr, "%s%s", text.c_str(), !text.empty() && text.back() == '\n' ? "" : "\n");
    return SUCCEEDED(hr) ? 0 : 1;
}

std::uint32_t U32(const BusValue& value) { return std::get<std::uint32_t>(value); }

int Serve(pellor::ServerConfig config)
{
#if defined(_WIN32)
    // The system letters its volumes itself: nothing to publish, and \\.\E: is the card's own volume.
    pellor::CDriveCardScanner scanner(&platform::ListDrives);
    pellor::CCardTableModel model;
    pellor::CPellorService service(config.readers ? &scanner : nullptr, &model, nullptr);
#else
    pellor::CSysfsCardScanner scanner;
    // Another tree is read through its own folders: the device database knows only the system's.
    if (!config.sysRoot.empty()) {
        platform::Roots().sys = config.sysRoot;
        scanner.SetDeviceSource(&pellor::CSysfsCardScanner::FolderDevices);
    }
    pellor::CCardTableModel model;
    pellor::CDosDevicesPublisher publisher(platform::DosDevicesFolder());
    pellor::CPellorService service(config.readers ? &scanner : nullptr, &model, &publisher);
#endif

    for (const auto& card : config.cards) {
        std::string error = model.AddVirtualCard(card.letter, card.type, card.path);
        if (!error.empty()) std::fprintf(stderr, "PellorServer: --card %c: %s\n", card.letter, error.c_str());
    }
    platform::ComServerHost host;
    // The first look, and the drive letters it publishes, wait until the name is ours: a second
    // server started in the same session must not replace or withdraw the running one's letters.
    [[maybe_unused]] bool started = false;
    host.SetStartHandler([&] {
        started = true;
        service.Rescan();
        if (!service.PublishError().empty())
            std::fprintf(stderr, "PellorServer: drive letters not published: %s\n", service.PublishError().c_str());
    });
    auto tick = [&] { service.Rescan(); };
    // After every call the polling period may have changed (a client started or ended polling).
    auto method = [&](const cardwire::Method& wire, auto fn) {
        host.AddMethod(cardwire::kInterface, wire.name, wire.in, wire.out,
                       [&, fn](const platform::ComCaller& caller, const std::vector<BusValue>& in,
                               std::vector<BusValue>* out) {
                           HRESULT hr = fn(caller.sender, in, out);
                           host.SetTicker(service.RescanPeriod(), tick);
                           return hr;
                       });
    };
    method(cardwire::kStartPolling, [&](const std::string& who, const std::vector<BusValue>& in, std::vector<BusValue>*) {
        return service.StartPolling(who, U32(in[0]), U32(in[1]));
    });
    method(cardwire::kEndPolling, [&](const std::string& who, const std::vector<BusValue>& in, std::vector<BusValue>*) {
        return service.EndPolling(who, U32(in[0]));
    });
    method(cardwire::kQueryReady, [&](const std::string& who, const std::vector<BusValue>& in, std::vector<BusValue>* out) {
        std::uint8_t status = 0xFF;
        HRESULT hr = service.QueryReady(who, U32(in[0]), &status);
        out->emplace_back(status);
        return hr;
    });
    method(cardwire::kGetCardTable, [&](const std::string& who, const std::vector<BusValue>& in, std::vector<BusValue>* out) {
        BusBytes table = std::get<BusBytes>(in[1]);
        HRESULT hr = service.GetCardTable(who, U32(in[0]), &table);
        out->emplace_back(std::move(table));
        return hr;
    });
    method(cardwire::kGetDevicePath, [&](const std::string& who, const std::vector<BusValue>& in, std::vector<BusValue>* out) {
        BusBytes path = std::get<BusBytes>(in[2]);
        HRESULT hr = service.GetDevicePath(who, U32(in[0]), U32(in[1]), &path);
        out->emplace_back(std::move(path));
        return hr;
    });
    method(cardwire::kBeginCardAccess, [&](const std::string& who, const std::vector<BusValue>& in, std::vector<BusValue>*) {
        return service.BeginCardAccess(who, U32(in[0]));
    });
    method(cardwire::kEndCardAccess, [&](const std::string& who, const std::vector<BusValue>& in, std::vector<BusValue>*) {
        const HRESULT hr = service.EndCardAccess(who, U32(in[0]));
        // The card is looked at after the answer, together with the events of its new partitions.
        if (hr == S_OK) host.SettleDeviceEvents();
        return hr;
    });

    auto control = [&](const cardwire::Method& wire, auto fn) {
        host.AddMethod(cardwire::kControlInterface, wire.name, wire.in, wire.out,
                       [fn](const platform::ComCaller&, const std::vector<BusValue>& in, std::vector<BusValue>* out) {
                           bool ok = false;
                           out->emplace_back(fn(in, &ok));
                           return ok ? S_OK : E_INVALIDARG;
                       });
    };
    control(cardwire::kInsertCard, [&](const std::vector<BusValue>& in, bool* ok) {
        return service.InsertCard(std::get<std::string>(in[0]), std::get<std::string>(in[1]), std::get<std::string>(in[2]), ok);
    });
    control(cardwire::kRemoveCard, [&](const std::vector<BusValue>& in, bool* ok) {
        return service.RemoveCard(std::get<std::string>(in[0]), ok);
    });
    control(cardwire::kListCards, [&](const std::vector<BusValue>&, bool* ok) {
        *ok = true;
        return service.ListCards();
    });

    // A card in a built-in reader, or a reader plugged in, is announced by the kernel: for a client
    // that watches the list, look once the burst of its events is over instead of at the next tick.
    // (Most USB readers announce no card change; the ticks find those.) With nobody watching, the
    // next table or path asked for looks first: a format's own partition events cost nothing then.
    host.SetDeviceEventHandler([&](const platform::DeviceEventBurst& burst) {
        const std::set<std::string>& subsystems = burst.subsystems;
        if (!subsystems.empty()) scanner.DeviceEventsSeen();
        if (subsystems.count("block") || subsystems.count("mmc") || subsystems.count("memstick")) {
            // The list of devices is read again only when one came or went: a format's own events
            // (its partitions read again) change what a slot holds, not which slots there are.
            if (burst.devicesCameOrWent) scanner.DevicesChanged();
            service.MarkStale();
        }
        if (service.RescanPeriod().count() > 0) service.RescanIfStale();
    });
    host.SetClientGoneHandler([&](const std::string& sender) {
        service.ClientGone(sender);
        host.SetTicker(service.RescanPeriod(), tick);
    });

    std::string error;
    int r = host.Run(platform::BusNameOfClass(CLSID_PellorServer), &error);
#if !defined(_WIN32)
    if (started) publisher.Withdraw();
#endif
    if (r == -EEXIST) {
        std::fprintf(stderr, "PellorServer: the service already runs in this session; change its cards with --insert and --remove\n");
        return 1;
    }
    if (r < 0) {
        std::fprintf(stderr, "PellorServer: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string busName = platform::BusNameOfClass(CLSID_PellorServer);
    pellor::ServerConfig config;
    std::vector<std::string> problems;
    pellor::LoadConfigFile(pellor::ConfigFilePath(), &config, &problems);
    for (const auto& problem : problems) std::fprintf(stderr, "PellorServer: %s\n", problem.c_str());

    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (IsWord(arg, "regserver")) {
            // Only an explicit word lets a copy take over from the installed service.
            const bool replaceInstalled = i + 1 < argc && std::strcmp(argv[i + 1], "--replace-installed") == 0;
            std::string error;
            if (!Register(busName, replaceInstalled, &error)) {
                std::fprintf(stderr, "PellorServer: cannot register: %s\n", error.c_str());
                return 1;
            }
            return 0;
        }
        if (IsWord(arg, "unregserver")) {
            std::string error;
            if (!Unregister(busName, &error)) {
                std::fprintf(stderr, "PellorServer: cannot unregister: %s\n", error.c_str());
                return 1;
            }
            return 0;
        }
        if (i == 0) continue;  // the program's own name
        if (IsWord(arg, "Embedding")) continue;  // started by COM for a client
        std::string option = arg;
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (option == "--help" || option == "-h") return Usage(stdout);
        if (option == "--bus-name") {
            std::printf("%s\n", busName.c_str());
            return 0;
        }
        if (option == "--card" || option == "--insert") {
            const char* text = value();
            pellor::VirtualCardEntry card;
            std::string error;
            if (!text || !pellor::ParseCardEntry(text, &card, &error)) {
                std::fprintf(stderr, "PellorServer: %s: %s\n", option.c_str(), text ? error.c_str() : "needs LETTER:TYPE:IMAGE");
                return 2;
            }
            if (option == "--insert")
                return Control(cardwire::kInsertCard, {std::string(1, card.letter), std::string(pellor::CardTypeText(card.type)), card.path});
            config.cards.push_back(card);
        } else if (option == "--remove") {
            const char* text = value();
            char letter = 0;
            if (!text || !pellor::ParseDriveLetter(text, &letter)) {
                std::fprintf(stderr, "PellorServer: --remove needs a drive letter such as E:\n");
                return 2;
            }
            return Control(cardwire::kRemoveCard, {std::string(1, letter)});
        } else if (option == "--list") {
            return Control(cardwire::kListCards, {});
        } else if (option == "--sysfs") {
            const char* text = value();
            if (!text) return Usage(stderr);
            config.sysRoot = text;
            config.readers = true;
        } else if (option == "--no-readers") {
            config.readers = false;
        } else {
            std::fprintf(stderr, "PellorServer: unknown option %s\n", arg);
            return Usage(stderr);
        }
    }
    return Serve(std::move(config));
}
