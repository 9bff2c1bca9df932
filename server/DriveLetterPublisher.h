// SPDX-License-Identifier: GPL-3.0-or-later
// CDriveLetterPublisher: makes the service's drive letters reachable as volume paths ("\\.\E:")
// where the system does not letter the cards itself.
#pragma once

#include <map>
#include <string>

namespace pellor {

class CDriveLetterPublisher {
public:
    virtual ~CDriveLetterPublisher() = default;
    // Makes exactly the letters of cards (letter 'A'..'Z' -> path) reachable; false with a
    // sentence in error when nothing could be published.
    virtual bool Publish(const std::map<char, std::string>& cards, std::string* error) = 0;
    // Takes back every letter published (the service ends).
    virtual void Withdraw() = 0;
};

}  // namespace pellor
