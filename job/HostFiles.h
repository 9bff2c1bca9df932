// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's host-file calls for the paths the job hands it: ANSI text of Windows-style paths.
#pragma once

#include <string>

// Points the engine's host-file calls at versions that turn such a path into the Linux path (code
// page to UTF-8, '\' to '/', the file name matched without regard to case as the design's platform
// matches it) and reach the file system through the platform's system-call table, so that a test can
// fail any of them. A call that a test has replaced is left alone; calling it again changes nothing.
void InstallHostFileCalls();

// Makes the host-file calls on this thread open linuxPath for ansiPath without looking at the folder
// again: the system files, once resolved, are copied from the files the check before any write found.
void PinHostFile(const char* ansiPath, const std::string& linuxPath);

// Whether one of the host-file calls on this thread failed at the system (a size, an open, a read)
// since the last ClearHostFileFailure: a copy that stopped for that reason says so, not the card.
bool HostFileFailed();
void ClearHostFileFailure();
