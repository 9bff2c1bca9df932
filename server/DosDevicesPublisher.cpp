// SPDX-License-Identifier: GPL-3.0-or-later
// Publishing the drive letters as symlinks.
#include "server/DosDevicesPublisher.h"

#include <filesystem>

#include "platform/PrivateFolder.h"

namespace fs = std::filesystem;

namespace pellor {
namespace {

std::string LinkName(char letter) { return std::string(1, static_cast<char>(letter - 'A' + 'a')) + ":"; }

bool IsLetterLink(const std::string& name)
{
    return name.size() == 2 && name[1] == ':' && name[0] >= 'a' && name[0] <= 'z';
}

}  // namespace

CDosDevicesPublisher::CDosDevicesPublisher(std::string folder) : m_strFolder(std::move(folder)) {}

CDosDevicesPublisher::~CDosDevicesPublisher() = default;

bool CDosDevicesPublisher::Publish(const std::map<char, std::string>& cards, std::string* error)
{
    if (!m_bPrepared) {
        if (!platform::PreparePrivateFolder(m_strFolder, error)) return false;
        m_bPrepared = true;
        // Links left by an earlier run that ended without cleaning up name nothing current.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(m_strFolder, ignored))
            if (IsLetterLink(entry.path().filename().string())) fs::remove(entry.path(), ignored);
        m_published.clear();
    }
    // A link that someone removed or bent elsewhere while the service runs is published again: the
    // card is still there, and without its link no program can reach it by its letter.
    for (auto it = m_published.begin(); it != m_published.end();) {
        std::error_code gone;
        const fs::path now = fs::read_symlink(fs::path(m_strFolder) / LinkName(it->first), gone);
        if (gone || now != fs::path(it->second)) it = m_published.erase(it);
        else ++it;
    }
    if (cards == m_published) return true;

    std::error_code failure;
    for (const auto& [letter, target] : m_published) {
        if (cards.count(letter)) continue;
        std::error_code ignored;
        fs::remove(fs::path(m_strFolder) / LinkName(letter), ignored);
    }
    for (const auto& [letter, target] : cards) {
        auto old = m_published.find(letter);
        if (old != m_published.end() && old->second == target) continue;
        fs::path link = fs::path(m_strFolder) / LinkName(letter);
        fs::path temporary = fs::path(m_strFolder) / ("." + LinkName(letter) + "new");
        std::error_code step;
        fs::remove(temporary, step);
        fs::create_symlink(target, temporary, step);
        if (!step) fs::rename(temporary, link, step);
        if (step && !failure) failure = step;
    }
    m_published = cards;
    if (failure) {
        if (error) *error = m_strFolder + ": " + failure.message();
        m_published.clear();  // try all of them again next time
        m_bPrepared = false;
        return false;
    }
    return true;
}

void CDosDevicesPublisher::Withdraw()
{
    std::error_code ignored;
    for (const auto& [letter, target] : m_published) fs::remove(fs::path(m_strFolder) / LinkName(letter), ignored);
    m_published.clear();
}

}  // namespace pellor
