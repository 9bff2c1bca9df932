// SPDX-License-Identifier: GPL-3.0-or-later
// What the window and the command line say about a card before a format.
#include "job/CardText.h"

#include <cstdio>
#include <string>

#include "engine/MediaLimits.h"
#include "platform/CardContents.h"
#include "res/resource.h"
#include "service/CardService.h"

const char* const CARD_SIZE_UNIT_NAMES[4] = {"", "K", "M", "G"};

namespace {

CString Number(std::uint64_t value) { return CString::FromUtf8(std::to_string(value)); }

}  // namespace

void CardSizeUnits(DWORD sectors, DWORD* pSize, BYTE* pUnit)
{
    int bits = 0;
    for (DWORD v = sectors; v != 0; v >>= 1) ++bits;
    const int e = bits + 9;  // 512-byte sectors: the size in bytes is 2^e
    const BYTE unit = e < 10 ? 0 : e < 20 ? 1 : e < 30 ? 2 : 3;
    *pSize = DWORD{1} << (e - 10 * unit);
    *pUnit = unit;
}

CString CardItemText(int index, const CardRecord* record, std::uint64_t trueBytes)
{
    CString text;
    if (!record) return text;
    DWORD size = 0;
    BYTE unit = 0;
    CardSizeUnits(record->dwCapacity, &size, &unit);
    CString sizeText;
    sizeText.Format(u"%d%S", static_cast<int>(size), CARD_SIZE_UNIT_NAMES[unit]);
    const std::uint64_t trueSectors = trueBytes / 512;
    if (trueSectors > 0xFFFFFFFFu) {
        // The same rounding past the 32-bit count: the next power of two above the card, in T.
        int bits = 0;
        for (std::uint64_t v = trueSectors; v != 0; v >>= 1) ++bits;
        sizeText.Format(u"%dT", 1 << (bits + 9 - 40));
    } else if (CardCapacityIsClipped(*record)) {
        sizeText = u">2T";  // the service counted more sectors than the record holds
    }
    // An SD card's class by capacity follows its size, as cards are printed ("64GB SDXC"); the type
    // stays last, where the window's title takes it from. A type outside the service's ten names
    // reads "?", never past the table.
    const CString sdClass = SdCardClassText(*record, trueBytes);
    if (!sdClass.IsEmpty()) sizeText += CString(u"B ") + sdClass;
    else sizeText += u"B";
    text.Format(u"[%c:\\] [%s] %s ", static_cast<WCHAR>(u'A' + index), static_cast<LPCWSTR>(sizeText),
                CardTypeName(record->bCardType));
    if (CardIsWriteProtected(*record)) {
        CString locked;
        locked.LoadString(IDS_CARD_WRITE_PROTECTED);
        text += locked;
    }
    return text;
}

CString ByteSizeText(std::uint64_t bytes)
{
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    char buffer[48];
    if (bytes < 1024) {
        std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        double value = static_cast<double>(bytes) / 1024;
        int unit = 0;
        while (value >= 1024 && unit < 4) {
            value /= 1024;
            ++unit;
        }
        std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
    }
    return CString::FromUtf8(buffer);
}

UINT ConfirmationWarning(int startDisk, DWORD capacity)
{
    if (startDisk != 1) return IDS_WARN_FORMAT;
    return capacity >= START_DISK_SECTOR_LIMIT ? IDS_WARN_OVER_2G : IDS_WARN_STARTDISK;
}

CString SdCardClassText(const CardRecord& record, std::uint64_t trueBytes)
{
    // Card type 2 is SD (CardTypeNames).
    if (record.bCardType != 2) return CString();
    std::uint64_t sectors = trueBytes / 512 > record.dwCapacity ? trueBytes / 512 : record.dwCapacity;
    // A count clipped at its limit stands for more than 2^32 - 1 sectors, whatever the device said.
    if (CardCapacityIsClipped(record) && sectors <= 0xFFFFFFFFu) sectors = 0x100000000ull + 1;
    return CString::FromUtf8(SdCardClass(sectors));
}

CString ConfirmationWarningText(int startDisk, const CardRecord& record, const FormatLayout& layout)
{
    CString text;
    if (startDisk || !layout.bSd) {
        text.LoadString(ConfirmationWarning(startDisk, record.dwCapacity));
        return text;
    }
    const CString fileSystem = FileSystemName(DataCardFileSystem(layout, record.dwCapacity));
    const CString cardClass = SdCardClassText(record);
    CString pattern;
    pattern.LoadString(cardClass.IsEmpty() ? IDS_WARN_SD_FORMAT : IDS_WARN_SD_FORMAT_CLASS);
    text.Format(pattern, static_cast<LPCWSTR>(fileSystem), static_cast<LPCWSTR>(cardClass));
    return text;
}

CString ConfirmationHeading(int startDisk, const WCHAR* typeName)
{
    CString heading;
    heading.LoadString(startDisk == 1 ? IDS_APP_TITLE : IDS_FORMAT_TITLE);
    return heading + typeName;
}

CFailureReason CardSizeReason(std::uint64_t sectors, std::uint64_t trueBytes, const FormatLayout& layout,
                              int startDisk)
{
    if (sectors < MIN_CARD_SECTORS)
        return MakeReason(IDS_REASON_CARD_TOO_SMALL, Number(sectors), Number(MIN_CARD_SECTORS));
    const std::uint64_t bytes = trueBytes > sectors * 512 ? trueBytes : sectors * 512;
    // The SD layout reaches as far as exFAT's cluster count does (READ(16) and WRITE(16) past 2 TiB).
    constexpr std::uint64_t kSdLayoutLimit = SD_LAYOUT_MAX_SECTORS;
    if (!layout.bSd || startDisk) {
        if (bytes / 512 <= MAX_CARD_SECTORS) return CFailureReason();
        const bool sdFits = !startDisk && bytes / 512 <= kSdLayoutLimit;
        return MakeReason(sdFits ? IDS_REASON_CLASSIC_TOO_LARGE : IDS_REASON_CARD_TOO_LARGE, ByteSizeText(bytes));
    }
    if (bytes / 512 > kSdLayoutLimit) return MakeReason(IDS_REASON_SD_TOO_LARGE, ByteSizeText(bytes));
    // The card's own size where the count stopped at 32 bits: FAT32 cannot hold a card of 3 TiB.
    if (DataCardFileSystem(layout, bytes / 512) == 0)
        return MakeReason(IDS_REASON_FS_CANNOT_HOLD, FileSystemName(layout.nFileSystem), ByteSizeText(bytes));
    return CFailureReason();
}

std::uint64_t ListedCardBytes(CCardService& service, const CardRecord& record)
{
    if (record.dwCapacity != 0xFFFFFFFFu) return 0;
    return TrueCardBytes(record.dwCapacity, service.QueryDevicePath(record.dwPathIndex));
}

std::uint64_t TrueCardBytes(DWORD capacity, const CString& devicePath)
{
    const std::uint64_t counted = std::uint64_t{capacity} * 512;
    // Only a count at its limit can be short of the card; every other one is the card's.
    if (capacity != 0xFFFFFFFFu) return counted;
    platform::CardContents contents;
    const std::string path = devicePath.ToUtf8();
    if (path.empty() || !platform::ReadCardContents(path, contents)) return counted;
    return contents.bytes > counted ? contents.bytes : counted;
}
