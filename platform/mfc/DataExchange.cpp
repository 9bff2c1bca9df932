// SPDX-License-Identifier: GPL-3.0-or-later
// DDX_ routines: binding control objects and exchanging check state and text.
#include <cstdio>

#include "WindowState.h"
#include "platform/CDataExchange.h"
#include "platform/CWnd.h"

namespace {
platform::WindowState* Control(CDataExchange* pDX, int nIDC)
{
    CWnd* item = pDX && pDX->m_pDlgWnd ? pDX->m_pDlgWnd->GetDlgItem(nIDC) : nullptr;
    platform::WindowState* state = item ? platform::FindWindowState(item->m_hWnd) : nullptr;
    // A data map naming a control the template lacks is a programming error; it is reported and the
    // exchange goes on with the other controls.
    if (!state) std::fprintf(stderr, "miravel: no dialog control with id %d for data exchange\n", nIDC);
    return state;
}
}  // namespace

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    if (rControl.m_hWnd) return;
    if (platform::WindowState* state = Control(pDX, nIDC)) rControl.Attach(state->hwnd);
}

void DDX_Check(CDataExchange* pDX, int nIDC, int& value)
{
    platform::WindowState* state = Control(pDX, nIDC);
    if (!state) return;
    if (pDX->m_bSaveAndValidate) {
        value = state->check;
        return;
    }
    int check = (value == BST_CHECKED) ? BST_CHECKED : BST_UNCHECKED;  // out-of-range values show unchecked
    if (state->check != check) {
        state->check = check;
        state->Changed(platform::Aspect::Check);
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value)
{
    platform::WindowState* state = Control(pDX, nIDC);
    if (!state) return;
    if (pDX->m_bSaveAndValidate) {
        value = state->text;
    } else if (!(state->text == value)) {
        state->text = value;
        state->Changed(platform::Aspect::Text);
    }
}
