// SPDX-License-Identifier: GPL-3.0-or-later
// ServerConfig: what PellorServer is told at start (command line and configuration file).
//
// The configuration file is $XDG_CONFIG_HOME/miravel/PellorServer.conf (~/.config when XDG_CONFIG_HOME
// is unset). One setting per line; blank lines and lines starting with '#' are ignored:
//   card E:SD:/home/me/cards/sd.img     a virtual card: drive letter, card type, absolute image path
//   sysfs /path/to/tree                 read reader slots from another sysfs tree ("none": no readers)
// A line that cannot be understood is reported on standard error with its number and skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellor {

struct VirtualCardEntry {
    char letter = 0;
    std::uint8_t type = 0;
    std::string path;
};

// "E:SD:/path/card.img" (the path may itself hold colons); relative paths are made absolute against
// the current folder unless requireAbsolute. False with a sentence in error for anything else.
bool ParseCardEntry(const std::string& text, VirtualCardEntry* card, std::string* error, bool requireAbsolute = false);
// "E:" or "E".
bool ParseDriveLetter(const std::string& text, char* letter);

struct ServerConfig {
    std::vector<VirtualCardEntry> cards;
    // A sysfs tree to read the card readers from in place of the system's own (empty).
    std::string sysRoot;
    bool readers = true;
};

std::string ConfigFilePath();
// Reads the file when it exists; problems go to errors (one sentence each).
void LoadConfigFile(const std::string& path, ServerConfig* config, std::vector<std::string>* errors);

}  // namespace pellor
