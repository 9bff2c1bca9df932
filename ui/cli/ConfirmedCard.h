// SPDX-License-Identifier: GPL-3.0-or-later
// The card the warning named, held to its drive letter until the run ends.
#pragma once

#include <string>

#include "platform/FileApi.h"
#include "platform/Volumes.h"

// Holds the drive letter to the card or file the warning named, identified as the warning was
// shown: a link or file swapped, or another card given the letter, while the prompt waits is then
// refused by the job rather than written. Nothing is held for a path that reaches no card now; the
// job finds that out for itself.
class CConfirmedCard {
public:
    explicit CConfirmedCard(const std::string& path) : m_strPath(path)
    {
        m_bKnown = platform::IdentifyCardPath(path, &m_identity) == TRUE;
    }
    ~CConfirmedCard()
    {
        if (m_letter) platform::ForgetExpectedCard(m_letter);
    }
    CConfirmedCard(const CConfirmedCard&) = delete;
    CConfirmedCard& operator=(const CConfirmedCard&) = delete;
    void HoldLetter(int drive)
    {
        if (!m_bKnown) return;
        m_letter = static_cast<WCHAR>(u'A' + drive);
        platform::ExpectCardOnLetter(m_letter, m_identity, m_strPath);
    }

private:
    std::string m_strPath;
    platform::CardIdentity m_identity;
    bool m_bKnown = false;
    WCHAR m_letter = 0;
};
