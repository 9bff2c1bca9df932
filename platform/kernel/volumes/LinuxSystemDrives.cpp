// SPDX-License-Identifier: GPL-3.0-or-later
// On Linux drive letters exist only as the card-reader service publishes them: none of the system's.
#include "platform/SystemDrives.h"

namespace platform {

bool FindSystemDriveCard(WCHAR, SystemDriveCard&) { return false; }

}  // namespace platform
