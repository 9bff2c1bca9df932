// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format's own texts: from the string tables of the UI language, in the terminal's encoding.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/CString.h"
#include "platform/WinTypes.h"

// The text of id with its %s places filled by details in order ("%%" is one percent sign).
CString CliString(UINT id, std::initializer_list<CString> details = {});
// The same for details given as UTF-8 (paths, numbers), ready to print.
std::string CliText(UINT id, std::initializer_list<std::string> details = {});
// text as the terminal shows it.
std::string TerminalText(const CString& text);
