// SPDX-License-Identifier: GPL-3.0-or-later
// Folders that only the current user may write: where PellorServer publishes its drive letters.
#pragma once

#include <string>

namespace platform {

// The drive-letter folder the volume resolver reads: $XDG_RUNTIME_DIR/miravel/dosdevices, or
// /tmp/miravel-<uid>/dosdevices when XDG_RUNTIME_DIR is unset or not absolute.
std::string DosDevicesFolder();

// This user's home folder as the password database has it, empty when it has none. The session bus
// looks there (not at $HOME) for activation files when XDG_DATA_HOME is unset; the two differ under
// sudo -E, in containers and on CI runners.
std::string PasswordHomeFolder();

// Creates path (and its missing parents, mode 0700) and checks that it and its parent are real
// folders owned by this user that nobody else can write. In a shared folder such as /tmp another
// user could otherwise have placed the folder, or a symlink, there first. False with a sentence in
// error when the check fails; nothing is written then.
bool PreparePrivateFolder(const std::string& path, std::string* error);

}  // namespace platform
