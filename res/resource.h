// SPDX-License-Identifier: GPL-3.0-or-later
// Resource ids: dialog templates, controls, strings, the system-menu command and the icon.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_FORMAT_DIALOG 102
#define IDS_NO_CARD 103
#define IDS_STARTDISK_OK 104
#define IDS_STARTDISK_FAILED 105
#define IDS_WARN_STARTDISK 106
#define IDS_FORMAT_OK 107
#define IDS_FORMAT_FAILED 108
#define IDS_WARN_OVER_2G 109
#define IDS_APP_TITLE 110
#define IDS_WARN_FORMAT 111
#define IDR_MAINFRAME 128

// Why a format failed: the second line under the result text. %s places take the reason's details
// in order (job/FailureReason.h).
#define IDS_REASON_CARD_REMOVED 200
#define IDS_REASON_WRITE_PROTECTED 201
#define IDS_REASON_SECTOR_SIZE 202          // block length in bytes
#define IDS_REASON_NO_PERMISSION 203        // device path
#define IDS_REASON_OPEN_FAILED 204          // device path, system error code
#define IDS_REASON_REFUSED 205              // device path, why the platform refused it
#define IDS_REASON_IN_USE 206
#define IDS_REASON_IN_USE_FORMAT 207
#define IDS_REASON_FREEDOS_FILE_MISSING 208  // file name, folder
#define IDS_REASON_SERVICE_GONE 209
#define IDS_REASON_DEVICE_ERROR 210         // sense key, additional sense code and qualifier
#define IDS_REASON_SYSTEM_ERROR 211         // system error code
#define IDS_REASON_NO_ANSWER 212
#define IDS_REASON_CARD_CHANGED 213
#define IDS_REASON_SIZE_CHANGED 214
#define IDS_REASON_LABEL_CHARACTER 215      // the character
#define IDS_REASON_LABEL_CODE_PAGE 216      // the character, the code page
#define IDS_REASON_NO_UDISKS 217            // the device path
#define IDS_REASON_NOT_ALLOWED 218          // the device path
#define IDS_REASON_NO_UDISKS_UNMOUNT 219    // the mount point
#define IDS_REASON_NOT_ALLOWED_UNMOUNT 220  // the mount point
#define IDS_REASON_NOT_KEPT 240             // the first sector that reads back different
#define IDS_REASON_LOCKED 241
// What makes a FreeDOS system file unusable for a start disk (job/SystemFiles.cpp).
#define IDS_REASON_FREEDOS_FILE_AMBIGUOUS 250   // file name, folder
#define IDS_REASON_FREEDOS_FILE_NOT_FILE 251    // file name, folder
#define IDS_REASON_FREEDOS_FILE_EMPTY 252       // file name, folder
#define IDS_REASON_FREEDOS_FILE_UNREADABLE 253  // file name, folder
#define IDS_REASON_FREEDOS_PATH_TOO_LONG 254    // file name, the most bytes a path may have
#define IDS_REASON_FREEDOS_PATH_CODE_PAGE 255   // folder, code page
#define IDS_REASON_FREEDOS_FILES_TOO_LARGE 256  // KiB the files need, KiB the start disk holds
// A system file that could not be read while it was copied, after the card was written.
#define IDS_REASON_FREEDOS_FILE_READ_FAILED 2700  // file name, folder
// Refusals before the first write whose cause the texts above would misname.
#define IDS_REASON_CARD_TOO_SMALL 260       // the card's sectors, the fewest a format needs
#define IDS_REASON_CARD_TOO_LARGE 261       // the card's size
#define IDS_REASON_DISK_FULL 262
#define IDS_REASON_READ_ONLY_FS 263         // the image path
#define IDS_REASON_FOREIGN_FOLDER 264       // the drive-letter folder
#define IDS_REASON_NOT_A_CARD 265           // the device path
#define IDS_REASON_LABEL_LEADING_BLANK 266
#define IDS_REASON_SERVICE_REFUSED 267
// What the warning before a format names (its secondary text); their own range, clear of the reasons.
#define IDS_ERASE_CARD 317                  // drive letter, card type, size
#define IDS_ERASE_CARD_NO_LETTER 318        // card type, size
#define IDS_ERASE_DEVICE 319                // device path
#define IDS_ERASE_DEVICE_MODEL 320          // device path, reader model
#define IDS_ERASE_CONTENTS_TABLE 321        // partition table type
#define IDS_ERASE_CONTENTS_NO_TABLE 322
#define IDS_ERASE_PARTITION 323             // number, size, file system
#define IDS_ERASE_WHOLE_CARD 324            // file system
#define IDS_ERASE_FS_LABEL 325              // file system type, label
#define IDS_ERASE_NO_FS 326
#define IDS_ERASE_NOTHING 327
#define IDS_ERASE_UNREADABLE 328
#define IDS_ERASE_NO_PARTITIONS 329
// The heading of a plain format's confirmation on the command line (a start disk's is IDS_APP_TITLE).
#define IDS_FORMAT_TITLE 330
// Beside a card in the device list and the card list of miravel-format.
#define IDS_CARD_WRITE_PROTECTED 350
// What a built-in slot's card says about itself, in the warning and miravel-format --list --verbose.
#define IDS_ERASE_CARD_MAKER 351            // maker, product name, card type
#define IDS_ERASE_CARD_MADE 352             // month/year, serial number
#define IDS_ERASE_CARD_ERASE_UNIT 353       // size
#define IDC_DEVICE_COMBO 1000
#define IDC_BUILD_TEXT 1005
#define IDC_LABEL_EDIT 1010
#define IDC_PROGRESS 1011
#define IDC_FREEDOS_CHECK 1016

// System-menu command of the About item; a multiple of 16, since the system uses the low four bits.
#define IDM_ABOUTBOX 0x0010
// System-menu command of the capacity check of the selected card.
#define IDM_CHECKCAPACITY 0x0020

// The capacity check: the window menu's item, the verdicts, the offer for a fake and the time left.
#define IDS_CHECK_MENU 360
#define IDS_CHECK_GOOD 361                  // bytes
#define IDS_CHECK_FAKE 362                  // bytes reported, bytes kept
#define IDS_CHECK_FAILED 363
#define IDS_CHECK_OFFER 364                 // bytes kept
#define IDS_CHECK_TIME_LEFT 365             // time
#define IDS_CHECK_WRAPS 366                 // bytes kept
#define IDS_CHECK_DROPS 367                 // bytes kept
#define IDS_CHECK_FAILS 368                 // bytes kept
#define IDS_CHECK_TOO_SMALL 369             // bytes kept
#define IDS_REASON_NO_CAPACITY 370

// Edges of a run: a FreeDOS folder or file that is a loop of symbolic links, a file or card replaced
// while its warning was shown, an interrupt during a format, and the window program's usage text.
#define IDS_REASON_FREEDOS_FOLDER_LOOP 2300  // folder
#define IDS_REASON_FREEDOS_FILE_LOOP 2301    // file name, folder
#define IDS_REASON_FILE_REPLACED 2302        // the path the warning named
#define IDS_REASON_INTERRUPTED 2303          // the signal's name
#define IDS_INTERRUPT_NOTED 2304             // the signal's name
#define IDS_INTERRUPT_AFTER_FORMAT 2305      // the signal's name
#define IDS_WINDOW_USAGE 2306

// miravel-format's own texts: progress, prompts, notes, argument errors and its usage. %s places
// take the details named beside each, in order.
#define IDS_CLI_PROGRESS 2400               // percent
#define IDS_CLI_PROMPT 2401
#define IDS_CLI_NOTHING_WRITTEN 2402
#define IDS_CLI_NOTHING_MORE_WRITTEN 2403
#define IDS_CLI_LABEL_CUT 2404
#define IDS_CLI_NO_CARD_INSERTED 2405
#define IDS_CLI_SERVICE_UNREACHABLE 2406
#define IDS_CLI_FREEDOS_DIR_MISSING 2407    // folder
#define IDS_CLI_NOT_IMAGE_FILE 2408         // path
#define IDS_CLI_IMAGE_MISSING 2409          // path
#define IDS_CLI_CANNOT_CREATE 2410          // path
#define IDS_CLI_HOLDS_DATA 2411             // path
#define IDS_CLI_CANNOT_RESIZE 2412          // path, system message
#define IDS_CLI_EXISTING_FILE 2413          // path, bytes
#define IDS_CLI_PARTLY_WRITTEN 2414         // path
#define IDS_CLI_CHECKING 2415               // percent
#define IDS_CLI_WORKING_PART_PARTLY 2416
#define IDS_CLI_NOT_IMAGE_OR_DEVICE 2417    // path
#define IDS_TIME_MIN_SEC 2419               // minutes, seconds
#define IDS_TIME_SEC 2420                   // seconds
#define IDS_CLI_IMAGE_SIZE_ZERO 2421
#define IDS_CLI_IMAGE_SIZE_LARGE 2422
#define IDS_CLI_NOT_A_SIZE 2423             // text
#define IDS_CLI_NEEDS_VALUE 2424            // option
#define IDS_CLI_NOT_SECTORS 2425            // text
#define IDS_CLI_NOT_WHOLE_SECTORS 2426      // size
#define IDS_CLI_UNKNOWN_OPTION 2427         // option
#define IDS_CLI_MORE_TARGETS 2428           // first and second target
#define IDS_CLI_DRIVE_TWICE 2429            // drive
#define IDS_CLI_LIST_ALONE 2430
#define IDS_CLI_VERBOSE_LIST 2431
#define IDS_CLI_USABLE_CHECK 2432
#define IDS_CLI_CHECK_NO_SIZE 2433
#define IDS_CLI_SECTORS_OR_SIZE 2434
#define IDS_CLI_NO_TARGET 2435
#define IDS_CLI_LABEL_CONTROL 2436
#define IDS_CLI_LABEL_NOT_UTF8 2437
#define IDS_CLI_SIZE_NOT_CARDS 2438
#define IDS_CLI_SIZE_NOT_CARD 2439          // drive
#define IDS_CLI_USAGE 2440                  // the program's name, four times; the options follow it
#define IDS_CLI_NO_CARD_TABLE 2441          // the service's error code
// Why the card-reader service cannot be reached.
#define IDS_REASON_STALE_ACTIVATION 2450    // the activation file, the missing program

// Refusals of the Windows media policy (range 2200-2299).
#define IDS_REASON_SYSTEM_DISK 2200         // the volume or device path
#define IDS_REASON_OTHER_VOLUME 2201        // the other volume, twice

// Erasing, overwriting and testing a card's surface (range 3400-3499).
#define IDS_REASON_CANNOT_ERASE 3400
#define IDS_REASON_ERASE_REFUSED 3401        // the first sector not erased
#define IDS_REASON_ERASE_NO_ANSWER 3402      // seconds waited
#define IDS_REASON_ERASE_FAILED 3403
#define IDS_REASON_ERASE_STOPPED 3404        // sectors erased, sectors of the card
#define IDS_REASON_OVERWRITE_STOPPED 3405    // sectors overwritten, sectors of the card
#define IDS_REASON_OVERWRITE_FAILED 3406
#define IDS_REASON_TEST_STOPPED_WRITING 3407 // sectors written, sectors of the card
#define IDS_REASON_TEST_STOPPED_READING 3408
#define IDS_REASON_TEST_FAILED 3409
#define IDS_REASON_STOPPED_UNTOUCHED 3410
#define IDS_ERASE_DONE_ZEROS 3411
#define IDS_ERASE_DONE_FREED 3412
#define IDS_OVERWRITE_DONE 3413
#define IDS_TEST_SPEEDS 3414                 // write MB/s, read MB/s
#define IDS_TEST_ALL_KEPT 3415
#define IDS_TEST_BAD_SECTORS 3416            // count, the first
#define IDS_TEST_CLASSES 3417                // the classes
#define IDS_TEST_NO_CLASS 3418
#define IDS_TEST_LINK_LIMIT 3419             // the link's MB/s, the classes it cannot show
#define IDS_PROGRESS_ERASING 3420
#define IDS_PROGRESS_OVERWRITING 3421
#define IDS_PROGRESS_TEST_WRITING 3422
#define IDS_PROGRESS_TEST_READING 3423
// Why the formatter itself stopped, where neither a step of the job nor the card said why (range 3100-3199).
#define IDS_REASON_OUT_OF_MEMORY 3100
#define IDS_REASON_ENGINE_READ_FAILED 3101
#define IDS_REASON_ENGINE_WRITE_FAILED 3102
#define IDS_REASON_ENGINE_NO_SIZE 3103
#define IDS_REASON_ENGINE_TOO_SMALL 3104
#define IDS_REASON_ENGINE_TOO_LARGE 3105
#define IDS_REASON_ENGINE_FILE_TOO_LARGE 3106
#define IDS_REASON_ENGINE_ROOT_FULL 3107
#define IDS_REASON_ENGINE_HOST_FILE 3108
#define IDS_REASON_ENGINE_NO_VOLUME 3109
#define IDS_REASON_ENGINE_REFUSED 3110
// Lost output, bounded lists, what was or was not written, and refusals by their true cause
// (range 3300-3399).
#define IDS_CLI_OUTPUT_LOST 3300            // the run's exit status
#define IDS_CLI_PIPE_CLOSED 3301            // the run's exit status
#define IDS_ERASE_MORE_PARTITIONS 3302      // how many partitions are not listed
#define IDS_CLI_LABEL_NOT_TEXT 3303         // the terminal's character set
#define IDS_CLI_NOTHING_WRITTEN_TO 3304     // path
#define IDS_REASON_FREEDOS_FOLDER_UNREADABLE 3305  // folder
#define IDS_REASON_FREEDOS_SYS_EMPTY 3306   // file name, folder
#define IDS_CHECK_NOT_STARTED 3307
#define IDS_REASON_DEVICE_NOT_FOUND 3308   // device path, system error
// miravel-format's usage after its options, and each option's description (range 3500-3599).
#define IDS_CLI_USAGE_EXIT 3500
#define IDS_CLI_HELP_LIST 3501
#define IDS_CLI_HELP_VERBOSE 3502
#define IDS_CLI_HELP_YES 3503
#define IDS_CLI_HELP_SECTORS 3504
#define IDS_CLI_HELP_SIZE 3505
#define IDS_CLI_HELP_LABEL 3506
#define IDS_CLI_HELP_START_DISK 3507
#define IDS_CLI_HELP_CHECK 3508
#define IDS_CLI_HELP_USABLE 3509
#define IDS_CLI_HELP_HELP 3510
#define IDS_CLI_HELP_VERSION 3511
// The SD Association's layout beside the classic one (range 3200-3299).
#define IDS_REASON_CLASSIC_TOO_LARGE 3200   // the card's size
#define IDS_REASON_SD_TOO_LARGE 3201        // the card's size
#define IDS_REASON_FS_CANNOT_HOLD 3202      // the file system, the card's size
#define IDS_WARN_SD_FORMAT 3203             // the file system
#define IDS_WARN_SD_FORMAT_CLASS 3204       // the file system, the SD card's class
#define IDS_CLI_NOT_A_LAYOUT 3205           // text
#define IDS_CLI_NOT_A_FILE_SYSTEM 3206      // text
#define IDS_CLI_FS_CLASSIC 3207
#define IDS_CLI_LAYOUT_START_DISK 3208
#define IDS_CLI_HELP_LAYOUT 3209
#define IDS_CLI_HELP_FS 3512
#define IDS_CLI_HELP_NO_FORMAT 3513
#define IDS_CLI_IMAGE_SIZE_LARGE_SD 3210
#define IDS_FS_CHOICE_CLASSIC 3211
#define IDS_FS_CHOICE_SD 3212
#define IDS_FS_CHOICE_EXFAT 3213
#define IDS_FS_CHOICE_FAT32 3214
#define IDC_FILE_SYSTEM_COMBO 3250          // the main dialog's file-system choice
// One card session for every job: a check stopped halfway, a check without the format after it, and
// one card named twice on the command line.
#define IDS_REASON_CHECK_STOPPED_CLEARED 3000  // the signal's name
#define IDS_REASON_CHECK_STOPPED 3001          // the signal's name
#define IDS_CLI_CHECK_LEFT_EMPTY 3002
#define IDS_CLI_NO_FORMAT_CHECK 3003
#define IDS_CLI_SAME_CARD 3004                 // the path given, the path it is the same card as
#define IDS_CLI_MIXED_TARGETS 3005             // the first target, a target of the other kind
#define IDS_CLI_SIZE_ONE_IMAGE 3006
#define IDS_REASON_NO_PERMISSION_ROOT 3007     // path
// The erase, the overwrite and the surface test before a format, in the window and the command line
// (range 3900-3999).
#define IDS_REASON_TEST_KEEPS_LESS 3900
#define IDS_CLI_OVERWRITE_INSTEAD 3901
#define IDS_CLI_ERASE_NEEDS_OVERWRITE 3902     // the card's name
#define IDS_CLI_HELP_ERASE 3903
#define IDS_CLI_HELP_OVERWRITE 3904
#define IDS_CLI_HELP_TEST 3905
#define IDS_CLI_ONE_PASS 3906
#define IDS_CLI_PASS_NOT_CHECK 3907
#define IDS_ERASE_FIRST 3908
#define IDS_MENU_SURFACE_TEST 3909
#define IDS_WARN_ERASE_FIRST 3910
#define IDS_WARN_OVERWRITE_FIRST 3911
#define IDS_WARN_TEST_FIRST 3912
#define IDS_TEST_RESULT_TITLE 3913
#define IDS_TEST_NOT_FORMATTED 3914
#define IDS_REASON_STOPPED_AFTER_PASS 3915  // the signal's name
// The capacity check of cards of every size.
#define IDS_CLI_IMAGE_NO_SECTOR 4100         // path
#define IDC_ERASE_FIRST_CHECK 3950             // the main dialog's "Erase the card first"
#define IDM_SURFACETEST 0x0030                 // the window menu's surface and speed test
// The erase, the overwrite and the surface test: what a signal during one leaves on the card, said
// when it comes, and a reader that refused the erase it said it could do (range 4050-4099).
#define IDS_INTERRUPT_NOTED_ERASE 4050      // the signal's name
#define IDS_INTERRUPT_NOTED_OVERWRITE 4051  // the signal's name
#define IDS_INTERRUPT_NOTED_TEST 4052       // the signal's name
#define IDS_CLI_ERASE_REFUSED_NEEDS_OVERWRITE 4053  // the card's name
// The window's overwrite before a format (range 4010-4049).
#define IDS_REASON_OVERWRITE_NO_ANSWER 4000
#define IDS_REASON_TEST_NO_ANSWER 4001
#define IDS_OVERWRITE_FIRST 4010
#define IDC_OVERWRITE_FIRST_CHECK 4011         // the main dialog's "Overwrite the card first"
// The erase of a card in a built-in SD or MMC slot with the card's own commands (range 4150-4199).
#define IDS_REASON_SLOT_CANNOT_ERASE 4150      // what the slot answered (one of the texts below)
#define IDS_REASON_SLOT_ERASE_FAILED 4151      // the first sector not erased, what the slot answered
#define IDS_SLOT_ANSWER_NO_FUNCTION 4152       // each of these: the error number
#define IDS_SLOT_ANSWER_NOT_SUPPORTED 4153
#define IDS_SLOT_ANSWER_ACCESS_DENIED 4154
#define IDS_SLOT_ANSWER_INVALID 4155
#define IDS_SLOT_ANSWER_NO_ANSWER 4156
#define IDS_SLOT_ANSWER_CARD_ERROR 4157
#define IDS_SLOT_ANSWER_CARD_GONE 4158
#define IDS_SLOT_ANSWER_WRITE_PROTECTED 4159
#define IDS_SLOT_ANSWER_OTHER 4160
