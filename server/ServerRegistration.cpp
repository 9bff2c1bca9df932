// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the activation file atomically.
#include "server/ServerRegistration.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/PrivateFolder.h"
#include "platform/SystemCalls.h"

namespace fs = std::filesystem;

namespace pellor {

std::string ActivationFilePath(const std::string& busName)
{
    const char* data = platform::Sys().getenv("XDG_DATA_HOME");
    std::string folder;
    if (data && data[0] == '/') {
        folder = data;
    } else if (std::string home = platform::PasswordHomeFolder(); !home.empty()) {
        // Where the bus looks: the password database's home, which $HOME need not be.
        folder = home + "/.local/share";
    } else {
        return {};
    }
    return folder + "/dbus-1/services/" + busName + ".service";
}

std::string ActivationFileText(const std::string& busName, const std::string& executable)
{
    // The bus splits Exec= like a shell: a path with anything but plain characters goes in single
    // quotes, a single quote inside it as '\''.
    bool plain = executable.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+") ==
                 std::string::npos;
    std::string exec = executable;
    if (!plain) {
        exec = "'";
        for (char ch : executable) exec += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        exec += "'";
    }
    return "[D-BUS Service]\nName=" + busName + "\nExec=" + exec + "\n";
}

bool RegisterServer(const std::string& busName, const std::string& executable, std::string* error)
{
    std::string path = ActivationFilePath(busName);
    if (path.empty()) {
        *error = "neither XDG_DATA_HOME nor the password database names a folder to register the service in";
        return false;
    }
    std::error_code failure;
    fs::create_directories(fs::path(path).parent_path(), failure);
    if (failure) {
        *error = fs::path(path).parent_path().string() + ": " + failure.message();
        return false;
    }
    // Written beside and renamed over, so that the bus never reads half a file.
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << ActivationFileText(busName, executable);
        out.close();
        if (!out) {
            *error = "cannot write " + temporary;
            fs::remove(temporary, failure);
            return false;
        }
    }
    fs::rename(temporary, path, failure);
    if (failure) {
        *error = path + ": " + failure.message();
        return false;
    }
    return true;
}

bool UnregisterServer(const std::string& busName, std::string* error)
{
    std::string path = ActivationFilePath(busName);
    std::error_code failure;
    if (path.empty() || (!fs::remove(path, failure) && failure)) {
        *error = path.empty() ? "no folder to unregister from" : path + ": " + failure.message();
        return false;
    }
    return true;
}

}  // namespace pellor
