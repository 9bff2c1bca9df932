// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/EraseSummary.h"

#include <cstdio>

#include "res/resource.h"

namespace {

CString Load(UINT id)
{
    CString text;
    text.LoadString(id);
    return text;
}

CString Fill(UINT id, const CString& a, const CString& b = CString(), const CString& c = CString())
{
    CString text;
    text.Format(Load(id), static_cast<LPCWSTR>(a), static_cast<LPCWSTR>(b), static_cast<LPCWSTR>(c));
    return text;
}

// Labels and types come from the card itself: a control character in one must not break the lines
// of the warning or pass terminal controls to the command line.
CString CardText(const std::string& bytes)
{
    std::u16string text = CString::FromUtf8(bytes).str();
    for (char16_t& c : text) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = u'?';
    }
    return CString(text);
}

CString SizeText(std::uint64_t bytes)
{
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    char buffer[48];
    if (bytes < 1024) {
        std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        double value = static_cast<double>(bytes) / 1024;
        int unit = 0;
        while (value >= 1024 && unit < 3) {
            value /= 1024;
            ++unit;
        }
        std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
    }
    return CString::FromUtf8(buffer);
}

CString FileSystemText(const std::string& type, const std::string& label)
{
    if (type.empty()) return Load(IDS_ERASE_NO_FS);
    if (label.empty()) return CardText(type);
    return Fill(IDS_ERASE_FS_LABEL, CardText(type), CardText(label));
}

CString TableName(const std::string& type)
{
    if (type == "dos") return CString(u"MBR");
    if (type == "gpt") return CString(u"GPT");
    return CardText(type);
}

}  // namespace

CString EraseSummaryText(const EraseTarget& target, const platform::CardContents* contents)
{
    CString text;
    if (target.letter != 0) {
        text = Fill(IDS_ERASE_CARD, CString(std::u16string(1, static_cast<char16_t>(target.letter))), target.typeName,
                    SizeText(target.bytes));
    } else {
        text = Fill(IDS_ERASE_CARD_NO_LETTER, target.typeName, SizeText(target.bytes));
    }
    text += u"\n";
    text += target.readerModel.empty() ? Fill(IDS_ERASE_DEVICE, target.devicePath)
                                       : Fill(IDS_ERASE_DEVICE_MODEL, target.devicePath, CardText(target.readerModel));
    text += u"\n";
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
    for (const platform::PartitionContents& part : contents->partitions) {
        text += u"\n";
        text += Fill(IDS_ERASE_PARTITION, CString::FromUtf8(std::to_string(part.number)), SizeText(part.size),
                     FileSystemText(part.fsType, part.label));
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
    platform::CardContents contents;
    const bool read = !path.empty() && platform::ReadCardContents(path, contents);
    return EraseSummaryText(target, read ? &contents : nullptr);
}
