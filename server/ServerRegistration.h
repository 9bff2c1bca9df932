// SPDX-License-Identifier: GPL-3.0-or-later
// Installing and removing PellorServer's D-Bus activation file ("/regserver", "/unregserver").
//
// The file is $XDG_DATA_HOME/dbus-1/services/<bus name>.service (under the home folder of the password
// database when XDG_DATA_HOME is unset, as the bus has it, whatever $HOME says), one of the folders a session bus looks in for services it may start; the
// bus notices a new file there by itself. It names the bus name and this executable.
#pragma once

#include <string>

namespace pellor {

std::string ActivationFilePath(const std::string& busName);
// The contents for executable (an absolute path), quoted for the bus's Exec= parser where needed.
std::string ActivationFileText(const std::string& busName, const std::string& executable);
// Why registering executable would silently take over from the installed service: a system-wide
// activation file of busName starts another program that exists. Empty when nothing is in the way.
std::string InstalledServiceInTheWay(const std::string& busName, const std::string& executable);
// Both false with a sentence in error when the file cannot be written or removed. RegisterServer
// also refuses while the installed service is in the way, unless replaceInstalled is set.
bool RegisterServer(const std::string& busName, const std::string& executable, bool replaceInstalled,
                    std::string* error);
bool UnregisterServer(const std::string& busName, std::string* error);

}  // namespace pellor
