// The string table in English (United States) and Chinese (Simplified, PRC), word for word.
#include "res/StringTable.h"

#include "res/resource.h"

namespace res {

namespace {
// Line breaks inside a text are a single line feed; trailing spaces are part of the text.
constexpr StringEntry kEnglish[] = {
    {IDS_ABOUTBOX, u"&About Quillon..."},
    {IDS_NO_CARD, u"No Card Select!"},
    {IDS_STARTDISK_OK, u"Format as Start Disk Successfully."},
    {IDS_STARTDISK_FAILED, u"Format as Start Disk Unsuccessfully!"},
    {IDS_WARN_STARTDISK, u"Warning: The procedure of Formatting as Start Disk will eliminate entire data on memory card.\nPress 'OK' to continue or 'Cancel' to abort. "},
    {IDS_FORMAT_OK, u"Format Successfully."},
    {IDS_FORMAT_FAILED, u"Format Unsuccessfully!"},
    {IDS_WARN_OVER_2G, u"Warning: Capability is larger than 2G, Format as Start Disk will make capability to 2G, You can resume former capacity by Formatting with FreeDOS Uncheck later. \nPress 'OK' to continue or 'Cancel' to abort. "},
    {IDS_APP_TITLE, u"Format as Start Disk:"},
    {IDS_WARN_FORMAT, u"Warning: The procedure of Formatting will eliminate entire data on memory card.\nPress 'OK' to continue or 'Cancel' to abort. "},
};

constexpr StringEntry kChinese[] = {
    {IDS_ABOUTBOX, u"关于 Quillon..."},
    {IDS_NO_CARD, u"没有选择卡片!"},
    {IDS_STARTDISK_OK, u"格式化开机片完毕。"},
    {IDS_STARTDISK_FAILED, u"格式化开机片失败!"},
    {IDS_WARN_STARTDISK, u"警告: 格式化开机片将会消除记忆卡上的所有资料。 \n请按“确定”继续格式化，或按“取消”取消格式化。"},
    {IDS_FORMAT_OK, u"格式化完毕。"},
    {IDS_FORMAT_FAILED, u"格式化失败!"},
    {IDS_WARN_OVER_2G, u"警告: 记忆卡的容量大于2G，格式化开机片将会使其容量变为2G，若要恢复原容量，请勾除FreeDos复选框重新进行格式化。 \n请按“确定”继续格式化，或按“取消”取消格式化。"},
    {IDS_APP_TITLE, u"格式化开机片:"},
    {IDS_WARN_FORMAT, u"警告: 格式化将会消除记忆卡上的所有资料。 \n请按“确定”继续格式化，或按“取消”取消格式化。"},
};
}  // namespace

std::span<const StringEntry> EnglishStrings() { return kEnglish; }
std::span<const StringEntry> ChineseStrings() { return kChinese; }

const char16_t* FindString(std::span<const StringEntry> table, unsigned int id)
{
    for (const StringEntry& entry : table)
        if (entry.id == id) return entry.text;
    return nullptr;
}

}  // namespace res
