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
    {IDS_REASON_NOT_KEPT, u"The card did not keep what was written: sector %s reads back different. The card may be faulty or counterfeit; do not trust it with data."},
    {IDS_REASON_LOCKED, u"The card is write-protected (its lock switch is set), so it cannot be formatted. Take the card out, slide the lock switch on its side up to the unlocked position, put it back and try again."},
    {IDS_REASON_FREEDOS_FILE_AMBIGUOUS, u"More than one entry is named %s, in letters of either case, in the folder %s; keep only the system file there. Nothing was written to the card."},
    {IDS_REASON_FREEDOS_FILE_NOT_FILE, u"The FreeDOS system file %s in the folder %s is not a regular file. Nothing was written to the card."},
    {IDS_REASON_FREEDOS_FILE_EMPTY, u"The FreeDOS system file %s in the folder %s is empty; a start disk with it would not start. Nothing was written to the card."},
    {IDS_REASON_FREEDOS_FILE_UNREADABLE, u"This user may not read the FreeDOS system file %s in the folder %s. Nothing was written to the card."},
    {IDS_REASON_FREEDOS_PATH_TOO_LONG, u"The path of the FreeDOS system file %s is longer than %s bytes; move the FreeDOS folder to a shorter path. Nothing was written to the card."},
    {IDS_REASON_FREEDOS_PATH_CODE_PAGE, u"The path of the FreeDOS folder %s has characters that code page %s cannot hold; move the folder to a path without them. Nothing was written to the card."},
    {IDS_REASON_FREEDOS_FILES_TOO_LARGE, u"The FreeDOS system files need %s KiB, but a start disk on this card holds %s KiB. Nothing was written to the card."},
    {IDS_REASON_FREEDOS_FILE_READ_FAILED, u"The FreeDOS system file %s in the folder %s could not be read while it was being copied. The card holds no complete start disk; format it again."},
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
    {IDS_REASON_CARD_TOO_SMALL, u"The card is too small to format: it has %s sectors, and at least %s sectors (3780 KiB) are needed. Nothing was written to the card."},
    {IDS_REASON_CARD_TOO_LARGE, u"The card holds %s; cards of 1 TiB or more are not supported. Nothing was written to the card."},
    {IDS_REASON_DISK_FULL, u"No space is left on the file system that holds the card's image file."},
    {IDS_REASON_READ_ONLY_FS, u"%s is on a read-only file system and cannot be written. Nothing was written to it."},
    {IDS_REASON_FOREIGN_FOLDER, u"The folder %s, which holds the card-reader service's drive letters, belongs to another user or may be changed by other users, so its drive letters are not used. Nothing was written to the card."},
    {IDS_REASON_NOT_A_CARD, u"%s is not a memory card: only cards in card readers and image files are formatted. Nothing was written to it."},
    {IDS_REASON_LABEL_LEADING_BLANK, u"A volume label cannot begin with a blank. Nothing was written to the card."},
    {IDS_FORMAT_TITLE, u"Format:"},
    {IDS_CLI_PROGRESS, u"Progress: %s%%"},
    {IDS_CLI_PROMPT, u"[y/N] "},
    {IDS_CLI_NOTHING_WRITTEN, u"Nothing was written."},
    {IDS_CLI_NOTHING_MORE_WRITTEN, u"Nothing more was written."},
    {IDS_CLI_LABEL_CUT, u"Note: the label is cut to its first 11 bytes."},
    {IDS_CLI_NO_CARD_INSERTED, u"No card is inserted."},
    {IDS_CLI_SERVICE_UNREACHABLE, u"the card-reader service cannot be reached"},
    {IDS_CLI_NO_CARD_TABLE, u"the card-reader service did not give its list of cards (error %s)"},
    {IDS_CLI_FREEDOS_DIR_MISSING, u"the FreeDOS folder '%s' does not exist"},
    {IDS_CLI_NOT_IMAGE_FILE, u"'%s' is not a regular image file"},
    {IDS_CLI_IMAGE_MISSING, u"the image '%s' does not exist; give --size or --sectors to create it"},
    {IDS_CLI_CANNOT_CREATE, u"cannot create '%s'"},
    {IDS_CLI_HOLDS_DATA, u"'%s' already holds data and is never resized; leave out --size and --sectors to format it at its size, or name a new file"},
    {IDS_CLI_CANNOT_RESIZE, u"cannot resize '%s': %s"},
    {IDS_CLI_EXISTING_FILE, u"'%s' is an existing file of %s bytes."},
    {IDS_CLI_PARTLY_WRITTEN, u"'%s' may be partly written and hold no complete volume"},
    {IDS_CLI_CHECKING, u"Checking: %s%%"},
    {IDS_CLI_WORKING_PART_PARTLY, u"the working part of the card may be partly written and hold no complete volume"},
    {IDS_CLI_NOT_IMAGE_OR_DEVICE, u"'%s' is neither an existing image file nor a card's device"},
    {IDS_CLI_NO_WHOLE_SECTOR, u"'%s' holds no whole sector or more than the card interface can address"},
    {IDS_TIME_MIN_SEC, u"%s min %s s"},
    {IDS_TIME_SEC, u"%s s"},
    {IDS_CLI_IMAGE_SIZE_ZERO, u"the image size must be at least one sector"},
    {IDS_CLI_IMAGE_SIZE_LARGE, u"the image size must be below 1 TiB (2147483648 sectors)"},
    {IDS_CLI_NOT_A_SIZE, u"'%s' is not a size (a number of bytes, optionally followed by K, M, G or T)"},
    {IDS_CLI_NEEDS_VALUE, u"option %s needs a value"},
    {IDS_CLI_NOT_SECTORS, u"'%s' is not a number of sectors"},
    {IDS_CLI_NOT_WHOLE_SECTORS, u"the size %s is not a whole number of 512-byte sectors"},
    {IDS_CLI_UNKNOWN_OPTION, u"unknown option %s"},
    {IDS_CLI_MORE_TARGETS, u"more than one target given ('%s' and '%s'); several targets must all be drives such as E: F:"},
    {IDS_CLI_DRIVE_TWICE, u"the drive %s is given twice"},
    {IDS_CLI_LIST_ALONE, u"--list takes no other arguments"},
    {IDS_CLI_VERBOSE_LIST, u"--verbose applies to --list"},
    {IDS_CLI_USABLE_CHECK, u"--usable goes with --check: it formats the part of a card the check found working"},
    {IDS_CLI_CHECK_NO_SIZE, u"--check takes a card or an existing image, not --sectors or --size"},
    {IDS_CLI_SECTORS_OR_SIZE, u"give either --sectors or --size, not both"},
    {IDS_CLI_NO_TARGET, u"no target given (an image file or a drive such as E:)"},
    {IDS_CLI_LABEL_CONTROL, u"the label must not hold control characters"},
    {IDS_CLI_LABEL_NOT_UTF8, u"the label is not UTF-8 text"},
    {IDS_CLI_SIZE_NOT_CARDS, u"--sectors and --size apply to image files, not to cards"},
    {IDS_CLI_SIZE_NOT_CARD, u"--sectors and --size apply to image files, not to the card in %s"},
    {IDS_CLI_USAGE,
     u"Usage: %s --list [--verbose]\n"
     u"       %s [--label TEXT] [--start-disk FREEDOS_DIR] [--yes] DRIVE: [DRIVE:...]\n"
     u"       %s [--sectors N | --size BYTES[K|M|G|T]] [--label TEXT] [--start-disk FREEDOS_DIR] [--yes] IMAGE\n"
     u"       %s --check [--usable] [--label TEXT] [--start-disk FREEDOS_DIR] [--yes] DRIVE: | IMAGE | DEVICE\n"
     u"\n"
     u"Erases and formats a memory card, or the image file IMAGE as one: a master boot record with\n"
     u"one FAT16 partition (up to 1048576 sectors, 512 MiB) or FAT32 partition (above that).\n"
     u"DRIVE: is a card of the card-reader service, as --list shows it; it is formatted after the\n"
     u"warning the dialog shows, and so is an existing IMAGE that is not empty. A file named like a\n"
     u"drive is given as ./E:. Several drives are confirmed once and formatted one after another;\n"
     u"one line per card says how each went, and the exit status is 1 if any failed.\n"
     u"\n"
     u"  --list               list the cards of the card-reader service\n"
     u"  -v, --verbose        with --list: each card's device and reader, and what a card in a\n"
     u"                       built-in slot says of itself (maker, name, type, date, serial number)\n"
     u"  -y, --yes            format DRIVE: or an existing IMAGE without asking\n"
     u"  --sectors N          create IMAGE with N sectors of 512 bytes (an empty file is resized;\n"
     u"                       one that holds data never is)\n"
     u"  --size BYTES         the same in bytes (K, M, G, T: powers of 1024)\n"
     u"  --label TEXT         volume label; its first 11 bytes in the card's code page are used\n"
     u"  --start-disk DIR     make a bootable FreeDOS start disk (FAT16, at most 2 GiB used) with\n"
     u"                       KERNEL.SYS, SYS.COM and COMMAND.COM copied from DIR\n"
     u"  --check              check how much of the card really keeps its data (erases the card);\n"
     u"                       for a card that keeps less than it reports, offer to format only the\n"
     u"                       part that works, with --label and --start-disk as given\n"
     u"  --usable             with --check: format the part that works without asking\n"
     u"  -h, --help           show this text\n"
     u"\n"
     u"Exit status: 0 when the format succeeded (or the check found the card good), 1 when it\n"
     u"failed, 2 for bad arguments, 3 when the check found a card that keeps less than it reports.\n"},
    {IDS_REASON_STALE_ACTIVATION, u"The card-reader service cannot be started: the activation file %s starts %s, which no longer exists. Remove that file, with \"PellorServer /unregserver\" or by deleting it, and try again."},
    {IDS_CHECK_MENU, u"Check card capacity…"},
    {IDS_CHECK_GOOD, u"Good, %s bytes."},
    {IDS_CHECK_FAKE, u"Fake: reports %s bytes, keeps %s bytes."},
    {IDS_CHECK_FAILED, u"The capacity check did not finish."},
    {IDS_CHECK_OFFER, u"Format only the part that works (%s bytes)?"},
    {IDS_CHECK_TIME_LEFT, u"About %s left"},
    {IDS_CHECK_WRAPS, u"Past %s bytes its addresses wrap around: what is written there overwrites the beginning of the card."},
    {IDS_CHECK_DROPS, u"Past %s bytes it loses what is written: it reads back something else."},
    {IDS_CHECK_FAILS, u"Past %s bytes it fails reads and writes."},
    {IDS_CHECK_TOO_SMALL, u"The part that works (%s bytes) is too small to hold a file system."},
    {IDS_REASON_NO_CAPACITY, u"The card reported no capacity that can be checked."},
    {IDS_REASON_SERVICE_REFUSED, u"The card-reader service refused this user access to its cards; it serves the user who started it."},
    {IDS_CARD_WRITE_PROTECTED, u"(write-protected)"},
    {IDS_ERASE_CARD_MAKER, u"Card: %s \"%s\", %s"},
    {IDS_ERASE_CARD_MADE, u"  Made %s, serial number %s"},
    {IDS_ERASE_CARD_ERASE_UNIT, u"  Erase unit: %s"},
    {IDS_REASON_FREEDOS_FOLDER_LOOP, u"The FreeDOS folder %s cannot be reached: too many levels of symbolic links (a link that leads back to itself). Nothing was written to the card."},
    {IDS_REASON_FREEDOS_FILE_LOOP, u"The FreeDOS system file %s in the folder %s cannot be reached: too many levels of symbolic links (a link that leads back to itself). Nothing was written to the card."},
    {IDS_REASON_FILE_REPLACED, u"%s was replaced after the warning was shown: it is no longer the file or card the warning named. Nothing was written; check it and start again."},
    {IDS_REASON_INTERRUPTED, u"The format was stopped by %s before anything was written to the card."},
    {IDS_INTERRUPT_NOTED, u"%s received: the format stops before its first write, or finishes the writes it has begun so that the card is not left half formatted."},
    {IDS_INTERRUPT_AFTER_FORMAT, u"Stopped by %s after the format was finished; the card holds the complete new format."},
    {IDS_WINDOW_USAGE, u"Usage: miravel [DRIVE:]\n\nOpens the window that lists the inserted memory cards and erases and formats the one\nyou choose, as a plain data card or as a FreeDOS start disk. DRIVE: (for example E:)\nselects that card whenever it is inserted.\n\n  -h, --help     show this text and exit\n  --version      show the version and exit\n\nmiravel-format does the same from the command line.\n"},
    {IDS_REASON_SYSTEM_DISK, u"%s is on the disk that holds the running system and is never formatted. Nothing was written to it."},
    {IDS_REASON_OTHER_VOLUME, u"The card's disk also holds the volume %s, which is mounted or in use; a card is formatted only when the volume being formatted is its only one. Close what uses %s, or remove that volume, and try again. Nothing was written to the card."},
    // Why the formatter itself stopped.
    {IDS_REASON_OUT_OF_MEMORY, u"The computer did not have the memory the format needed."},
    {IDS_REASON_ENGINE_READ_FAILED, u"The card did not return the sectors the format read from it."},
    {IDS_REASON_ENGINE_WRITE_FAILED, u"The card did not take the sectors the format wrote to it."},
    {IDS_REASON_ENGINE_NO_SIZE, u"The card did not say how many sectors it has."},
    {IDS_REASON_ENGINE_TOO_SMALL, u"The card is too small for the file system it was to get."},
    {IDS_REASON_ENGINE_TOO_LARGE, u"The card is larger than the file system it was to get can cover."},
    {IDS_REASON_ENGINE_FILE_TOO_LARGE, u"A file to be copied to the card does not fit the free space of its new volume."},
    {IDS_REASON_ENGINE_ROOT_FULL, u"The root folder of the card's new volume has no free entry left."},
    {IDS_REASON_ENGINE_HOST_FILE, u"A file to be copied to the card could not be read."},
    {IDS_REASON_ENGINE_NO_VOLUME, u"The card does not hold the partition and volume the format has just written to it."},
    {IDS_REASON_ENGINE_REFUSED, u"The format refused a value it was given (a partition, a boot program or a name). This is a fault of the program."},
};

// Holds the same ids as kEnglish, so a text added to one table must be added to the other: the
// lookup never falls back to the other language. Each %s takes the next argument in turn, so a
// translation must keep the number and order of the placeholders. That is why some sentences put
// the folder in brackets after the file name instead of before it. Figures written into a text
// must be changed in both tables by hand: the 3780 KiB in IDS_REASON_CARD_TOO_SMALL equals 7560
// sectors of 512 bytes, while the sector count beside it is a %s.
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
    {IDS_REASON_NOT_KEPT, u"记忆卡没有保存写入的内容：第 %s 扇区读回的数据与写入的不同。此卡可能已损坏或是假冒卡，请勿用它存放数据。"},
    {IDS_REASON_LOCKED, u"记忆卡处于写保护状态（写保护开关已锁定），无法格式化。请取出记忆卡，将侧面的写保护开关向上拨到解锁位置，重新插入后再试。"},
    {IDS_REASON_FREEDOS_FILE_AMBIGUOUS, u"有多个条目名为 %s（仅大小写不同），位于文件夹 %s 中；请只保留系统文件。记忆卡未被写入任何内容。"},
    {IDS_REASON_FREEDOS_FILE_NOT_FILE, u"FreeDOS 系统文件 %s（位于文件夹 %s 中）不是普通文件。记忆卡未被写入任何内容。"},
    {IDS_REASON_FREEDOS_FILE_EMPTY, u"FreeDOS 系统文件 %s（位于文件夹 %s 中）是空文件，用它制作的启动盘无法启动。记忆卡未被写入任何内容。"},
    {IDS_REASON_FREEDOS_FILE_UNREADABLE, u"当前用户无权读取 FreeDOS 系统文件 %s（位于文件夹 %s 中）。记忆卡未被写入任何内容。"},
    {IDS_REASON_FREEDOS_PATH_TOO_LONG, u"FreeDOS 系统文件 %s 的路径超过 %s 字节；请把 FreeDOS 文件夹移到较短的路径下。记忆卡未被写入任何内容。"},
    {IDS_REASON_FREEDOS_PATH_CODE_PAGE, u"FreeDOS 文件夹 %s 的路径含有代码页 %s 中没有的字符；请把文件夹移到不含这些字符的路径下。记忆卡未被写入任何内容。"},
    {IDS_REASON_FREEDOS_FILES_TOO_LARGE, u"FreeDOS 系统文件共需 %s KiB，但这张记忆卡上的启动盘只能容纳 %s KiB。记忆卡未被写入任何内容。"},
    {IDS_REASON_FREEDOS_FILE_READ_FAILED, u"复制 FreeDOS 系统文件 %s（位于文件夹 %s 中）时无法读取该文件。记忆卡上没有完整的启动盘，请重新格式化。"},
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
    {IDS_REASON_CARD_TOO_SMALL, u"记忆卡太小，无法格式化：它只有 %s 个扇区，至少需要 %s 个扇区（3780 KiB）。记忆卡未被写入任何内容。"},
    {IDS_REASON_CARD_TOO_LARGE, u"记忆卡容量为 %s；不支持 1 TiB 及以上的记忆卡。记忆卡未被写入任何内容。"},
    {IDS_REASON_DISK_FULL, u"存放记忆卡映像文件的文件系统已没有剩余空间。"},
    {IDS_REASON_READ_ONLY_FS, u"%s 位于只读文件系统上，无法写入。未写入任何内容。"},
    {IDS_REASON_FOREIGN_FOLDER, u"存放读卡器服务盘符的文件夹 %s 属于其他用户或可被其他用户修改，因此不使用其中的盘符。记忆卡未被写入任何内容。"},
    {IDS_REASON_NOT_A_CARD, u"%s 不是记忆卡：只能格式化读卡器中的记忆卡和映像文件。未写入任何内容。"},
    {IDS_REASON_LABEL_LEADING_BLANK, u"卷标不能以空格开头。记忆卡未被写入任何内容。"},
    {IDS_FORMAT_TITLE, u"格式化:"},
    {IDS_CLI_PROGRESS, u"进度：%s%%"},
    {IDS_CLI_PROMPT, u"是否继续？[y/N] "},
    {IDS_CLI_NOTHING_WRITTEN, u"未写入任何内容。"},
    {IDS_CLI_NOTHING_MORE_WRITTEN, u"未再写入任何内容。"},
    {IDS_CLI_LABEL_CUT, u"注意：卷标只保留前 11 个字节。"},
    {IDS_CLI_NO_CARD_INSERTED, u"没有插入记忆卡。"},
    {IDS_CLI_SERVICE_UNREACHABLE, u"无法连接读卡器服务"},
    {IDS_CLI_NO_CARD_TABLE, u"读卡器服务没有给出记忆卡列表（错误 %s）"},
    {IDS_CLI_FREEDOS_DIR_MISSING, u"FreeDOS 文件夹“%s”不存在"},
    {IDS_CLI_NOT_IMAGE_FILE, u"“%s”不是普通的映像文件"},
    {IDS_CLI_IMAGE_MISSING, u"映像“%s”不存在；请用 --size 或 --sectors 指定大小来创建它"},
    {IDS_CLI_CANNOT_CREATE, u"无法创建“%s”"},
    {IDS_CLI_HOLDS_DATA, u"“%s”中已有数据，不会改变它的大小；请省略 --size 和 --sectors 按原大小格式化，或指定一个新文件"},
    {IDS_CLI_CANNOT_RESIZE, u"无法改变“%s”的大小：%s"},
    {IDS_CLI_EXISTING_FILE, u"“%s”是一个已有的文件，大小为 %s 字节。"},
    {IDS_CLI_PARTLY_WRITTEN, u"“%s”可能只被写入了一部分，上面没有完整的卷"},
    {IDS_CLI_CHECKING, u"检测中：%s%%"},
    {IDS_CLI_WORKING_PART_PARTLY, u"记忆卡可用的部分可能只被写入了一部分，上面没有完整的卷"},
    {IDS_CLI_NOT_IMAGE_OR_DEVICE, u"“%s”既不是已有的映像文件，也不是记忆卡的设备"},
    {IDS_CLI_NO_WHOLE_SECTOR, u"“%s”不足一个完整的扇区，或超出了记忆卡接口能寻址的范围"},
    {IDS_TIME_MIN_SEC, u"%s 分 %s 秒"},
    {IDS_TIME_SEC, u"%s 秒"},
    {IDS_CLI_IMAGE_SIZE_ZERO, u"映像至少要有一个扇区"},
    {IDS_CLI_IMAGE_SIZE_LARGE, u"映像必须小于 1 TiB（2147483648 个扇区）"},
    {IDS_CLI_NOT_A_SIZE, u"“%s”不是大小（应为字节数，后面可以加 K、M、G 或 T）"},
    {IDS_CLI_NEEDS_VALUE, u"选项 %s 需要一个值"},
    {IDS_CLI_NOT_SECTORS, u"“%s”不是扇区数"},
    {IDS_CLI_NOT_WHOLE_SECTORS, u"大小 %s 不是 512 字节扇区的整数倍"},
    {IDS_CLI_UNKNOWN_OPTION, u"未知的选项 %s"},
    {IDS_CLI_MORE_TARGETS, u"给出了不止一个目标（“%s”和“%s”）；多个目标必须都是盘符，例如 E: F:"},
    {IDS_CLI_DRIVE_TWICE, u"盘符 %s 给出了两次"},
    {IDS_CLI_LIST_ALONE, u"--list 不带其他参数"},
    {IDS_CLI_VERBOSE_LIST, u"--verbose 只用于 --list"},
    {IDS_CLI_USABLE_CHECK, u"--usable 要与 --check 一起使用：它格式化检测发现可用的那部分记忆卡"},
    {IDS_CLI_CHECK_NO_SIZE, u"--check 检测记忆卡或已有的映像，不带 --sectors 或 --size"},
    {IDS_CLI_SECTORS_OR_SIZE, u"--sectors 和 --size 只能给出其中一个"},
    {IDS_CLI_NO_TARGET, u"没有给出目标（映像文件或盘符，例如 E:）"},
    {IDS_CLI_LABEL_CONTROL, u"卷标不能包含控制字符"},
    {IDS_CLI_LABEL_NOT_UTF8, u"卷标不是 UTF-8 文本"},
    {IDS_CLI_SIZE_NOT_CARDS, u"--sectors 和 --size 只用于映像文件，不用于记忆卡"},
    {IDS_CLI_SIZE_NOT_CARD, u"--sectors 和 --size 只用于映像文件，不用于 %s 中的记忆卡"},
    {IDS_CLI_USAGE,
     u"用法：%s --list [--verbose]\n"
     u"      %s [--label TEXT] [--start-disk FREEDOS_DIR] [--yes] DRIVE: [DRIVE:...]\n"
     u"      %s [--sectors N | --size BYTES[K|M|G|T]] [--label TEXT] [--start-disk FREEDOS_DIR] [--yes] IMAGE\n"
     u"      %s --check [--usable] [--label TEXT] [--start-disk FREEDOS_DIR] [--yes] DRIVE: | IMAGE | DEVICE\n"
     u"\n"
     u"清除并格式化记忆卡，或把映像文件 IMAGE 当作记忆卡格式化：写入主引导记录和一个分区，\n"
     u"不超过 1048576 个扇区（512 MiB）时为 FAT16 分区，超过时为 FAT32 分区。\n"
     u"DRIVE: 是读卡器服务中的记忆卡（即 --list 列出的盘符）；格式化前先显示与窗口相同的警告，\n"
     u"不为空的已有映像 IMAGE 也是如此。名字像盘符的文件请写成 ./E:。给出多个盘符时只确认一次，\n"
     u"然后逐个格式化；最后每张卡用一行说明结果，只要有一张失败，退出状态就是 1。\n"
     u"\n"
     u"  --list               列出读卡器服务中的记忆卡\n"
     u"  -v, --verbose        与 --list 一起使用：显示每张卡的设备和读卡器，以及内置插槽中的\n"
     u"                       记忆卡报告的自身信息（厂商、名称、类型、日期、序列号）\n"
     u"  -y, --yes            格式化 DRIVE: 或已有的 IMAGE 时不再询问\n"
     u"  --sectors N          创建有 N 个 512 字节扇区的 IMAGE（空文件会被调整大小，\n"
     u"                       有数据的文件从不调整）\n"
     u"  --size BYTES         同上，以字节为单位（K、M、G、T 为 1024 的幂）\n"
     u"  --label TEXT         卷标；使用它在记忆卡代码页中的前 11 个字节\n"
     u"  --start-disk DIR     制作可启动的 FreeDOS 开机片（FAT16，最多使用 2 GiB），\n"
     u"                       并从 DIR 复制 KERNEL.SYS、SYS.COM 和 COMMAND.COM\n"
     u"  --check              检测记忆卡实际能保存多少数据（会清除记忆卡）；对实际容量小于\n"
     u"                       报告容量的记忆卡，提议只格式化可用的部分（使用给出的 --label 和 --start-disk）\n"
     u"  --usable             与 --check 一起使用：不询问，直接格式化可用的部分\n"
     u"  -h, --help           显示本说明\n"
     u"\n"
     u"退出状态：格式化成功（或检测认为记忆卡正常）为 0，失败为 1，参数错误为 2，\n"
     u"检测发现记忆卡实际容量小于报告容量为 3。\n"},
    {IDS_REASON_STALE_ACTIVATION, u"无法启动读卡器服务：激活文件 %s 要启动的 %s 已不存在。请用“PellorServer /unregserver”或直接删除来移除这个文件，然后重试。"},
    {IDS_CHECK_MENU, u"检测记忆卡容量…"},
    {IDS_CHECK_GOOD, u"容量真实，%s 字节。"},
    {IDS_CHECK_FAKE, u"容量虚假：标称 %s 字节，实际只能保存 %s 字节。"},
    {IDS_CHECK_FAILED, u"容量检测未能完成。"},
    {IDS_CHECK_OFFER, u"是否只格式化可用的部分（%s 字节）？"},
    {IDS_CHECK_TIME_LEFT, u"大约还需 %s"},
    {IDS_CHECK_WRAPS, u"超过 %s 字节后地址回绕：写入那里的资料会覆盖记忆卡的开头。"},
    {IDS_CHECK_DROPS, u"超过 %s 字节后写入的资料会丢失：读回的是别的内容。"},
    {IDS_CHECK_FAILS, u"超过 %s 字节后读写均失败。"},
    {IDS_CHECK_TOO_SMALL, u"可用的部分（%s 字节）太小，无法容纳文件系统。"},
    {IDS_REASON_NO_CAPACITY, u"记忆卡没有报告可检测的容量。"},
    {IDS_REASON_SERVICE_REFUSED, u"读卡器服务拒绝当前用户访问其记忆卡；它只为启动它的用户服务。"},
    {IDS_CARD_WRITE_PROTECTED, u"（写保护）"},
    {IDS_ERASE_CARD_MAKER, u"记忆卡：%s “%s”，%s"},
    {IDS_ERASE_CARD_MADE, u"  生产日期 %s，序列号 %s"},
    {IDS_ERASE_CARD_ERASE_UNIT, u"  擦除单元：%s"},
    {IDS_REASON_FREEDOS_FOLDER_LOOP, u"无法访问 FreeDOS 文件夹 %s：符号链接的层数过多（链接最终指回自身）。记忆卡未被写入任何内容。"},
    {IDS_REASON_FREEDOS_FILE_LOOP, u"无法访问 FreeDOS 系统文件 %s（位于文件夹 %s 中）：符号链接的层数过多（链接最终指回自身）。记忆卡未被写入任何内容。"},
    {IDS_REASON_FILE_REPLACED, u"%s 在显示警告后被替换：它已不是警告中所指的文件或记忆卡。未写入任何内容；请检查后重新开始。"},
    {IDS_REASON_INTERRUPTED, u"格式化在写入记忆卡之前被 %s 中止，未写入任何内容。"},
    {IDS_INTERRUPT_NOTED, u"收到 %s：格式化若尚未开始写入则就此停止，若已开始写入则先完成这些写入，以免记忆卡只格式化了一半。"},
    {IDS_INTERRUPT_AFTER_FORMAT, u"格式化完成后因 %s 停止；记忆卡上是完整的新格式。"},
    {IDS_WINDOW_USAGE, u"用法：miravel [盘符:]\n\n打开列出已插入记忆卡的窗口，将所选的记忆卡清除并格式化为普通数据卡或 FreeDOS 启动盘。\n盘符:（例如 E:）表示每当该记忆卡插入时就选中它。\n\n  -h, --help     显示本说明后退出\n  --version      显示版本后退出\n\nmiravel-format 在命令行中完成同样的工作。\n"},
    {IDS_REASON_SYSTEM_DISK, u"%s 位于存放正在运行的系统的磁盘上，不会被格式化。未写入任何内容。"},
    {IDS_REASON_OTHER_VOLUME, u"记忆卡所在的磁盘上还有卷 %s，它已被挂载或正在使用；只有当要格式化的卷是磁盘上唯一的卷时才会格式化。请关闭使用 %s 的程序或删除该卷后重试。记忆卡未被写入任何内容。"},
    // 格式化程序本身停止的原因。
    {IDS_REASON_OUT_OF_MEMORY, u"电脑没有足够的内存完成格式化。"},
    {IDS_REASON_ENGINE_READ_FAILED, u"记忆卡没有返回格式化从中读取的扇区。"},
    {IDS_REASON_ENGINE_WRITE_FAILED, u"记忆卡没有接受格式化写入的扇区。"},
    {IDS_REASON_ENGINE_NO_SIZE, u"记忆卡没有报告它有多少个扇区。"},
    {IDS_REASON_ENGINE_TOO_SMALL, u"记忆卡太小，容纳不下要为它建立的文件系统。"},
    {IDS_REASON_ENGINE_TOO_LARGE, u"记忆卡太大，超出了要为它建立的文件系统所能涵盖的范围。"},
    {IDS_REASON_ENGINE_FILE_TOO_LARGE, u"要复制到记忆卡的文件超出了新卷的剩余空间。"},
    {IDS_REASON_ENGINE_ROOT_FULL, u"记忆卡新卷的根文件夹已没有空闲的目录项。"},
    {IDS_REASON_ENGINE_HOST_FILE, u"无法读取要复制到记忆卡的文件。"},
    {IDS_REASON_ENGINE_NO_VOLUME, u"记忆卡上没有格式化刚刚写入的分区和卷。"},
    {IDS_REASON_ENGINE_REFUSED, u"格式化拒绝了给它的一个值（分区、引导程序或名称）。这是程序的错误。"},
};
}  // namespace

// The span takes its length from the array, so an entry can be added to kEnglish without a count
// to update anywhere. It refers to a constexpr array at namespace scope and copies nothing, so the
// span, and the texts reached through it, stay valid as long as the program runs. LookupString in
// Resources.cpp passes it to FindString when the UI language is not Chinese.
std::span<const StringEntry> EnglishStrings() { return kEnglish; }
// LookupString chooses between this table and the English one anew at each lookup. After a change
// of language the next lookup gives the new text, but a pointer obtained earlier still points to
// the text of the old language, so whoever shows it has to look the id up again.
std::span<const StringEntry> ChineseStrings() { return kChinese; }

// Searches just the table it is given, by comparing ids one after another, so entries may stand in
// any order and be grouped by subject. The caller decides the language by the table it passes. For
// example, an id found in kEnglish alone gives its text under an English UI and nullptr under a
// Chinese one. The returned pointer belongs to the table and must not be freed; placeholders such
// as %s and the doubled %% are still in the text, left for the caller to fill in.
const char16_t* FindString(std::span<const StringEntry> table, unsigned int id)
{
    // The first match ends the search, so if an id were entered twice the later text would never
    // be shown and nothing would report it. The cost grows with the position of the entry, up to
    // the whole table for an unknown id. An empty table skips the loop and counts as not found.
    for (const StringEntry& entry : table)
        if (entry.id == id) return entry.text;
    // An unknown id gives nullptr and not an empty text, which keeps a missing entry apart from
    // one whose text is empty. LookupString hands this result on unchanged to whoever asked
    // through the dialog layer's string lookup, so a direct caller has to test it before reading
    // or formatting the text.
    return nullptr;
}

}  // namespace res
