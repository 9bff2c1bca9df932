// SPDX-License-Identifier: GPL-3.0-or-later
// Creating and checking the per-user folder of the drive-letter links.
#include "platform/PrivateFolder.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Process.h"
#include "platform/SystemCalls.h"

namespace platform {
namespace {

// Chooses where the per-user link folder lies and makes it ready for use. PreparePrivateFolder
// creates the missing levels of a path and then has CheckOwnFolder judge the last two, since a
// level that already existed may have any owner or mode. The lookup of the home folder in the
// password database stands apart from this.
bool CheckOwnFolder(const std::string& path, std::string* error)
{
    const SystemCalls& calls = Sys();
    struct stat info {};
    // lstat does not follow a link in the last component, so a link to a folder fails the folder
    // test below.
    if (calls.lstat(path.c_str(), &info) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = path + " is not a folder";
        return false;
    }
    if (info.st_uid != calls.geteuid()) {
        *error = path + " belongs to another user";
        return false;
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        *error = path + " can be written by other users";
        return false;
    }
    return true;
}

}  // namespace

std::string PasswordHomeFolder()
{
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        // The bus asks for the real user id, so this does too.
        int failure = ::getpwuid_r(Sys().getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the record did not fit. The buffer doubles, 4096 to 8192 and so on, until
        // it has reached 1 MiB; then the lookup gives up with an empty result.
        if (failure == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (failure != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return {};
        return found->pw_dir;
    }
}

std::string DosDevicesFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is passed over, as PreparePrivateFolder accepts absolute paths only.
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/miravel/dosdevices";
    return "/tmp/miravel-" + std::to_string(Sys().geteuid()) + "/dosdevices";
}

bool PreparePrivateFolder(const std::string& path, std::string* error)
{
    std::string ignored;
    if (!error) error = &ignored;
    if (path.empty() || path[0] != '/') {
        *error = "not an absolute path: " + path;
        return false;
    }
    // The search starts at 1 to skip the root slash. "/run/a/b" gives "/run", "/run/a" and, when
    // no slash is left, the whole path, after which the loop ends.
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        std::string prefix = path.substr(0, at);
        if (Sys().mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = prefix + ": " + std::strerror(errno);
            return false;
        }
        if (at == std::string::npos) break;
    }
    // The parent is checked as well because whoever can write to it could rename or replace the
    // folder inside.
    std::string parent = path.substr(0, path.rfind('/'));
    return CheckOwnFolder(parent, error) && CheckOwnFolder(path, error);
}

}  // namespace platform
