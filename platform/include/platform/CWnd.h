// SPDX-License-Identifier: GPL-3.0-or-later
// CWnd: a window of the dialog layer (a dialog or one of its controls) and its default message processing.
#pragma once

#include <memory>

#include "platform/CString.h"
#include "platform/MessageMap.h"
#include "platform/WinUser.h"

class CMenu;
class CDataExchange;

namespace platform {
struct WindowState;
}

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    HWND GetSafeHwnd() const { return m_hWnd; }
    // The CWnd bound to hwnd (the object a DDX_Control attached, or a stand-in the layer keeps), or null.
    static CWnd* FromHandle(HWND hwnd);
    // Binds this object to an existing window (a control created from a template).
    BOOL Attach(HWND hwnd);
    HWND Detach();
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);

    CWnd* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    void SetDlgItemText(int nID, LPCWSTR text);
    int GetDlgItemText(int nID, CString& text) const;

    // Title of a window, text of a control. GetWindowText may be called from any thread: from another
    // thread it asks the window's own thread and waits for the answer, as the real call does.
    void SetWindowText(LPCWSTR text);
    void GetWindowText(CString& text) const;
    int GetWindowText(LPWSTR buffer, int maxCount) const;
    int GetWindowTextLength() const;

    // EnableWindow returns nonzero when the window was disabled before the call.
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int nCmdShow);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    void GetClientRect(LPRECT rect) const;

    // WM_TIMER to this window every nElapse ms until KillTimer; returns the id, 0 on failure. A timer
    // procedure is not supported: the third argument must be null.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer);
    BOOL KillTimer(UINT_PTR nIDEvent);

    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // A modal message box owned by this window; returns IDOK or IDCANCEL. Posted messages and timers
    // keep being handled while it is open.
    int MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption = nullptr, UINT nType = MB_OK);
    // The same box with a smaller secondary text below the main one (none when it is null or empty):
    // the desktop's way to add detail to a message without changing the message itself.
    int MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption, UINT nType, LPCWSTR lpszSecondary);

    // The window's system menu (the window menu of the title bar), or null for a window without one.
    CMenu* GetSystemMenu(BOOL bRevert) const;
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const;

    // Exchanges member data with the controls: TRUE reads the controls, FALSE writes them.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    virtual BOOL DestroyWindow();

    // Message handlers with their default processing; a derived class's message map calls its own
    // versions by name, and those hand on to these.
    void OnTimer(UINT_PTR nIDEvent);
    void OnDestroy();
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnClose();

    // Where every message for this window arrives; the message map first, then DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Default processing of the message being handled.
    LRESULT Default();

    platform::WindowState* State() const;

private:
    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    CurrentMessage m_current{};
    friend struct platform::WindowState;
};

// Stand-ins for the hosting of ActiveX controls and for 3-D control drawing: both have no meaning
// for GTK widgets, so they do nothing.
void AfxEnableControlContainer();
BOOL Enable3dControls();
