// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's host-file calls for the paths the job hands it: ANSI text of Windows-style paths.
#pragma once

// Points the engine's file-size and file-open calls at versions that turn such a path into the Linux
// path (code page to UTF-8, '\' to '/', the file name matched without regard to case as the design's
// platform matches it) before they reach the file system. A call that a test has replaced is left
// alone; calling it again changes nothing.
void InstallHostFileCalls();
