// SPDX-License-Identifier: GPL-3.0-or-later
// CDialog: building a dialog from its template, the modal loop, and the dialog manager's commands.
#include "platform/CDialog.h"

#include <cstdio>

#include "WindowState.h"
#include "platform/CWinApp.h"
#include "platform/Handles.h"

using platform::WindowState;

namespace {
constexpr DWORD kErrorResourceNotFound = 1814;  // ERROR_RESOURCE_NAME_NOT_FOUND

}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

BOOL CDialog::CreateFromTemplate(CWnd* pParentWnd, bool modal)
{
    if (m_hWnd) return FALSE;
    const platform::DialogTemplate* tmpl = platform::FindDialogTemplate(m_nIDTemplate);
    if (!tmpl) {
        std::fprintf(stderr, "miravel: no dialog template %u\n", m_nIDTemplate);
        SetLastError(kErrorResourceNotFound);
        return FALSE;
    }
    auto* state = new WindowState;
    state->tmpl = tmpl;
    state->style = tmpl->style;
    state->exStyle = tmpl->exStyle;
    state->dlu = RECT{0, 0, tmpl->cx, tmpl->cy};
    state->text = tmpl->caption;
    state->enabled = (tmpl->style & WS_DISABLED) == 0;
    platform::RegisterWindowState(*state);
    if (tmpl->style & WS_SYSMENU) state->systemMenu = platform::DefaultSystemMenu(*state);
    for (const platform::DialogItemTemplate& item : tmpl->items) {
        auto child = std::make_unique<WindowState>();
        child->parent = state;
        child->id = item.id;
        child->className = item.className;
        child->style = item.style;
        child->dlu = RECT{item.x, item.y, item.x + item.cx, item.y + item.cy};
        child->imageId = item.imageId;
        child->text = item.text;
        child->enabled = (item.style & WS_DISABLED) == 0;
        child->visible = (item.style & WS_VISIBLE) != 0;
        platform::RegisterWindowState(*child);
        state->children.push_back(std::move(child));
    }
    m_hWnd = state->hwnd;
    state->cwnd = this;
    m_bEnding = FALSE;
    m_nModalResult = -1;

    WindowState* owner = pParentWnd ? platform::FindWindowState(pParentWnd->m_hWnd) : nullptr;
    platform::Backend().CreateView(*state, owner);
    OnInitDialog();
    // OnInitDialog may already have ended or destroyed the dialog. A modal dialog is shown whether or
    // not its template says WS_VISIBLE, as the dialog manager's modal loop shows it.
    if (WindowState* now = platform::FindWindowState(m_hWnd); now && (modal || (tmpl->style & WS_VISIBLE))) {
        now->visible = true;
        platform::Backend().ShowView(*now);
    }
    return m_hWnd ? TRUE : FALSE;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd)
{
    if (nIDTemplate) m_nIDTemplate = nIDTemplate;
    if (pParentWnd) m_pParentWnd = pParentWnd;
    return CreateFromTemplate(m_pParentWnd, false);
}

INT_PTR CDialog::DoModal()
{
    // Without an explicit parent a dialog is owned by the application's main window (the About box
    // over the main dialog), never by itself.
    CWnd* owner = m_pParentWnd;
    if (!owner) {
        CWnd* main = AfxGetMainWnd();
        if (main && main != this && main->m_hWnd) owner = main;
    }
    platform::ModalOwnerLock lock(owner ? owner->m_hWnd : nullptr);
    if (!CreateFromTemplate(owner, true)) return -1;
    if (WindowState* state = State(); state && !m_bEnding)
        platform::Backend().RunModal(*this, *state, [this] { return m_bEnding != FALSE || !m_hWnd; });
    int result = m_nModalResult;
    DestroyWindow();
    m_bEnding = FALSE;
    return result;
}

void CDialog::EndDialog(int nResult)
{
    if (!m_hWnd) return;
    m_nModalResult = nResult;
    m_bEnding = TRUE;
}

BOOL CDialog::DestroyWindow()
{
    BOOL done = CWnd::DestroyWindow();
    m_bEnding = FALSE;
    return done;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCmdMsg(UINT nID, int nCode)
{
    if (CCmdTarget::OnCmdMsg(nID, nCode)) return TRUE;
    // Commands the dialog does not handle go on to the application (ID_HELP), as the class library
    // routes them.
    if (nCode == 0)
        if (CWinApp* app = AfxGetApp()) return app->OnCmdMsg(nID, nCode);
    return FALSE;
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        // The dialog manager turns closing into the Cancel command, unless Cancel is disabled.
        WindowState* state = State();
        WindowState* cancel = state ? state->Child(IDCANCEL) : nullptr;
        if (cancel && !cancel->enabled) return 0;
        return SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                           reinterpret_cast<LPARAM>(cancel ? cancel->hwnd : nullptr));
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}

BOOL MapDialogRect(HWND hDlg, LPRECT lpRect)
{
    WindowState* state = platform::FindWindowState(hDlg);
    while (state && state->parent) state = state->parent;
    if (!state || !lpRect) return FALSE;
    int baseX = 0, baseY = 0;
    platform::Backend().BaseUnits(*state, &baseX, &baseY);
    *lpRect = platform::DialogUnitsToPixels(*lpRect, baseX, baseY);
    return TRUE;
}
