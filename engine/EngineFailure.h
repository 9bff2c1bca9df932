// SPDX-License-Identifier: GPL-3.0-or-later
// EngineFailure: why an operation of CMediaFormatter returned 0.
#pragma once

#include <cstdint>

// The formatter's operations keep their results (1 or 0, sector counts); beside them the formatter
// notes why the first one that failed gave up, for the caller to tell the user. A cause that is a
// consequence of an earlier one (a file that "does not fit" because its run list got no memory) is
// never noted over it.
enum class EngineFailure : std::uint8_t {
    None,
    ReadFailed,         // the sector device read fewer sectors than asked
    WriteFailed,        // the sector device wrote fewer sectors than asked
    NoDeviceSize,       // the sector device gave no sector count
    OutOfMemory,        // the runtime's malloc refused a buffer
    CardTooSmall,       // no layout of the file system fits the device or its partition
    CardTooLarge,       // the device or its partition is past what the file system or 32-bit sectors reach
    FileTooLarge,       // a file does not fit the volume's free clusters
    RootDirectoryFull,  // no free entry is left in the root directory
    HostFileFailed,     // a host file's size, open or read failed
    NoVolume,           // the device holds no partition or volume of the kind the operation writes into
    BadRequest,         // an argument the operation refuses: partition index, boot type, geometry, name
};
