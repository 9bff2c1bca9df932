// SPDX-License-Identifier: GPL-3.0-or-later
// The drive letters given to card paths inside this process, which each system's volume resolver
// looks at before the letters of the system or the service.
#include <map>
#include <mutex>
#include <string>

#include "platform/Volumes.h"

namespace platform {
namespace {

struct MappedLetters {
    std::mutex lock;
    std::map<WCHAR, std::string> paths;
};

MappedLetters& Mapped()
{
    static MappedLetters letters;
    return letters;
}

}  // namespace

void MapDriveLetter(WCHAR letter, const std::string& path)
{
    MappedLetters& letters = Mapped();
    std::lock_guard guard(letters.lock);
    if (path.empty()) letters.paths.erase(letter);
    else letters.paths[letter] = path;
}

std::string MappedPathOf(WCHAR letter)
{
    MappedLetters& letters = Mapped();
    std::lock_guard guard(letters.lock);
    auto it = letters.paths.find(letter);
    return it == letters.paths.end() ? std::string() : it->second;
}

}  // namespace platform
