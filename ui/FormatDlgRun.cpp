// CFormatDlg::Run: the body of the worker thread, one format job between WM_JOB_BEGIN and WM_JOB_END.
#include "job/FormatJob.h"
#include "job/JobMessages.h"
#include "ui/FormatDlg.h"

void CFormatDlg::Run()
{
    PostMessage(WM_JOB_BEGIN, 0, 0);

    // From this thread the request goes to the UI thread, which answers it from its message loop.
    CString label;
    SetLastError(ERROR_SUCCESS);
    m_editLabel.GetWindowText(label);
    if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) {
        // The window's thread has gone: the label the user typed cannot be had, and nobody is left to
        // see a result. Formatting under another label is not what was asked; nothing is written.
        PostMessage(WM_JOB_END, 0, 0);
        return;
    }

    {
        CFormatJob job;
        job.SetFreeDosDir(m_strFreeDosDir);
        job.SetLabel(label);
        job.Run(m_nJobDrive, m_bFreeDos);  // the job has posted its own result
        PostMessage(WM_JOB_END, 0, 0);
    }  // the job, and with it the card device, goes only after WM_JOB_END is on its way
}
