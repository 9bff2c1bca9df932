// SPDX-License-Identifier: GPL-3.0-or-later
// Windows keeps no session-bus activation files: a local server is registered in the registry, so
// there is never a stale file to report.
#include "platform/ActivationFiles.h"

namespace platform {

bool FindStaleActivationFile(const std::string&, std::string*, std::string*) { return false; }

}  // namespace platform
