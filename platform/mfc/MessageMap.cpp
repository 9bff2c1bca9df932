// SPDX-License-Identifier: GPL-3.0-or-later
// Message-map lookup and command routing.
#include "platform/MessageMap.h"

namespace platform {

// The search starts at the given map and moves on to its bases, stopping at the first match, so an
// entry in a derived class hides a base class's entry for the same message.
const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, UINT code, UINT id)
{
    for (; map; map = map->baseMap ? map->baseMap() : nullptr) {
        // A null thunk ends the table, so a map with nothing but that terminator is valid and
        // simply passes the search on.
        for (const MessageMapEntry* entry = map->entries; entry && entry->thunk; ++entry) {
            if (entry->message != message) continue;
            // Other messages match on their number alone; code and id are ignored.
            if (message == WM_COMMAND && (entry->code != code || entry->id != id)) continue;
            return entry;
        }
    }
    return nullptr;
}

}  // namespace platform

const platform::MessageMap* CCmdTarget::GetThisMessageMap()
{
    static const platform::MessageMapEntry entries[] = {{0, 0, 0, nullptr}};
    static const platform::MessageMap map = {nullptr, entries};
    return &map;
}

const platform::MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode)
{
    const platform::MessageMapEntry* entry =
        platform::FindMessageEntry(GetMessageMap(), WM_COMMAND, static_cast<UINT>(nCode) & 0xFFFFu, nID & 0xFFFFu);
    if (!entry) return FALSE;
    entry->thunk(this, 0, 0);
    return TRUE;
}
