// SPDX-License-Identifier: GPL-3.0-or-later
// The one main dialog as the layers below the user interface reach it.
#pragma once

#include "platform/CString.h"

class CWnd;
class CCardService;
struct CFailureReason;

// What the card-service client and the format job use of the main dialog. The window's CFormatDlg
// implements it, and so does whatever stands in for the dialog: the command line's CConsoleFormat
// around its job, a test's dialog.
class IMainDialog {
public:
    // The window that owns the client's message boxes and receives the job messages.
    virtual CWnd* MainWindow() = 0;
    virtual CCardService* CardService() = 0;
    // The device path of the card being formatted, fetched before the job starts.
    virtual const CString& DevicePath() const = 0;
    // Where the job leaves why it failed (an unset reason when it did not), just before it posts
    // WM_JOB_RESULT, so that the result's handler can tell the user.
    virtual void SetFailureReason(const CFailureReason& reason) = 0;

protected:
    ~IMainDialog() = default;
};

// The dialog that runs, registered by whoever runs it (the application before the modal loop, the
// command line around a job, a test) and cleared before it goes; null while none runs.
extern IMainDialog* g_pMainDlg;

// The dialog's answers, with what they are while no dialog runs: no window, no client, no path,
// and a reason that goes nowhere.
CWnd* MainDialogWindow(IMainDialog* dialog);
CCardService* MainDialogCardService(IMainDialog* dialog);
const CString& MainDialogDevicePath(IMainDialog* dialog);
void MainDialogSetFailureReason(IMainDialog* dialog, const CFailureReason& reason);
