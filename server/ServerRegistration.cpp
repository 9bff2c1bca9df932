// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the activation file atomically.
#include "server/ServerRegistration.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ActivationFiles.h"

namespace fs = std::filesystem;

namespace pellor {

// Registers and unregisters a program as the service the session bus starts for a bus name, by
// writing or removing one file in the user's folder. RegisterServer first asks
// InstalledServiceInTheWay, then creates the folder, writes the text to a temporary file and
// renames it into place. UnregisterServer gets its path from the same function, so it removes what
// was registered. Disk failures come back as false with a sentence.
std::string ActivationFilePath(const std::string& busName) { return platform::UserActivationFile(busName); }

std::string ActivationFileText(const std::string& busName, const std::string& executable)
{
    // The bus splits Exec= like a shell: a path with anything but plain characters goes in single
    // quotes, a single quote inside it as '\''.
    bool plain = executable.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+") ==
                 std::string::npos;
    std::string exec = executable;
    if (!plain) {
        exec = "'";
        // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
        // escaped quote and reopens it: /opt/it's becomes '/opt/it'\''s'.
        for (char ch : executable) exec += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        exec += "'";
    }
    return "[D-BUS Service]\nName=" + busName + "\nExec=" + exec + "\n";
}

std::string InstalledServiceInTheWay(const std::string& busName, const std::string& executable)
{
    std::error_code failure;
    for (const std::string& file : platform::SystemActivationFiles(busName)) {
        const std::string program = platform::ActivationFileProgram(file);
        // A file whose program is gone starts nothing: there is nothing to take over from.
        if (program.empty() || !fs::exists(program, failure)) continue;
        // Compares the files themselves, not their spelling, so a link to the same program is not
        // in the way. If the comparison fails it gives false, and the installed service counts as
        // in the way.
        if (fs::equivalent(program, executable, failure)) continue;
        return "the installed service (" + file + ", which starts " + program +
               ") serves every user; a registration of " + executable +
               " would take its place in this user's sessions. Give /regserver --replace-installed to do that "
               "anyway, and /unregserver to go back to the installed service";
    }
    return {};
}

bool RegisterServer(const std::string& busName, const std::string& executable, bool replaceInstalled,
                    std::string* error)
{
    if (!replaceInstalled) {
        *error = InstalledServiceInTheWay(busName, executable);
        if (!error->empty()) return false;
    }
    std::string path = ActivationFilePath(busName);
    if (path.empty()) {
        *error = "neither XDG_DATA_HOME nor the password database names a folder to register the service in";
        return false;
    }
    std::error_code failure;
    // The return value is also false when the folder already exists, so only the error code tells
    // failure.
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
        // Closing flushes the buffer, so a full disk may show only here; the stream is tested
        // afterwards. A failed open ends in the same test.
        out.close();
        if (!out) {
            *error = "cannot write " + temporary;
            fs::remove(temporary, failure);
            return false;
        }
    }
    // Both names are in one folder, so the rename stays on one file system; it replaces an earlier
    // registration.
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
    // remove gives false without an error when there is no file, so unregistering twice succeeds.
    // An empty path is caught before remove is called.
    if (path.empty() || (!fs::remove(path, failure) && failure)) {
        *error = path.empty() ? "no folder to unregister from" : path + ": " + failure.message();
        return false;
    }
    return true;
}

}  // namespace pellor
