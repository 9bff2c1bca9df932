// SPDX-License-Identifier: GPL-3.0-or-later
// CPaintDC: the device context of a WM_PAINT handler. GTK draws the widgets itself and shows no client
// area for a minimized window, so drawing through it is a documented no-op.
#pragma once

#include "platform/WinUser.h"

class CWnd;

class CPaintDC {
public:
    explicit CPaintDC(CWnd* pWnd) : m_pWnd(pWnd) {}
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon);

private:
    CWnd* m_pWnd;
    HDC m_hDC = nullptr;
};
