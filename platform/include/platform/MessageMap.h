// SPDX-License-Identifier: GPL-3.0-or-later
// Message maps: a table per class that routes messages and control notifications to member handlers.
#pragma once

#include "platform/WinUser.h"

class CCmdTarget;

namespace platform {

using MessageThunk = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

// One row of a map. For WM_COMMAND rows, code is the notification (BN_CLICKED, CBN_SELENDOK, 0 for
// a plain command) and id the control or command id; other rows match on message alone. A row with
// a null thunk ends the table.
struct MessageMapEntry {
    UINT message;
    UINT code;
    UINT id;
    MessageThunk thunk;
};

struct MessageMap {
    const MessageMap* (*baseMap)();
    const MessageMapEntry* entries;
};

// The first row of map or of its bases (derived class first) that takes the message.
const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, UINT code, UINT id);

}  // namespace platform

// Anything that can receive commands through a message map: windows and the application.
class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;

    // Runs the handler the map has for a command (WM_COMMAND with id and notification code).
    virtual BOOL OnCmdMsg(UINT nID, int nCode);

protected:
    static const platform::MessageMap* GetThisMessageMap();
    virtual const platform::MessageMap* GetMessageMap() const;
};

#define DECLARE_MESSAGE_MAP()                                    \
protected:                                                       \
    static const ::platform::MessageMap* GetThisMessageMap();    \
    const ::platform::MessageMap* GetMessageMap() const override;

// The rows between BEGIN_MESSAGE_MAP and END_MESSAGE_MAP are matched in the order written, the
// class's own rows before those of its base. Handlers are named by pointer to member (&CMyDlg::OnX)
// for commands and private messages; the WM_ rows call the fixed handler names of CWnd.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                       \
    const ::platform::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); }   \
    const ::platform::MessageMap* theClass::GetThisMessageMap()                                     \
    {                                                                                                \
        using ThisClass [[maybe_unused]] = theClass;                                                 \
        using TheBaseClass = baseClass;                                                              \
        static const ::platform::MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                                  \
    { 0, 0, 0, nullptr }                                                                   \
    }                                                                                      \
    ;                                                                                      \
    static const ::platform::MessageMap map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                                           \
    }

#define MIRAVEL_MAP_THUNK(...) \
    [](CCmdTarget * pTarget, [[maybe_unused]] WPARAM wParam, [[maybe_unused]] LPARAM lParam) -> LRESULT { __VA_ARGS__ }
#define MIRAVEL_THIS static_cast<ThisClass*>(pTarget)

#define ON_COMMAND(id, memberFxn) \
    {WM_COMMAND, 0, static_cast<UINT>(id), MIRAVEL_MAP_THUNK((MIRAVEL_THIS->*(memberFxn))(); return 0;)},
#define ON_CONTROL(code, id, memberFxn) \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), MIRAVEL_MAP_THUNK((MIRAVEL_THIS->*(memberFxn))(); return 0;)},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELENDOK(id, memberFxn) ON_CONTROL(CBN_SELENDOK, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
// A private message (WM_USER + n, WM_APP + n) to LRESULT Handler(WPARAM, LPARAM).
#define ON_MESSAGE(message, memberFxn) \
    {static_cast<UINT>(message), 0, 0, MIRAVEL_MAP_THUNK(return (MIRAVEL_THIS->*(memberFxn))(wParam, lParam);)},

#define ON_WM_TIMER() {WM_TIMER, 0, 0, MIRAVEL_MAP_THUNK(MIRAVEL_THIS->OnTimer(static_cast<UINT_PTR>(wParam)); return 0;)},
#define ON_WM_SYSCOMMAND() \
    {WM_SYSCOMMAND, 0, 0, MIRAVEL_MAP_THUNK(MIRAVEL_THIS->OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;)},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, MIRAVEL_MAP_THUNK(MIRAVEL_THIS->OnDestroy(); return 0;)},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, MIRAVEL_MAP_THUNK(MIRAVEL_THIS->OnPaint(); return 0;)},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, MIRAVEL_MAP_THUNK(MIRAVEL_THIS->OnClose(); return 0;)},
#define ON_WM_QUERYDRAGICON() \
    {WM_QUERYDRAGICON, 0, 0, MIRAVEL_MAP_THUNK(return reinterpret_cast<LRESULT>(MIRAVEL_THIS->OnQueryDragIcon());)},
