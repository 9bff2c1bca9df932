// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and reading the session bus's activation files.
#include "platform/ActivationFiles.h"

#include <filesystem>
#include <fstream>

#include "platform/PrivateFolder.h"
#include "platform/SystemCalls.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::string ServiceFileName(const std::string& busName) { return "dbus-1/services/" + busName + ".service"; }

// The first word of an Exec= value, split as the bus splits it (like a shell: single quotes keep
// everything, double quotes and a backslash outside quotes escape one character).
std::string FirstWord(const std::string& value)
{
    std::string word;
    std::size_t i = value.find_first_not_of(" \t");
    char quote = 0;
    for (; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0; else word += c;
        } else if (quote == '"') {
            if (c == '"') quote = 0;
            else if (c == '\\' && i + 1 < value.size()) word += value[++i];
            else word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\' && i + 1 < value.size()) {
            word += value[++i];
        } else if (c == ' ' || c == '\t') {
            break;
        } else {
            word += c;
        }
    }
    return word;
}

}  // namespace

std::string UserActivationFile(const std::string& busName)
{
    const char* data = Sys().getenv("XDG_DATA_HOME");
    std::string folder;
    if (data && data[0] == '/') {
        folder = data;
    } else if (std::string home = PasswordHomeFolder(); !home.empty()) {
        // Where the bus looks: the password database's home, which $HOME need not be.
        folder = home + "/.local/share";
    } else {
        return {};
    }
    return folder + "/" + ServiceFileName(busName);
}

std::vector<std::string> SystemActivationFiles(const std::string& busName)
{
    const char* dirs = Sys().getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    list += ":/usr/share";  // the bus's own data folder, searched whatever XDG_DATA_DIRS says
    std::vector<std::string> files;
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t end = list.find(':', at);
        if (end == std::string::npos) end = list.size();
        const std::string folder = list.substr(at, end - at);
        at = end + 1;
        if (folder.empty() || folder[0] != '/') continue;  // the bus ignores relative folders
        const std::string file = folder + "/" + ServiceFileName(busName);
        std::error_code error;
        bool seen = false;
        for (const std::string& known : files) seen = seen || fs::equivalent(known, file, error);
        if (!seen && fs::is_regular_file(file, error)) files.push_back(file);
    }
    return files;
}

std::string ActivationFileProgram(const std::string& file)
{
    std::ifstream in(file);
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') inSection = line.rfind("[D-BUS Service]", 0) == 0;
        if (inSection && line.rfind("Exec=", 0) == 0) return FirstWord(line.substr(5));
    }
    return {};
}

bool FindStaleActivationFile(const std::string& busName, std::string* file, std::string* program)
{
    const std::string user = UserActivationFile(busName);
    std::error_code error;
    if (user.empty() || !fs::is_regular_file(user, error)) return false;
    const std::string exec = ActivationFileProgram(user);
    // The bus starts the program by its path; a relative one cannot be judged from here.
    if (exec.empty() || exec[0] != '/' || fs::exists(exec, error)) return false;
    *file = user;
    *program = exec;
    return true;
}

}  // namespace platform
