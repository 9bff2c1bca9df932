// SPDX-License-Identifier: GPL-3.0-or-later
// The check that keeps an erasing tool away from anything but a card or an image file.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace platform {

// TRUE when the open descriptor may be written: a regular file (an image), or a block device or
// SCSI generic node of removable media (sysfs removable = 1, or an MMC or memory-stick device) of
// which no partition holds /, /boot, /usr, /var, /home (or a mount below them) or a swap area.
// FALSE with a readable reason otherwise. Reads sysfs and /proc under Roots().
BOOL CheckWritableMedia(int fd, std::string& reason);

}  // namespace platform
