// SPDX-License-Identifier: GPL-3.0-or-later
// What libblkid says a card or one of its partitions holds; libblkid is loaded the first time it is asked.
#pragma once

#include <string>

#include "platform/CardContents.h"

namespace platform {

// The card at path, its partition table and the file system of each partition; false when it could
// not be read (or libblkid is not there).
bool ReadWithBlkid(const std::string& path, CardContents& out);

// Fills part's fsType and label from a probe of its bytes on the card at path; leaves them empty
// when nothing is recognised.
void ProbePartition(const std::string& path, PartitionContents& part);

}  // namespace platform
