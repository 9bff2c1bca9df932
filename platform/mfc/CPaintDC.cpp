// SPDX-License-Identifier: GPL-3.0-or-later
// CPaintDC: drawing into a window is left to GTK (see the header).
#include "platform/CPaintDC.h"

BOOL CPaintDC::DrawIcon(int, int, HICON hIcon) { return hIcon != nullptr && m_pWnd != nullptr ? TRUE : FALSE; }
