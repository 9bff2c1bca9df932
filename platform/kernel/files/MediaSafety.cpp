// SPDX-License-Identifier: GPL-3.0-or-later
// The check that keeps an erasing tool away from anything but a card or an image file.
#include "platform/MediaSafety.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/MediaPolicy.h"
#include "platform/SystemCalls.h"
#include "platform/SystemRoots.h"

namespace platform {
namespace {

// Major number of the SCSI generic driver's character nodes (/dev/sgN).
constexpr unsigned kScsiGenericMajor = 21;

}  // namespace

BOOL CheckWritableMedia(int fd, std::string& reason)
{
    struct stat st {};
    if (Sys().fstat(fd, &st) != 0) {
        reason = "the path cannot be examined";
        return FALSE;
    }
    if (S_ISREG(st.st_mode)) return TRUE;  // an image file
    const bool scsiGeneric = S_ISCHR(st.st_mode) && major(st.st_rdev) == kScsiGenericMajor;
    if (!S_ISBLK(st.st_mode) && !scsiGeneric) {
        reason = "the path is neither an image file nor a disk device";
        return FALSE;
    }
    const std::filesystem::path disk = DiskDirectoryOf(Roots().sys, st.st_rdev, S_ISBLK(st.st_mode));
    if (disk.empty()) {
        reason = "the device is not a disk known to " + Roots().sys + ", so it cannot be shown to be a memory card";
        return FALSE;
    }
    const std::string name = disk.filename().string();
    if (CardReaderOf(disk) == CardReaderKind::None) {
        reason = name + " is not a memory card (a fixed disk or a device of the machine itself)";
        return FALSE;
    }
    if (const std::string use = SystemUseOf(DevicesOfDisk(disk), Roots().proc, Sys().stat); !use.empty()) {
        reason = name + " " + use;
        return FALSE;
    }
    return TRUE;
}

}  // namespace platform
