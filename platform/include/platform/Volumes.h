// SPDX-License-Identifier: GPL-3.0-or-later
// Drive-letter volumes (\\.\X:): resolved through the drive letters the card-reader service publishes.
//
// The service keeps one symlink per present card, <dosdevices>/<letter>: -> device or image path, in
// the folder platform::DosDevicesFolder() names (platform/PrivateFolder.h). Opening a volume unmounts everything of its card that is mounted
// (so that no file system flushes stale data over the raw sectors written next) and fails when
// something cannot be unmounted. FSCTL_DISMOUNT_VOLUME on the handle flushes the card and makes the
// kernel read the new partition table (BLKRRPART) of a block device, or fsyncs an image file.
// A user who may not unmount or open the card alone gets both done by udisks2 (platform/UDisks.h):
// the mounts through Filesystem.Unmount, the handle through Block.OpenDevice, and the dismount then
// drops the cached pages and asks udisks2 to Rescan the card.
#pragma once

#include <string>
#include <sys/stat.h>

#include "platform/FileApi.h"
#include "platform/WinTypes.h"

namespace platform {

// Registers the resolver with CreateFileW; calling it again changes nothing.
void RegisterVolumeResolver();

// Gives a drive letter to a card path inside this process, ahead of the letters the service
// publishes: a front end that formats an image file without the service opens its volume this way.
// An empty path takes the letter back.
void MapDriveLetter(WCHAR letter, const std::string& path);
// For the resolvers: the path given to the letter, empty when none.
std::string MappedPathOf(WCHAR letter);

// Holds a letter to the card the user confirmed (its identity taken when the warning was shown):
// from then on \\.\X: opens only that card. Anything else behind the letter (a link or a file
// swapped, another card given the letter) is refused before anything of it is unmounted, with
// ERROR_MEDIA_CHANGED and a refusal of kind Replaced naming shownPath, the path the warning named.
void ExpectCardOnLetter(WCHAR letter, const CardIdentity& identity, const std::string& shownPath);
// Lets the letter open whatever it reaches again.
void ForgetExpectedCard(WCHAR letter);
// For the resolvers: the card the letter is held to, false when none.
bool ExpectedCardOf(WCHAR letter, CardIdentity* identity, std::string* shownPath);

}  // namespace platform
