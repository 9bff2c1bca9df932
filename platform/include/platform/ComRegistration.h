// SPDX-License-Identifier: GPL-3.0-or-later
// Registering a COM local server with the system (Windows): /regserver and /unregserver.
// (On Linux a server registers with the session bus instead; see server/ServerRegistration.h.)
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace platform {

// Writes the class key (Software\Classes\CLSID\{clsid}: its description, LocalServer32 with the
// quoted executable, TypeLib) and registers the type library embedded in the executable. Per
// machine when this user may write there, for this user otherwise; where names the hive written.
// False with a sentence in error.
bool RegisterComLocalServer(const CLSID& clsid, const std::string& executable, const std::string& description,
                            std::string* where, std::string* error);
// Removes the class key and the type library's registration from both hives.
bool UnregisterComLocalServer(const CLSID& clsid, const std::string& executable, std::string* error);

}  // namespace platform
