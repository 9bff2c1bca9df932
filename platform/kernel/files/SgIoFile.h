// SPDX-License-Identifier: GPL-3.0-or-later
// SgIoFile: a device that takes the kernel's SCSI pass-through (SG_IO) receives each command as it is.
#pragma once

#include "DeviceFile.h"

namespace platform {

class SgIoFile : public DeviceFile {
public:
    using DeviceFile::DeviceFile;

    // TRUE when the descriptor accepts SG_IO (a SCSI disk such as a USB card reader's /dev/sdX, or a
    // SCSI generic node /dev/sgN); asks the driver's version, which touches no medium.
    static bool Accepts(int fd);

protected:
    BOOL PassThrough(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense) override;
    // The largest command the kernel passes to the device: its block layer's limit (BLKSECTGET).
    BOOL QueryAdapter(STORAGE_ADAPTER_DESCRIPTOR& adapter) override;
};

}  // namespace platform
