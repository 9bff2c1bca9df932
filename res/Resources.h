// SPDX-License-Identifier: GPL-3.0-or-later
// The resource library's entry: makes the string table, dialog templates and icon of the UI language
// reachable through the dialog layer.
#pragma once

namespace res {
// Installs the lookups (platform::SetStringLookup and the template and icon lookups). Each lookup asks
// platform::UiLanguageIsChinese() when it is used, so text follows the language at the moment of use.
void InstallResources();
}  // namespace res
