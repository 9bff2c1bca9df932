// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/EraseSummary.h"

#include <algorithm>

#include "job/CardText.h"
#include "job/ShownText.h"
#include "platform/CodePage.h"

#include "res/resource.h"

namespace {

// Partitions named one by one below the warning. A card's extended-partition chain can run to
// thousands of entries; listed in full they made the window's warning taller than any screen (its OK
// and Cancel out of reach) and the command line's thousands of lines long. Sixteen is four times the
// primary entries of a table, more than a card made by any camera or system holds.
constexpr std::size_t kShownPartitions = 16;

CString Load(UINT id)
{
    CString text;
    text.LoadString(id);
    return text;
}

// Only the string table supplies the pattern. Labels, paths and names go in as arguments, so a
// percent sign in one of them is printed and not read as a place to fill. A text with fewer than
// three places leaves the trailing arguments unused.
CString Fill(UINT id, const CString& a, const CString& b = CString(), const CString& c = CString())
{
    CString text;
    text.Format(Load(id), static_cast<LPCWSTR>(a), static_cast<LPCWSTR>(b), static_cast<LPCWSTR>(c));
    return text;
}

// Labels and types come from the card itself: a control character in one must not break the lines
// of the warning or pass terminal controls to the command line.
CString CardText(const std::string& bytes) { return ShownText(CString::FromUtf8(bytes)); }

// A FAT label is kept in the OEM code page, the one this program writes it in (936 under a Chinese
// UI, 437 otherwise): read in it, a label written here reads back as it was typed. Other file systems
// name their labels in Unicode, which the platform hands on as UTF-8.
CString LabelText(const std::string& type, const std::string& label)
{
    if (type != "vfat") return CardText(label);
    const int units = MultiByteToWideChar(CP_OEMCP, 0, label.data(), static_cast<int>(label.size()), nullptr, 0);
    std::u16string text(static_cast<std::size_t>(units > 0 ? units : 0), u'\0');
    if (units <= 0 || MultiByteToWideChar(CP_OEMCP, 0, label.data(), static_cast<int>(label.size()),
                                          reinterpret_cast<LPWSTR>(text.data()), units) != units)
        return CardText(label);
    return ShownText(CString(text));
}

CString FileSystemText(const std::string& type, const std::string& label)
{
    if (type.empty()) return Load(IDS_ERASE_NO_FS);
    if (label.empty()) return CardText(type);
    return Fill(IDS_ERASE_FS_LABEL, CardText(type), LabelText(type, label));
}

CString TableName(const std::string& type)
{
    if (type == "dos") return CString(u"MBR");
    if (type == "gpt") return CString(u"GPT");
    return CardText(type);
}

}  // namespace

CString CardRegistersText(const platform::CardRegisters& r)
{
    CString text;
    if (!r.IsKnown()) return text;
    char id[8] = "?";
    // The mask limits the number to two hex digits, so the result, such as 0x03, fits the buffer
    // with its terminator. Without an id the question mark stays.
    if (r.hasManufacturer) std::snprintf(id, sizeof id, "0x%02X", r.manufacturerId & 0xFFu);
    // A known name is followed by the id in brackets, as in "Name (0x03)", or "Name (?)" when the
    // card gave no id. Without a name the id stands alone.
    const std::string maker = r.manufacturer.empty() ? std::string(id) : r.manufacturer + " (" + id + ")";
    text = Fill(IDS_ERASE_CARD_MAKER, CardText(maker), CardText(r.product), CardText(r.type));
    text += u"\n";
    text += Fill(IDS_ERASE_CARD_MADE, CardText(r.date.empty() ? "?" : r.date), CardText(r.serial.empty() ? "?" : r.serial));
    if (r.eraseUnitBytes != 0) {
        text += u"\n";
        text += Fill(IDS_ERASE_CARD_ERASE_UNIT, ByteSizeText(r.eraseUnitBytes));
    }
    return text;
}

CString EraseSummaryText(const EraseTarget& target, const platform::CardContents* contents)
{
    CString text;
    // The service's count stops at 32 bits; what the device itself reports is the card's true size.
    const std::uint64_t bytes = contents && contents->bytes > target.bytes ? contents->bytes : target.bytes;
    if (target.letter != 0) {
        text = Fill(IDS_ERASE_CARD, CString(std::u16string(1, static_cast<char16_t>(target.letter))), target.typeName,
                    ByteSizeText(bytes));
    } else {
        text = Fill(IDS_ERASE_CARD_NO_LETTER, target.typeName, ByteSizeText(bytes));
    }
    text += u"\n";
    // An image's path is the user's file name, which may hold any byte but '/' and NUL.
    const CString device = ShownText(target.devicePath);
    text += target.readerModel.empty() ? Fill(IDS_ERASE_DEVICE, device)
                                       : Fill(IDS_ERASE_DEVICE_MODEL, device, CardText(target.readerModel));
    text += u"\n";
    if (const CString card = CardRegistersText(target.registers); !card.IsEmpty()) {
        text += card;
        text += u"\n";
    }
    if (!contents) return text + Load(IDS_ERASE_UNREADABLE);
    if (contents->IsEmpty()) return text + Load(IDS_ERASE_NOTHING);
    text += contents->tableType.empty() ? Load(IDS_ERASE_CONTENTS_NO_TABLE)
                                        : Fill(IDS_ERASE_CONTENTS_TABLE, TableName(contents->tableType));
    if (contents->tableType.empty()) {
        text += u"\n";
        text += Fill(IDS_ERASE_WHOLE_CARD, FileSystemText(contents->fsType, contents->label));
    }
    if (!contents->tableType.empty() && contents->partitions.empty()) {
        text += u"\n";
        text += Load(IDS_ERASE_NO_PARTITIONS);
    }
    const std::size_t shown = std::min(contents->partitions.size(), kShownPartitions);
    for (std::size_t i = 0; i < shown; ++i) {
        const platform::PartitionContents& part = contents->partitions[i];
        text += u"\n";
        text += Fill(IDS_ERASE_PARTITION, CString::FromUtf8(std::to_string(part.number)), ByteSizeText(part.size),
                     FileSystemText(part.fsType, part.label));
    }
    if (shown < contents->partitions.size()) {
        text += u"\n";
        text += Fill(IDS_ERASE_MORE_PARTITIONS, CString::FromUtf8(std::to_string(contents->partitions.size() - shown)));
    }
    return text;
}

CString DescribeErasure(WCHAR letter, const CString& typeName, std::uint64_t bytes, const CString& devicePath)
{
    EraseTarget target;
    target.letter = letter;
    target.typeName = typeName;
    target.bytes = bytes;
    target.devicePath = devicePath;
    const std::string path = devicePath.ToUtf8();
    target.readerModel = platform::ReaderModel(path);
    // The result is not needed here, since CardRegistersText asks the registers themselves whether
    // anything is known.
    platform::CardRegistersOf(path, target.registers);
    platform::CardContents contents;
    // An empty path is not read at all. It and a failed read both pass null below, so the text
    // says the card was unreadable and does not describe half-filled contents as an empty card.
    const bool read = !path.empty() && platform::ReadCardContents(path, contents);
    return EraseSummaryText(target, read ? &contents : nullptr);
}
