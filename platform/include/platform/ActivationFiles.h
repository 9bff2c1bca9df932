// SPDX-License-Identifier: GPL-3.0-or-later
// The session bus's activation files of a service: the per-user one "/regserver" writes, the
// system-wide ones a package installs, and the program each of them starts.
#pragma once

#include <string>
#include <vector>

namespace platform {

// $XDG_DATA_HOME/dbus-1/services/<busName>.service, under the password database's home folder when
// XDG_DATA_HOME is unset or not absolute (as the bus has it); empty when neither names a folder.
std::string UserActivationFile(const std::string& busName);

// The system-wide activation files of busName that exist, in the order the bus reads them: each
// folder of XDG_DATA_DIRS (/usr/local/share:/usr/share when unset), then /usr/share.
std::vector<std::string> SystemActivationFiles(const std::string& busName);

// The program an activation file's Exec= line starts (its first word, unquoted as the bus splits
// it); empty when the file cannot be read or has no such line.
std::string ActivationFileProgram(const std::string& file);

// Whether this user's activation file of busName starts a program that no longer exists (it was
// written by "/regserver" of a copy since deleted): then the bus cannot start the service, and the
// installed one is not started in its place. True with the file and the program it names.
bool FindStaleActivationFile(const std::string& busName, std::string* file, std::string* program);

}  // namespace platform
