// SPDX-License-Identifier: GPL-3.0-or-later
// The one block-layer request the shared SCSI translator names. On Windows every handle it serves is
// an image file, so the request is never made; the Windows descriptor calls refuse it with ENOTTY.
#pragma once

#define BLKGETSIZE64 0x80081272u
