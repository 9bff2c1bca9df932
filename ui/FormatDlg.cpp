// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatDlg's shell: construction, data exchange, start-up and shutdown order, system menu and icon.
#include "ui/FormatDlg.h"

#include "job/CapacityCheckThread.h"
#include "job/FailureReason.h"
#include "platform/ActivationFiles.h"
#include "platform/ComTransport.h"

#include "res/resource.h"
#include "service/CardServiceIds.h"
#include "ui/AboutDlg.h"

CFormatDlg::CFormatDlg(CWnd* pParent)
    : CDialog(IDD_FORMAT_DIALOG, pParent),
      m_nRefreshTimer(0),
      m_nPreselectedDrive(-1),
      m_nJobDrive(-1),
      m_bFreeDos(1),
      m_hIcon(AfxGetApp()->LoadIcon(IDR_MAINFRAME))
{
}

CFormatDlg::~CFormatDlg() = default;

void CFormatDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_FREEDOS_CHECK, m_btnFreeDos);
    DDX_Control(pDX, IDC_PROGRESS, m_ctlProgress);
    DDX_Control(pDX, IDC_LABEL_EDIT, m_editLabel);
    DDX_Control(pDX, IDOK, m_btnStart);
    DDX_Control(pDX, IDC_DEVICE_COMBO, m_comboDevice);
    DDX_Control(pDX, IDC_FILE_SYSTEM_COMBO, m_comboFileSystem);
    DDX_Control(pDX, IDC_ERASE_FIRST_CHECK, m_btnEraseFirst);
    DDX_Control(pDX, IDC_OVERWRITE_FIRST_CHECK, m_btnOverwriteFirst);
    DDX_Check(pDX, IDC_FREEDOS_CHECK, m_bFreeDos);
}

BEGIN_MESSAGE_MAP(CFormatDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_DESTROY()
    ON_WM_TIMER()
    ON_BN_CLICKED(IDC_FREEDOS_CHECK, &CFormatDlg::OnFreeDosClicked)
    ON_BN_CLICKED(IDC_ERASE_FIRST_CHECK, &CFormatDlg::OnEraseFirstClicked)
    ON_BN_CLICKED(IDC_OVERWRITE_FIRST_CHECK, &CFormatDlg::OnOverwriteFirstClicked)
    ON_EN_CHANGE(IDC_LABEL_EDIT, &CFormatDlg::OnLabelChanged)
    ON_CBN_SELENDOK(IDC_DEVICE_COMBO, &CFormatDlg::OnDeviceSelEndOk)
    ON_MESSAGE(WM_JOB_END, &CFormatDlg::OnJobEnd)
    ON_MESSAGE(WM_JOB_BEGIN, &CFormatDlg::OnJobBegin)
    ON_MESSAGE(WM_JOB_PROGRESS, &CFormatDlg::OnJobProgress)
    ON_MESSAGE(WM_JOB_RESULT, &CFormatDlg::OnJobResult)
    ON_MESSAGE(WM_JOB_CHECK_RESULT, &CFormatDlg::OnCheckResult)
    ON_MESSAGE(WM_JOB_PASS_PROGRESS, &CFormatDlg::OnPassProgress)
END_MESSAGE_MAP()

BOOL CFormatDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    // The About item goes at the end of the system menu, behind a separator; without its string
    // (a damaged string table) the menu is left as it is.
    static_assert((IDM_ABOUTBOX & 0xFFF0) == IDM_ABOUTBOX, "system-menu commands keep their low four bits clear");
    if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty()) {
            CString strCheckMenu;
            strCheckMenu.LoadString(IDS_CHECK_MENU);
            if (!strCheckMenu.IsEmpty()) pSysMenu->AppendMenu(MF_STRING, IDM_CHECKCAPACITY, strCheckMenu);
            CString strTestMenu;
            strTestMenu.LoadString(IDS_MENU_SURFACE_TEST);
            if (!strTestMenu.IsEmpty()) pSysMenu->AppendMenu(MF_STRING, IDM_SURFACETEST, strTestMenu);
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // Connect returns once the service is ready or has failed; on failure it has told the user and
    // the dialog opens with an empty list.
    Init();
    Connect();
    if (!m_pService) ExplainUnreachableService();

    StartRefreshTimer();
    InitControls();
    ParseCommandLine();
    RefreshDevices();
    return TRUE;
}

void CFormatDlg::OnDestroy()
{
    StopRefreshTimer();
    Disconnect();
    Free();
    CDialog::OnDestroy();
}

void CFormatDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    // The system adds its own flags in the low four bits of a menu command.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else if ((nID & 0xFFF0) == IDM_CHECKCAPACITY) {
        OnCheckCapacity();
    } else if ((nID & 0xFFF0) == IDM_SURFACETEST) {
        OnSurfaceTest();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

// A minimized dialog draws its own icon on Windows. Under a window manager the icon of a minimized
// window comes from SetIcon, so the layer reports no window as iconic and painting is left to it.
void CFormatDlg::OnPaint()
{
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        int x = (rect.Width() - cxIcon + 1) / 2;
        int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CFormatDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}

void CFormatDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == TIMER_REFRESH) {
        RefreshDevices();
    } else if (nIDEvent == TIMER_CLOSE_WAIT) {
        if (IsFinished() == 1) {
            KillTimer(TIMER_CLOSE_WAIT);
            PostMessage(WM_CLOSE);
        } else {
            // The job does not look at the stop event: it is not cut short, only polled for its end.
            SignalStop();
        }
    }
    CDialog::OnTimer(nIDEvent);
}

void CFormatDlg::ExplainUnreachableService()
{
    // A registration left by a copy that was deleted keeps the bus from starting any service: the
    // client's own box cannot say so, this one names the file and the program it misses.
    std::string file;
    std::string program;
    if (!platform::FindStaleActivationFile(platform::BusNameOfClass(CLSID_PellorServer), &file, &program)) return;
    CString caption;
    caption.LoadString(IDS_APP_TITLE);
    MessageBox(FailureReasonText(MakeReason(IDS_REASON_STALE_ACTIVATION, CString::FromUtf8(file),
                                            CString::FromUtf8(program))),
               caption, MB_OK | MB_ICONHAND);
}
