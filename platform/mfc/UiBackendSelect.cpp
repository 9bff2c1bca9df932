// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing the backend once, before the first window.
#include <cstdlib>
#include <cstring>

#include "IUiBackend.h"
#include "platform/UiBackend.h"

namespace platform {

namespace {
UiBackend DefaultBackend()
{
    // Only the exact value 1 selects the headless backend; an unset variable, or a value such as
    // "true", gives GTK.
    const char* headless = std::getenv("MIRAVEL_HEADLESS");
    return headless && std::strcmp(headless, "1") == 0 ? UiBackend::Headless : UiBackend::Gtk;
}
UiBackend& Selected()
{
    // The environment is read once, on first use; after that only SelectUiBackend changes the
    // choice.
    static UiBackend selected = DefaultBackend();
    return selected;
}
IUiBackend*& WindowBackend()
{
    static IUiBackend* backend = nullptr;
    return backend;
}
}  // namespace

void SetWindowBackend(IUiBackend* backend) { WindowBackend() = backend; }

void SelectUiBackend(UiBackend backend) { Selected() = backend; }
UiBackend CurrentUiBackend() { return Selected(); }

bool InitUiBackend(int* argc, char*** argv)
{
    // SetWindowBackend must have run before a GTK start. Without this check, Backend() would fall
    // back to the headless backend and the program would start with no visible windows.
    if (Selected() == UiBackend::Gtk && !WindowBackend()) return false;
    return Backend().Start(argc, argv);
}

IUiBackend& Backend()
{
    if (Selected() == UiBackend::Gtk && WindowBackend()) return *WindowBackend();
    return HeadlessBackend();
}

}  // namespace platform
