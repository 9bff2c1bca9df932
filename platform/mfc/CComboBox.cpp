// SPDX-License-Identifier: GPL-3.0-or-later
// CComboBox: items, item data and selection of a drop-down list.
#include "platform/CComboBox.h"

#include "WindowState.h"

using platform::Aspect;
using platform::WindowState;

namespace {
// Case-insensitive order of a sorted list (the ASCII letters folded; other units by value).
int CompareNoCase(const CString& a, const CString& b)
{
    auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    const std::u16string& x = a.str();
    const std::u16string& y = b.str();
    std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t cx = fold(x[i]), cy = fold(y[i]);
        // Both units are already folded to lower case, so '_' (0x5F) sorts before 'a' (0x61), and
        // before 'A' as well.
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    // When one text is a prefix of the other, the shorter comes first: "Card" before "card 2".
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

// Rejects -1, the value curSel holds when nothing is selected, and every index when the list is
// empty.
bool InRange(const WindowState& state, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < state.items.size();
}
}  // namespace

// Returns the index where the item landed, which in a sorted list need not be the end. Its data
// starts at 0, so callers attach a value by passing that index to SetItemData.
int CComboBox::AddString(LPCWSTR lpszString)
{
    WindowState* state = State();
    if (!state || !lpszString) return CB_ERR;
    CString text(lpszString);
    std::size_t at = state->items.size();
    if (state->style & CBS_SORT) {
        // The scan passes equal texts, so duplicates keep their order of insertion: adding "b" to
        // "A", "B", "c" gives index 2. It relies on the items already being in this order.
        at = 0;
        while (at < state->items.size() && CompareNoCase(state->items[at].text, text) <= 0) ++at;
    }
    state->items.insert(state->items.begin() + static_cast<std::ptrdiff_t>(at), platform::ComboItem{text, 0});
    // The selection follows its item.
    if (state->curSel >= static_cast<int>(at)) ++state->curSel;
    state->Changed(Aspect::Items);
    return static_cast<int>(at);
}

// Returns the number of items left. An nIndex too large for int turns negative in the cast and is
// refused by InRange.
int CComboBox::DeleteString(UINT nIndex)
{
    WindowState* state = State();
    if (!state || !InRange(*state, static_cast<int>(nIndex))) return CB_ERR;
    int index = static_cast<int>(nIndex);
    state->items.erase(state->items.begin() + index);
    // Keeps curSel on the same item: with curSel 2, deleting item 0 makes it 1, while deleting
    // item 2 clears the selection.
    if (state->curSel == index) state->curSel = -1;
    else if (state->curSel > index) --state->curSel;
    state->Changed(Aspect::Items);
    return static_cast<int>(state->items.size());
}

void CComboBox::ResetContent()
{
    WindowState* state = State();
    if (!state) return;
    state->items.clear();
    state->curSel = -1;
    state->Changed(Aspect::Items);
}

int CComboBox::GetCount() const
{
    WindowState* state = State();
    return state ? static_cast<int>(state->items.size()) : CB_ERR;
}

int CComboBox::SetItemData(int nIndex, DWORD_PTR dwItemData)
{
    WindowState* state = State();
    if (!state || !InRange(*state, nIndex)) return CB_ERR;
    state->items[static_cast<std::size_t>(nIndex)].data = dwItemData;
    return 0;
}

// The error value is CB_ERR widened to DWORD_PTR, so an item storing that same value looks like a
// failure.
DWORD_PTR CComboBox::GetItemData(int nIndex) const
{
    WindowState* state = State();
    if (!state || !InRange(*state, nIndex)) return static_cast<DWORD_PTR>(CB_ERR);
    return state->items[static_cast<std::size_t>(nIndex)].data;
}

int CComboBox::GetCurSel() const
{
    WindowState* state = State();
    return state ? state->curSel : CB_ERR;
}

// An index out of range, -1 included, clears the selection and returns CB_ERR, so that result also
// follows a deliberate clear.
int CComboBox::SetCurSel(int nSelect)
{
    WindowState* state = State();
    if (!state) return CB_ERR;
    int selection = InRange(*state, nSelect) ? nSelect : -1;
    if (state->curSel != selection) {
        state->curSel = selection;
        state->Changed(Aspect::Selection);
    }
    return selection < 0 ? CB_ERR : selection;
}

int CComboBox::GetLBText(int nIndex, CString& rString) const
{
    // Emptied before the checks, so a failed call leaves no old text behind.
    rString.Empty();
    WindowState* state = State();
    if (!state || !InRange(*state, nIndex)) return CB_ERR;
    rString = state->items[static_cast<std::size_t>(nIndex)].text;
    return rString.GetLength();
}

int CComboBox::GetLBTextLen(int nIndex) const
{
    WindowState* state = State();
    if (!state || !InRange(*state, nIndex)) return CB_ERR;
    return state->items[static_cast<std::size_t>(nIndex)].text.GetLength();
}
