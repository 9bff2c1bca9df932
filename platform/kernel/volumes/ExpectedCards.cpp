// SPDX-License-Identifier: GPL-3.0-or-later
// The cards the user confirmed, by drive letter: what each system's volume resolver holds a letter to.
#include <map>
#include <mutex>
#include <string>

#include "platform/Volumes.h"

namespace platform {
namespace {

// Remembers, for the whole process, which card was confirmed for each drive letter, so that a
// resolver can compare it with what it finds later. The three functions share one map, reached
// through Expected(), and hold its lock for the whole access. ExpectedCardOf hands out copies,
// which stay valid after the lock is released.
struct ExpectedCard {
    CardIdentity identity;
    std::string shownPath;
};

struct ExpectedCards {
    std::mutex lock;
    std::map<WCHAR, ExpectedCard> letters;
};

ExpectedCards& Expected()
{
    static ExpectedCards cards;
    return cards;
}

}  // namespace

void ExpectCardOnLetter(WCHAR letter, const CardIdentity& identity, const std::string& shownPath)
{
    ExpectedCards& cards = Expected();
    std::lock_guard guard(cards.lock);
    // Confirming a letter again replaces its earlier card.
    cards.letters[letter] = {identity, shownPath};
}

void ForgetExpectedCard(WCHAR letter)
{
    ExpectedCards& cards = Expected();
    std::lock_guard guard(cards.lock);
    cards.letters.erase(letter);
}

bool ExpectedCardOf(WCHAR letter, CardIdentity* identity, std::string* shownPath)
{
    ExpectedCards& cards = Expected();
    std::lock_guard guard(cards.lock);
    auto it = cards.letters.find(letter);
    // Both outputs stay untouched for an unknown letter.
    if (it == cards.letters.end()) return false;
    *identity = it->second.identity;
    *shownPath = it->second.shownPath;
    return true;
}

}  // namespace platform
