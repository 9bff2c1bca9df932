// SPDX-License-Identifier: GPL-3.0-or-later
// The one main dialog as the layers below the user interface reach it.
#pragma once

#include "platform/CString.h"

class CFormatDlg;
class CWnd;
class CCardService;
struct CFailureReason;

// Set by the application before the dialog runs, unchanged until the application ends (ui/).
extern CFormatDlg* g_pMainDlg;

// What the card-service client and the format job use of the dialog behind g_pMainDlg. Defined
// with the dialog (ui/); a test that runs these layers without the dialog links its own.
CWnd* MainDialogWindow(CFormatDlg* dialog);
CCardService* MainDialogCardService(CFormatDlg* dialog);
const CString& MainDialogDevicePath(CFormatDlg* dialog);
// Where the job leaves why it failed (an unset reason when it did not), just before it posts
// WM_JOB_RESULT, so that the result's handler can tell the user.
void MainDialogSetFailureReason(CFormatDlg* dialog, const CFailureReason& reason);
