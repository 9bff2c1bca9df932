// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatDlg::Run: the worker thread's body, the shared job sequence with the label read from its control.
#include "job/CapacityCheckThread.h"
#include "job/JobThreadBody.h"
#include "ui/FormatDlg.h"

void CFormatDlg::Run()
{
    if (m_bCheckJob) {
        RunCapacityCheckThread(m_hWnd, m_nJobDrive, &m_checkVerdict);
        return;
    }
    // From the worker thread the request goes to the UI thread, which answers it from its message loop.
    RunFormatJobThread(m_hWnd, m_nJobDrive, m_bFreeDos, m_strFreeDosDir, [this] {
        CString label;
        m_editLabel.GetWindowText(label);
        return label;
    }, m_dwSectorLimit, m_jobLayout, m_jobPass, &m_passOutcome);
}
