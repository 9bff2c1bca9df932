// SPDX-License-Identifier: GPL-3.0-or-later
// The card service on the bus: interface and method names and their D-Bus signatures, shared by the
// client's proxy and by PellorServer.
//
// Every reply starts with the server's HRESULT ("i"); the signatures below are what follows it.
// A SAFEARRAY of bytes travels as "ay" both ways: the client sends what its array holds, the server
// answers with the array's new contents.
#pragma once

namespace cardwire {

inline constexpr const char* kInterface = "org.miravel.ICardService";

struct Method {
    const char* name;
    const char* in;
    const char* out;
};

inline constexpr Method kStartPolling{"StartPolling", "uu", ""};      // process id, value
inline constexpr Method kEndPolling{"EndPolling", "u", ""};
inline constexpr Method kQueryReady{"QueryReady", "u", "y"};          // -> status byte
inline constexpr Method kGetCardTable{"GetCardTable", "uay", "ay"};   // table in, table out
inline constexpr Method kGetDevicePath{"GetDevicePath", "uuay", "ay"};  // index, buffer in, buffer out
inline constexpr Method kBeginCardAccess{"BeginCardAccess", "u", ""};
inline constexpr Method kEndCardAccess{"EndCardAccess", "u", ""};

// PellorServer's own control interface (insert and remove virtual cards, list the table); answers
// are sentences for the person at the command line.
inline constexpr const char* kControlInterface = "org.miravel.PellorControl";
inline constexpr Method kInsertCard{"InsertCard", "sss", "s"};  // letter, type name, absolute image path
inline constexpr Method kRemoveCard{"RemoveCard", "s", "s"};    // letter
inline constexpr Method kListCards{"ListCards", "", "s"};

}  // namespace cardwire
