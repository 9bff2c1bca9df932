// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog layer in one include: application, windows, dialogs, controls, message maps, data exchange.
#pragma once

#include "platform/CButton.h"
#include "platform/CComboBox.h"
#include "platform/CDataExchange.h"
#include "platform/CDialog.h"
#include "platform/CEdit.h"
#include "platform/CMenu.h"
#include "platform/CPaintDC.h"
#include "platform/CProgressCtrl.h"
#include "platform/CString.h"
#include "platform/CWinApp.h"
#include "platform/CWnd.h"
#include "platform/DialogTemplate.h"
#include "platform/MessageMap.h"
#include "platform/Messages.h"
#include "platform/WinUser.h"

// Maps a rectangle from dialog units of hDlg's template font to pixels.
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);
