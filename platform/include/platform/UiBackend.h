// SPDX-License-Identifier: GPL-3.0-or-later
// Which backend draws the dialog layer's windows: GTK 3, or the headless one that keeps the same state
// in memory for tests.
#pragma once

namespace platform {

enum class UiBackend { Gtk, Headless };

// Chosen once before the first window is created. The default is headless when MIRAVEL_HEADLESS is
// "1", GTK otherwise.
void SelectUiBackend(UiBackend backend);
UiBackend CurrentUiBackend();
// Starts GTK when it is the backend; false when it cannot (no display). Harmless to call again.
bool InitUiBackend(int* argc, char*** argv);

// Makes GTK available as the window backend. Defined in miravel_platform_mfc_gtk, which only programs
// that draw real windows link; the others (the command line, headless tests) never load GTK. Without
// it the GTK choice falls back to the headless state, and InitUiBackend reports that there is no display.
void UseGtkBackend();

// Makes the system's own window backend available: GTK 3 on Linux (as UseGtkBackend), the Win32
// dialog backend on Windows (miravel_platform_mfc_win32). The window program calls this one.
void UseWindowBackend();

}  // namespace platform
