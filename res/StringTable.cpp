// SPDX-License-Identifier: GPL-3.0-or-later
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
    {IDS_REASON_CARD_REMOVED, u"The card was removed."},
    {IDS_REASON_WRITE_PROTECTED, u"The card is write-protected. Slide its lock switch to the unlocked position and try again."},
    {IDS_REASON_SECTOR_SIZE, u"The card's sector size of %s bytes is not supported; only cards with 512-byte sectors can be formatted."},
    {IDS_REASON_NO_PERMISSION, u"The card could not be opened: no permission to write to %s. Run the program as a user who may write to that device (for example a member of the group that owns it) or as root."},
    {IDS_REASON_OPEN_FAILED, u"The card could not be opened (%s, system error %s)."},
    {IDS_REASON_REFUSED, u"The device %s was not opened: %s."},
    {IDS_REASON_IN_USE, u"The card is in use: it is mounted and could not be unmounted, or another program holds it. Close the programs and windows that use it and try again."},
    {IDS_REASON_IN_USE_FORMAT, u"The card is in use: another format of this card is running."},
    {IDS_REASON_FREEDOS_FILE_MISSING, u"The FreeDOS system file %s is missing in the folder %s. Nothing was written to the card."},
    {IDS_REASON_SERVICE_GONE, u"The card-reader service stopped answering."},
    {IDS_REASON_DEVICE_ERROR, u"The card reported an error (sense key %s, additional sense code %s); it may be damaged."},
    {IDS_REASON_SYSTEM_ERROR, u"Reading or writing the card failed (system error %s)."},
    {IDS_REASON_NO_ANSWER, u"The card did not answer in time."},
    {IDS_REASON_CARD_CHANGED, u"The card in the slot changed after the warning was shown. Nothing was written; check the card and start again."},
    {IDS_REASON_SIZE_CHANGED, u"The card's size changed while it was being formatted; it holds no complete volume."},
    {IDS_REASON_LABEL_CHARACTER, u"A volume label cannot contain \"%s\". Leave out * ? / \\ | . , ; : + = [ ] < > \" and control characters. Nothing was written to the card."},
    {IDS_REASON_LABEL_CODE_PAGE, u"A volume label cannot contain \"%s\": code page %s, which the card's file system uses for names, has no such character. Nothing was written to the card."},
    {IDS_REASON_NO_UDISKS, u"This user may not write to %s, and udisks2, which opens cards for desktop users, is not running. Install and start udisks2, or ask an administrator to add you to the group that owns the device."},
    {IDS_REASON_NOT_ALLOWED, u"The system did not allow this user to open %s. An administrator can allow it with a polkit rule (see the README's section on card readers)."},
    {IDS_REASON_NO_UDISKS_UNMOUNT, u"The card is mounted at %s, and this user may not unmount it without udisks2, which is not running. Unmount the card (or install and start udisks2) and try again."},
    {IDS_REASON_NOT_ALLOWED_UNMOUNT, u"The card is mounted at %s, and the system did not allow this user to unmount it. Unmount the card, or ask an administrator to allow it with a polkit rule."},
    {IDS_ERASE_CARD, u"To be erased: drive %s:, %s card, %s."},
    {IDS_ERASE_CARD_NO_LETTER, u"To be erased: %s card, %s."},
    {IDS_ERASE_DEVICE, u"Device: %s"},
    {IDS_ERASE_DEVICE_MODEL, u"Device: %s (%s)"},
    {IDS_ERASE_CONTENTS_TABLE, u"Now on the card (%s partition table):"},
    {IDS_ERASE_CONTENTS_NO_TABLE, u"Now on the card (no partition table):"},
    {IDS_ERASE_PARTITION, u"  Partition %s: %s, %s"},
    {IDS_ERASE_WHOLE_CARD, u"  Whole card: %s"},
    {IDS_ERASE_FS_LABEL, u"%s, label \"%s\""},
    {IDS_ERASE_NO_FS, u"no file system found"},
    {IDS_ERASE_NOTHING, u"No partitions or file systems were found on the card."},
    {IDS_ERASE_UNREADABLE, u"What is on the card now could not be read."},
    {IDS_ERASE_NO_PARTITIONS, u"  No partitions"},
};

// Holds the same ids as kEnglish, and a text added to one table belongs in the other too, since a
// lookup searches a single table and does not fall back to the other language. The %s places must
// also agree in number and order, because the arguments do not depend on the language: in
// IDS_REASON_LABEL_CODE_PAGE the first is the character and the second the code page in both
// tables. A translation that swapped them would show each value in the other's place. Leading
// spaces, as in IDS_ERASE_PARTITION, indent the line and are kept.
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
    {IDS_REASON_CARD_REMOVED, u"记忆卡已被取出。"},
    {IDS_REASON_WRITE_PROTECTED, u"记忆卡处于写保护状态。请将卡上的写保护开关拨到解锁位置后重试。"},
    {IDS_REASON_SECTOR_SIZE, u"不支持记忆卡的扇区大小（%s 字节）；只能格式化扇区大小为 512 字节的记忆卡。"},
    {IDS_REASON_NO_PERMISSION, u"无法打开记忆卡：没有写入 %s 的权限。请以有权写入该设备的用户（例如拥有该设备的用户组的成员）或 root 身份运行本程序。"},
    {IDS_REASON_OPEN_FAILED, u"无法打开记忆卡（%s，系统错误 %s）。"},
    {IDS_REASON_REFUSED, u"未打开设备 %s：%s。"},
    {IDS_REASON_IN_USE, u"记忆卡正在使用中：它已被挂载且无法卸载，或正被其他程序占用。请关闭正在使用它的程序和窗口后重试。"},
    {IDS_REASON_IN_USE_FORMAT, u"记忆卡正在使用中：另一个格式化操作正在处理这张卡。"},
    {IDS_REASON_FREEDOS_FILE_MISSING, u"缺少 FreeDOS 系统文件 %s（应位于文件夹 %s 中）。记忆卡未被写入任何内容。"},
    {IDS_REASON_SERVICE_GONE, u"读卡器服务已停止响应。"},
    {IDS_REASON_DEVICE_ERROR, u"记忆卡报告了错误（感测键 %s，附加感测码 %s），卡片可能已损坏。"},
    {IDS_REASON_SYSTEM_ERROR, u"读写记忆卡失败（系统错误 %s）。"},
    {IDS_REASON_NO_ANSWER, u"记忆卡没有及时响应。"},
    {IDS_REASON_CARD_CHANGED, u"显示警告后插槽中的记忆卡已被更换。未写入任何内容；请检查记忆卡后重新开始。"},
    {IDS_REASON_SIZE_CHANGED, u"格式化期间记忆卡的容量发生了变化，卡上没有完整的卷。"},
    {IDS_REASON_LABEL_CHARACTER, u"卷标不能包含“%s”。请不要使用 * ? / \\ | . , ; : + = [ ] < > \" 和控制字符。记忆卡未被写入任何内容。"},
    {IDS_REASON_LABEL_CODE_PAGE, u"卷标不能包含“%s”：记忆卡文件系统用于名称的代码页 %s 中没有这个字符。记忆卡未被写入任何内容。"},
    {IDS_REASON_NO_UDISKS, u"当前用户无权写入 %s，而为桌面用户打开记忆卡的 udisks2 没有运行。请安装并启动 udisks2，或请管理员将您加入拥有该设备的用户组。"},
    {IDS_REASON_NOT_ALLOWED, u"系统不允许当前用户打开 %s。管理员可以用 polkit 规则允许此操作（见 README 中关于读卡器的一节）。"},
    {IDS_REASON_NO_UDISKS_UNMOUNT, u"记忆卡挂载在 %s，没有 udisks2 当前用户无法卸载它，而 udisks2 没有运行。请卸载记忆卡（或安装并启动 udisks2）后重试。"},
    {IDS_REASON_NOT_ALLOWED_UNMOUNT, u"记忆卡挂载在 %s，系统不允许当前用户卸载它。请卸载记忆卡，或请管理员用 polkit 规则允许此操作。"},
    {IDS_ERASE_CARD, u"将被清除：磁盘 %s:，%s 卡，%s。"},
    {IDS_ERASE_CARD_NO_LETTER, u"将被清除：%s 卡，%s。"},
    {IDS_ERASE_DEVICE, u"设备：%s"},
    {IDS_ERASE_DEVICE_MODEL, u"设备：%s（%s）"},
    {IDS_ERASE_CONTENTS_TABLE, u"记忆卡上现有内容（%s 分区表）："},
    {IDS_ERASE_CONTENTS_NO_TABLE, u"记忆卡上现有内容（无分区表）："},
    {IDS_ERASE_PARTITION, u"  分区 %s：%s，%s"},
    {IDS_ERASE_WHOLE_CARD, u"  整张卡：%s"},
    {IDS_ERASE_FS_LABEL, u"%s，卷标“%s”"},
    {IDS_ERASE_NO_FS, u"未发现文件系统"},
    {IDS_ERASE_NOTHING, u"记忆卡上未发现任何分区或文件系统。"},
    {IDS_ERASE_UNREADABLE, u"无法读取记忆卡上的现有内容。"},
    {IDS_ERASE_NO_PARTITIONS, u"  无分区"},
};
}  // namespace

// The span takes its length from the array, so a new row is found without a count to update
// anywhere. It refers to the table itself and copies nothing; the table has static storage, so the
// span and the text pointers read through it stay valid for the whole run.
std::span<const StringEntry> EnglishStrings() { return kEnglish; }
// LookupString chooses between this table and the English one at each call and keeps no result, so
// a change of UI language takes effect with the next lookup. A pointer fetched earlier still
// points to the text of the earlier language; text already on display has to be looked up again to
// follow the change.
std::span<const StringEntry> ChineseStrings() { return kChinese; }

// Gives the text exactly as stored, with its %s places unfilled; putting in the values is left to
// the caller. The pointer leads to a string literal, so it must be neither freed nor written to,
// and it outlives the span passed in. The search keeps no state of its own and only reads constant
// data, so calls from several threads do not disturb each other.
const char16_t* FindString(std::span<const StringEntry> table, unsigned int id)
{
    // Compares row by row from the top, so rows may stand in any order and need not be sorted by
    // id. IDS_NO_CARD, the second row of both tables, is found on the second comparison. If an id
    // appeared twice, the first row would win and the later one would never be returned. With a
    // few dozen short rows, a full pass costs little.
    for (const StringEntry& entry : table)
        if (entry.id == id) return entry.text;
    // Reached when no row has the id, and also at once for an empty table. Null means an unknown
    // id and is distinct from an empty text, which would come back as a valid pointer to a
    // terminator. LookupString hands the null on unchanged, so code that uses the result as a
    // string has to test for it first.
    return nullptr;
}

}  // namespace res
