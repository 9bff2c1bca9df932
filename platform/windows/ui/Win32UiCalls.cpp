// SPDX-License-Identifier: GPL-3.0-or-later
// The default entries of the dialog backend's call table: USER32, GDI32 and the common controls, with
// Windows' own types converted to the standard ones the backend sees.
#include "Win32UiCalls.h"

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cwchar>

namespace platform::win32 {
namespace {

// Carries out the dialog backend's requests with USER32 and GDI32 and reports what the windows
// hear back through a table of events. StartCall must come first: it registers the window classes,
// makes the hidden wake window and stores the events. Each dialog then carries the caller's tag in
// its user data, and its window procedure hands that tag to the events. PumpOneCall drives the
// thread's messages, while PostWakeCall puts a wake-up among them. Calls that can fail return 0
// for success or a system error number. The assertion holds up the pointer casts between the two
// character types.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 on both sides of the boundary");

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
HWND Window(void* window) { return static_cast<HWND>(window); }

constexpr wchar_t kDialogClass[] = L"MiravelDialog";
constexpr wchar_t kWakeClass[] = L"MiravelWake";
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT kSystemCommandFirst = 0xF000;  // SC_SIZE and the system's other own commands

// Null until StartCall succeeds; both window procedures test it before they report anything.
const UiEvents* g_events = nullptr;
HWND g_wakeWindow = nullptr;
// True while a wake message is queued and not yet handled, so that repeated wake-ups share one
// message.
std::atomic<bool> g_wakePending{false};

// Callers read 0 as success, so a failure for which the system recorded no error still has to come
// back as a nonzero number.
std::uint32_t LastError()
{
    const DWORD error = ::GetLastError();
    return error == 0 ? ERROR_GEN_FAILURE : static_cast<std::uint32_t>(error);
}

HINSTANCE Module() { return ::GetModuleHandleW(nullptr); }

// Our dialogs are windows of a class of their own built on the dialog manager (DefDlgProcW), which
// gives them the keyboard interface and the default button; what they hear goes to the events.
LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The tag arrives as the creation parameter and is stored here, so later messages of the
    // creation itself can already be reported. Messages sent before this one find no tag and fall
    // through to DefDlgProcW.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    void* tag = reinterpret_cast<void*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (tag && g_events) {
        switch (message) {
        case WM_COMMAND:
            // The low word is the control's id, the high word its notification code, and lParam
            // the control's window, which is null when no control sent the command.
            g_events->command(tag, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<void*>(lParam));
            return 0;
        case WM_SYSCOMMAND: {
            // The system keeps the low four bits of a menu command for itself.
            const auto id = static_cast<std::uint32_t>(wParam & 0xFFF0);
            // Close and the dialog's own menu items go to the events; the system's other commands,
            // such as moving and sizing, must reach DefDlgProcW to work. A wParam of 0xF012 is
            // masked to 0xF010, which is not below 0xF000, so it goes on to the system; an item
            // with id 0x0010 is reported.
            if (id == SC_CLOSE || id < kSystemCommandFirst) {
                g_events->sysCommand(tag, id);
                return 0;
            }
            break;
        }
        case WM_CLOSE:
            // Closing is the dialog's decision, as with the close button.
            g_events->sysCommand(tag, SC_CLOSE);
            return 0;
        case WM_TIMER:
            g_events->timer(tag, static_cast<std::uintptr_t>(wParam));
            return 0;
        default:
            break;
        }
    }
    return ::DefDlgProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK WakeWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kWakeMessage) {
        // Cleared before the queue is drained: a post made while it drains wakes the loop again.
        g_wakePending = false;
        if (g_events) g_events->wake();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

std::uint32_t StartCall(const UiEvents* events)
{
    // A second start replaces the events and keeps the classes and the wake window of the first.
    if (g_wakeWindow) {
        g_events = events;
        return 0;
    }
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);

    WNDCLASSEXW dialog{};
    dialog.cbSize = sizeof(dialog);
    dialog.style = CS_DBLCLKS;
    dialog.lpfnWndProc = DialogWindowProc;
    // DefDlgProcW keeps its own data in these extra window bytes, so a class built on it must
    // reserve them.
    dialog.cbWndExtra = DLGWINDOWEXTRA;
    dialog.hInstance = Module();
    dialog.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    dialog.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    dialog.lpszClassName = kDialogClass;
    // A class that already exists is accepted, so a start that failed at a later step can be tried
    // again.
    if (!::RegisterClassExW(&dialog) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return LastError();

    WNDCLASSEXW wake{};
    wake.cbSize = sizeof(wake);
    wake.lpfnWndProc = WakeWindowProc;
    wake.hInstance = Module();
    wake.lpszClassName = kWakeClass;
    if (!::RegisterClassExW(&wake) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return LastError();
    // A message-only window: the posted-message queue's wake-ups reach it in every loop of the
    // thread, the message boxes' and the window manager's modal loops included.
    g_wakeWindow = ::CreateWindowExW(0, kWakeClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Module(), nullptr);
    if (!g_wakeWindow) return LastError();
    // Stored last: a start that fails leaves the earlier events as they were.
    g_events = events;
    return 0;
}

std::uint32_t CreateFontCall(const char16_t* face, int pointSize, void** font, int* baseX, int* baseY)
{
    HDC screen = ::GetDC(nullptr);
    if (!screen) return LastError();
    // A negative height asks for the character height without the internal leading, which is how
    // point sizes are meant. At 96 dots per inch, 8 points give 8 * 96 / 72, rounded to 11, and so
    // -11.
    const int height = -::MulDiv(pointSize, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
    HFONT created = ::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Wide(face));
    if (!created) {
        const std::uint32_t error = LastError();
        ::ReleaseDC(nullptr, screen);
        return error;
    }
    // The dialog manager's base units: the average width of the 52 letters, halved with rounding
    // after dividing by 26, and the font's height.
    HGDIOBJ previous = ::SelectObject(screen, created);
    TEXTMETRICW metrics{};
    SIZE letters{};
    static constexpr wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Both measurements are taken while the new font is selected; the old one is put back before
    // the font may be deleted or handed out. If the letters are 319 pixels wide, 319 / 26 is 12,
    // and (12 + 1) / 2 gives a base width of 6.
    const bool measured = ::GetTextMetricsW(screen, &metrics) && ::GetTextExtentPoint32W(screen, kLetters, 52, &letters);
    ::SelectObject(screen, previous);
    ::ReleaseDC(nullptr, screen);
    // The font is deleted here because the caller gets no handle to it: on failure none of the
    // outputs is written.
    if (!measured) {
        ::DeleteObject(created);
        return ERROR_GEN_FAILURE;
    }
    *baseX = (letters.cx / 26 + 1) / 2;
    *baseY = metrics.tmHeight;
    *font = created;
    return 0;
}

void DeleteFontCall(void* font)
{
    if (font) ::DeleteObject(static_cast<HFONT>(font));
}

// Width and height are those of the client area; the frame is added here. The new window stays
// hidden until ShowDialogCall, and its handle is written on success alone.
std::uint32_t CreateDialogCall(const char16_t* title, std::uint32_t style, std::uint32_t exStyle, int width, int height,
                               void* owner, void* tag, void** window)
{
    // The window styles of the template (the high word); its DS_ bits mean what the dialog manager
    // makes of them. Shown later, once the dialog is initialised.
    DWORD windowStyle = (style & 0xFFFF0000u) & ~static_cast<DWORD>(WS_VISIBLE);
    DWORD windowExStyle = exStyle | WS_EX_CONTROLPARENT;
    if (style & DS_MODALFRAME) windowExStyle |= WS_EX_DLGMODALFRAME;
    RECT frame{0, 0, width, height};
    ::AdjustWindowRectEx(&frame, windowStyle, FALSE, windowExStyle);
    // The adjusted rectangle starts at negative coordinates, so the outer size is the difference
    // of its edges. A client width of 300 with 3 pixels of frame on each side runs from -3 to 303,
    // which makes 306.
    const int outerWidth = frame.right - frame.left;
    const int outerHeight = frame.bottom - frame.top;

    RECT around{};
    // The dialog is centred over its owner, or in the work area of the screen when there is no
    // owner or its rectangle cannot be read.
    if (!owner || !::GetWindowRect(Window(owner), &around)) ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
    const int x = around.left + (around.right - around.left - outerWidth) / 2;
    const int y = around.top + (around.bottom - around.top - outerHeight) / 2;

    // A dialog larger than its owner can get a negative position, which is raised to 0: over an
    // owner at 100 that is 200 wide, a dialog of 600 gives 100 + (200 - 600) / 2 = -100. The tag
    // goes along as the creation parameter that DialogWindowProc picks up.
    HWND created = ::CreateWindowExW(windowExStyle, kDialogClass, Wide(title), windowStyle, x < 0 ? 0 : x, y < 0 ? 0 : y,
                                     outerWidth, outerHeight, Window(owner), nullptr, Module(), tag);
    if (!created) return LastError();
    *window = created;
    return 0;
}

// Window class names are compared without regard to case, as the system itself does.
bool SameClass(const char16_t* a, const wchar_t* b) { return ::lstrcmpiW(Wide(a), b) == 0; }

std::uint32_t CreateControlCall(void* dialog, const ControlSpec* spec, void* font, void** control)
{
    DWORD style = spec->style | WS_CHILD;
    DWORD exStyle = spec->exStyle;
    if (SameClass(spec->className, WC_EDITW) && (style & WS_BORDER)) {
        // A bordered edit field of a dialog is drawn sunken, as the dialog manager draws it.
        style &= ~static_cast<DWORD>(WS_BORDER);
        exStyle |= WS_EX_CLIENTEDGE;
    }
    // The dialog layer keeps the list in its own (sorted) order and mirrors it here item by item.
    if (SameClass(spec->className, WC_COMBOBOXW)) style &= ~static_cast<DWORD>(CBS_SORT);
    // For a child window the menu argument is its id. It is cut to 16 bits because WM_COMMAND has
    // no more room for it: an id of -1 becomes 65535 here and comes back as 65535 in the command.
    HWND created = ::CreateWindowExW(exStyle, Wide(spec->className), spec->text ? Wide(spec->text) : L"", style, spec->x,
                                     spec->y, spec->cx, spec->cy, Window(dialog),
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec->id & 0xFFFF)), Module(), nullptr);
    if (!created) return LastError();
    // The control uses the font without owning it, so the font has to outlive the control and is
    // released through DeleteFontCall.
    if (font) ::SendMessageW(created, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    *control = created;
    return 0;
}

void DestroyWindowCall(void* window) { ::DestroyWindow(Window(window)); }

void ShowDialogCall(void* dialog, void* focus)
{
    ::ShowWindow(Window(dialog), SW_SHOW);
    ::SetForegroundWindow(Window(dialog));
    // The focus is set last, since showing and activating the dialog can move it. With a null
    // focus it stays where the activation put it.
    if (focus) ::SetFocus(Window(focus));
}

void SetDefaultButtonCall(void* dialog, int id) { ::SendMessageW(Window(dialog), DM_SETDEFID, static_cast<WPARAM>(id), 0); }

void SetTextCall(void* window, const char16_t* text) { ::SetWindowTextW(Window(window), Wide(text)); }

// The buffer gets one unit more than the reported length for the terminating null, and is then cut
// to what was really copied: "abc" needs 4 units and ends with 3. An empty field or a failed read
// gives an empty string.
void GetTextCall(void* window, std::u16string* text)
{
    const int length = ::GetWindowTextLengthW(Window(window));
    text->assign(static_cast<std::size_t>(length > 0 ? length : 0) + 1, u'\0');
    const int got = ::GetWindowTextW(Window(window), reinterpret_cast<wchar_t*>(text->data()), length + 1);
    text->resize(static_cast<std::size_t>(got > 0 ? got : 0));
}

void EnableCall(void* window, bool enabled) { ::EnableWindow(Window(window), enabled ? TRUE : FALSE); }
// SW_SHOWNA shows the window without activating it, so a control that appears does not take the
// activation.
void ShowCall(void* window, bool visible) { ::ShowWindow(Window(window), visible ? SW_SHOWNA : SW_HIDE); }

void SetCheckCall(void* button, bool checked)
{
    ::SendMessageW(Window(button), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}
// Anything but BST_CHECKED, the indeterminate state included, counts as unchecked.
bool GetCheckCall(void* button) { return ::SendMessageW(Window(button), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Replaces the whole list. The items are appended in the order given, because CreateControlCall
// removed the sorting style; thus an index means the same entry here and in the caller's list. The
// selection is set last, since the reset clears it, and -1 selects nothing.
void SetComboItemsCall(void* combo, const std::vector<std::u16string>* items, int selected)
{
    HWND hwnd = Window(combo);
    ::SendMessageW(hwnd, CB_RESETCONTENT, 0, 0);
    for (const std::u16string& item : *items)
        ::SendMessageW(hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    ::SendMessageW(hwnd, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void SetComboSelectionCall(void* combo, int selected)
{
    ::SendMessageW(Window(combo), CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}
// The result is -1 when nothing is selected.
int GetComboSelectionCall(void* combo) { return static_cast<int>(::SendMessageW(Window(combo), CB_GETCURSEL, 0, 0)); }

void SetProgressCall(void* bar, int lower, int upper, int pos)
{
    ::SendMessageW(Window(bar), PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
    ::SendMessageW(Window(bar), PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

// The limit holds for what the user types or pastes; text set by SetTextCall may be longer. A
// limit of 0 means the control's own maximum.
void SetLimitTextCall(void* edit, unsigned limit) { ::SendMessageW(Window(edit), EM_LIMITTEXT, limit, 0); }

// The last two parameters are indices for GetSystemMetrics, not sizes in pixels. The result is
// null when the icon cannot be loaded, and callers then leave the present icon in place.
HICON LoadIconOfSize(unsigned resourceId, int metricX, int metricY)
{
    // Shared: the system keeps the icon for as long as the program runs, so nobody destroys it.
    return static_cast<HICON>(::LoadImageW(Module(), MAKEINTRESOURCEW(resourceId), IMAGE_ICON, ::GetSystemMetrics(metricX),
                                           ::GetSystemMetrics(metricY), LR_DEFAULTCOLOR | LR_SHARED));
}

void SetWindowIconCall(void* window, unsigned resourceId)
{
    if (HICON big = LoadIconOfSize(resourceId, SM_CXICON, SM_CYICON))
        ::SendMessageW(Window(window), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (HICON small = LoadIconOfSize(resourceId, SM_CXSMICON, SM_CYSMICON))
        ::SendMessageW(Window(window), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

void SetStaticIconCall(void* control, unsigned resourceId)
{
    if (HICON icon = LoadIconOfSize(resourceId, SM_CXICON, SM_CYICON))
        ::SendMessageW(Window(control), STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

// TRUE drops the window's changed menu and brings back the standard one. It has to run before a
// new round of AppendSystemMenuCall, or the items added earlier would appear twice.
void ResetSystemMenuCall(void* window) { ::GetSystemMenu(Window(window), TRUE); }

void AppendSystemMenuCall(void* window, std::uint32_t id, const char16_t* text, bool grayed)
{
    // FALSE gives the window's own copy of the menu, which may be changed without touching other
    // windows. A window without a system menu gives null, and nothing is added.
    HMENU menu = ::GetSystemMenu(Window(window), FALSE);
    if (!menu) return;
    // A null text stands for a separator; the id and the grayed flag are then ignored.
    if (!text) ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    else ::AppendMenuW(menu, MF_STRING | (grayed ? MF_GRAYED : 0), id, Wide(text));
}

std::uint32_t SetTimerCall(void* window, std::uintptr_t id, unsigned milliseconds)
{
    // Without a callback the timer arrives as WM_TIMER in DialogWindowProc, which passes its id to
    // the events.
    return ::SetTimer(Window(window), id, milliseconds, nullptr) ? 0 : LastError();
}

void KillTimerCall(void* window, std::uintptr_t id) { ::KillTimer(Window(window), id); }

std::uint32_t MessageBoxCall(void* owner, const char16_t* text, const char16_t* caption, std::uint32_t type, int* answer)
{
    const int result = ::MessageBoxW(Window(owner), Wide(text), Wide(caption), type);
    // No button has the value 0, so 0 means that the box could not be shown; the answer is then
    // left unwritten.
    if (result == 0) return LastError();
    *answer = result;
    return 0;
}

// Waits for one message and handles it. True means the caller's loop may go on; false means it
// must end, for a quit request or a failed read.
bool PumpOneCall(void* dialog)
{
    MSG message{};
    // No window filter is given, so messages for every window of the thread come through here, the
    // wake window's among them.
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    // Reading the quit message removes it from the queue. It is posted again with the same exit
    // code so that the loops outside this one end too.
    if (got == 0) {
        ::PostQuitMessage(static_cast<int>(message.wParam));
        return false;
    }
    if (got == -1) return false;
    // IsDialogMessageW has already dispatched the messages it accepts, Tab, Enter and Esc among
    // them; dispatching them again would handle them twice.
    if (dialog && ::IsDialogMessageW(Window(dialog), &message)) return true;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
    return true;
}

void PostWakeCall()
{
    // The exchange sets the flag and tells whether it was set before in one step, so of several
    // threads calling at once one posts. Ten calls before the loop runs leave a single message in
    // the queue.
    if (!g_wakeWindow || g_wakePending.exchange(true)) return;
    // If the post fails, the flag must be cleared, or every later call would take a message to be
    // on its way and post nothing.
    if (!::PostMessageW(g_wakeWindow, kWakeMessage, 0, 0)) g_wakePending = false;
}

bool IsIconicCall(void* window) { return ::IsIconic(Window(window)) != FALSE; }
void MinimizeCall(void* window) { ::ShowWindow(Window(window), SW_MINIMIZE); }

}  // namespace

const UiCallTable& DefaultUiCalls()
{
    // The entries are matched to the table's members by position. Neighbours such as EnableCall
    // and ShowCall have the same signature, so swapping them would still compile; a new entry must
    // stand in the place its member has in UiCallTable.
    static const UiCallTable real = {
        StartCall,          CreateFontCall,       DeleteFontCall,         CreateDialogCall,   CreateControlCall,
        DestroyWindowCall,  ShowDialogCall,       SetDefaultButtonCall,   SetTextCall,        GetTextCall,
        EnableCall,         ShowCall,             SetCheckCall,           GetCheckCall,       SetComboItemsCall,
        SetComboSelectionCall, GetComboSelectionCall, SetProgressCall,    SetLimitTextCall,   SetWindowIconCall,
        SetStaticIconCall,  ResetSystemMenuCall,  AppendSystemMenuCall,   SetTimerCall,       KillTimerCall,
        MessageBoxCall,     PumpOneCall,          PostWakeCall,           IsIconicCall,       MinimizeCall,
    };
    return real;
}

// Hands out one modifiable copy of the default table, made on first use. Replacing an entry
// changes it for all later callers, while DefaultUiCalls keeps the real functions.
UiCallTable& UiCalls()
{
    static UiCallTable calls = DefaultUiCalls();
    return calls;
}

}  // namespace platform::win32
