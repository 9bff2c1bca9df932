// SPDX-License-Identifier: GPL-3.0-or-later
// udisks2 on the system bus: opening, unmounting and rescanning a card the user may not touch alone.
//
// A desktop user is neither root nor in the group that owns /dev/sdX. udisks2 opens the device for
// them (org.freedesktop.UDisks2.Block.OpenDevice) once polkit allows it, which may ask for a
// password in the desktop's own dialog; the descriptor it hands back serves the same SG_IO and
// translator paths as one opened directly. Only the platform's open, unmount and dismount use this,
// and only when the process cannot do the thing itself.
#pragma once

#include <string>

#include "platform/FileApi.h"

namespace platform {

struct UDisksResult {
    enum Outcome {
        Done,
        Unavailable,    // no system bus, or no udisks2 on it
        NotAuthorized,  // polkit said no (or nobody was there to answer its question)
        Failed,         // udisks2 tried and failed; message says why
    };
    Outcome outcome = Failed;
    std::string message;  // udisks2's or the bus's own words, for the reason line
};

// The calls, by the kernel name of the block device (sdb, sdb1, mmcblk0), in a table tests swap.
struct UDisksCalls {
    // Block.OpenDevice: mode "rw" (with O_EXCL, so that nothing else holds or mounts the card
    // meanwhile) or "r". On Done *fd is a new descriptor the caller owns (close-on-exec).
    UDisksResult (*openDevice)(const std::string& kernelName, bool write, int* fd);
    // Filesystem.Unmount of the file system on that device.
    UDisksResult (*unmount)(const std::string& kernelName);
    // Block.Rescan: udisks2 and udev look at the device again (the new partition table).
    UDisksResult (*rescan)(const std::string& kernelName);
};
UDisksCalls& UDisks();
const UDisksCalls& RealUDisksCalls();
template <>
struct TableInUse<UDisksCalls> {
    static UDisksCalls& Get() { return UDisks(); }
};

// The object path udisks2 gives a block device: /org/freedesktop/UDisks2/block_devices/<name>,
// every character other than a letter or a digit written as _ and two hex digits.
std::string UDisksBlockObjectPath(const std::string& kernelName);

// The reason line for an open or unmount that udisks2 did not do: what happened and what to do.
std::string UDisksRefusal(const UDisksResult& result, const std::string& device);
// The kind of that refusal, for an open or an unmount.
RefusalKind UDisksRefusalKind(const UDisksResult& result, bool unmount);

}  // namespace platform
