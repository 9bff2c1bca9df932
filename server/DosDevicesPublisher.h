// SPDX-License-Identifier: GPL-3.0-or-later
// CDosDevicesPublisher: one symlink per present card, "<letter>:" -> its device or image, in the
// folder the volume path "\\.\E:" is resolved through (platform/PrivateFolder.h says where).
#pragma once

#include <map>
#include <string>

#include "server/DriveLetterPublisher.h"

namespace pellor {

class CDosDevicesPublisher final : public CDriveLetterPublisher {
public:
    explicit CDosDevicesPublisher(std::string folder);
    ~CDosDevicesPublisher() override;
    CDosDevicesPublisher(const CDosDevicesPublisher&) = delete;
    CDosDevicesPublisher& operator=(const CDosDevicesPublisher&) = delete;

    // Makes the folder hold exactly the links of cards (letter 'A'..'Z' -> path); links are replaced
    // by a rename, so a reader never finds a letter missing while it changes. False with a sentence
    // in error when the folder cannot be used safely; nothing is published then.
    bool Publish(const std::map<char, std::string>& cards, std::string* error) override;
    // Removes every link this service published (the service ends).
    void Withdraw() override;
    const std::string& Folder() const { return m_strFolder; }

private:
    std::string m_strFolder;
    bool m_bPrepared = false;
    std::map<char, std::string> m_published;
};

}  // namespace pellor
