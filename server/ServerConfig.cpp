// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing virtual-card entries (LETTER:TYPE:IMAGE) and the configuration file.
#include "server/ServerConfig.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/SystemCalls.h"
#include "server/CardSlot.h"

namespace pellor {

// Checks drive letters and virtual-card entries and fills a ServerConfig from a settings file.
// LoadConfigFile cuts each line into key and value and passes card values to ParseCardEntry, which
// leaves the letter to ParseDriveLetter. ConfigFilePath only names the file; an empty name makes
// LoadConfigFile return at once. No state is kept between calls: results go into the caller's
// objects, and bad input gives false or a sentence.
bool ParseDriveLetter(const std::string& text, char* letter)
{
    if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return false;
    char ch = text[0];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') return false;
    *letter = ch;
    return true;
}

// Fills card field by field as the checks pass, so after false it may already hold a new letter or
// type; use it only when the result is true.
bool ParseCardEntry(const std::string& text, VirtualCardEntry* card, std::string* error, bool requireAbsolute)
{
    std::size_t first = text.find(':');
    // Only the first two colons split the text: E:SD:/a:b.img has them at 1 and 4, and the path
    // keeps its own colon. Without a first colon the second search is skipped, since npos + 1
    // would wrap to 0.
    std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) {
        *error = "expected LETTER:TYPE:PATH, e.g. E:SD:/home/me/card.img, not \"" + text + "\"";
        return false;
    }
    if (!ParseDriveLetter(text.substr(0, first), &card->letter)) {
        *error = "\"" + text.substr(0, first) + "\" is not a drive letter (A to Z)";
        return false;
    }
    std::string type = text.substr(first + 1, second - first - 1);
    if (!ParseCardType(type, &card->type)) {
        *error = "unknown card type \"" + type + "\" (CF, SM, SD, MS, xD, Nand, Multi, MMC, MSPRO)";
        return false;
    }
    std::string path = text.substr(second + 1);
    if (path.empty()) {
        *error = "no image path in \"" + text + "\"";
        return false;
    }
    if (requireAbsolute && !std::filesystem::path(path).is_absolute()) {
        *error = "the image path must be absolute: " + path;
        return false;
    }
    std::error_code ignored;
    // lexically_normal folds . and .. by text alone, so /a/../b.img becomes /b.img and the image
    // need not exist.
    card->path = std::filesystem::absolute(path, ignored).lexically_normal().string();
    return true;
}

std::string ConfigFilePath()
{
    const char* config = platform::Sys().getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative value is passed over for HOME.
    if (config && config[0] == '/') return std::string(config) + "/miravel/PellorServer.conf";
    const char* home = platform::Sys().getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/miravel/PellorServer.conf";
    return {};
}

// Adds to config without clearing it: card lines pile up, while a later sysfs path replaces an
// earlier one.
void LoadConfigFile(const std::string& path, ServerConfig* config, std::vector<std::string>* errors)
{
    if (path.empty()) return;
    std::string text;
    if (!platform::Sys().readFile(path.c_str(), &text)) return;  // no file: nothing configured
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::size_t end = line.find_last_not_of(" \t\r");
        line = line.substr(start, end - start + 1);
        std::size_t space = line.find_first_of(" \t");
        std::string key = line.substr(0, space);
        // The line is already trimmed, so text must follow the blank. Only the first run of blanks
        // separates, so a path with spaces stays whole.
        std::string value = space == std::string::npos ? std::string() : line.substr(line.find_first_not_of(" \t", space));
        std::string where = path + ":" + std::to_string(number) + ": ";
        if (key == "card") {
            VirtualCardEntry card;
            std::string error;
            // The service may be started by the bus in any folder, so a relative path would mean nothing.
            if (ParseCardEntry(value, &card, &error, true)) {
                config->cards.push_back(card);
            } else {
                errors->push_back(where + error);
            }
        } else if (key == "sysfs") {
            if (value == "none") {
                config->readers = false;
            } else if (!value.empty() && value[0] == '/') {
                config->sysRoot = value;
            } else {
                errors->push_back(where + "sysfs needs an absolute path or none");
            }
        } else {
            errors->push_back(where + "unknown setting \"" + key + "\"");
        }
    }
}

}  // namespace pellor
