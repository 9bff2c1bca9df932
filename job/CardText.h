// SPDX-License-Identifier: GPL-3.0-or-later
// What the window and the command line say about a card before a format: its device-list item, the
// warning and heading of the confirmation, and whether its size can be formatted at all.
#pragma once

#include <cstdint>

#include "job/FailureReason.h"
#include "job/FormatLayout.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"
#include "service/CardRecord.h"
#include "service/CardService.h"

// Units of the device list's size column, indexed by the unit number of CardSizeUnits.
extern const char* const CARD_SIZE_UNIT_NAMES[4];

// The size the device list shows for a card: the smallest power of two in bytes above its capacity,
// as a number and a unit (0 bytes, 1 K, 2 M, 3 G).
void CardSizeUnits(DWORD sectors, DWORD* pSize, BYTE* pUnit);

// The device list's item of a card, e.g. "[E:\] [2GB SDSC] SD " (an SD card's class after its size),
// "[F:\] [32MB] MMC "; empty without a record. trueBytes is
// the card's own size where the record's count stopped at its limit (0 when not known): a card of
// more than 2 TiB shows its size in T, and a clipped count of unknown size shows as more than 2 TiB.
CString CardItemText(int index, const CardRecord* record, std::uint64_t trueBytes = 0);

// The true size of a listed card when its record's count is at the 32-bit limit (asking the service
// for its device and the device for its size), else 0. The service is asked nothing otherwise.
std::uint64_t ListedCardBytes(CCardService& service, const CardRecord& record);

// A size in bytes as the warning shows it ("3.7 GiB").
CString ByteSizeText(std::uint64_t bytes);

// The warning text (IDS_WARN_...) for the format chosen and the card's capacity in sectors.
UINT ConfirmationWarning(int startDisk, DWORD capacity);

// The warning as shown: the classic layout's text of ConfirmationWarning, or for a data card in the
// SD layout one that names the file system and the layout, and an SD card's class.
CString ConfirmationWarningText(int startDisk, const CardRecord& record, const FormatLayout& layout);

// An SD card's class by its capacity ("SDSC", "SDHC", "SDXC", "SDUC"); empty for other cards.
CString SdCardClassText(const CardRecord& record, std::uint64_t trueBytes = 0);

// The heading of the command line's confirmation: the format chosen and the card's type name.
CString ConfirmationHeading(int startDisk, const WCHAR* typeName);

// Why a card of this size cannot be formatted, or no reason when it can. trueBytes is the card's
// own size when known (0 when not): the service's 32-bit count stops at 2 TiB. A data card in the SD
// layout is refused when its file system cannot hold it (the reason names the file system); a data
// card too large for the classic layout is told that the SD layout formats it, a start disk is not.
CFailureReason CardSizeReason(std::uint64_t sectors, std::uint64_t trueBytes = 0,
                              const FormatLayout& layout = FormatLayout(), int startDisk = 0);

// The card's size in bytes: the service's capacity, or the device's own size where the device says
// more (a count that stopped at its 32-bit limit).
std::uint64_t TrueCardBytes(DWORD capacity, const CString& devicePath);
