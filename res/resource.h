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
#define IDS_REASON_DEVICE_ERROR 210         // sense key, additional sense code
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
#define IDC_DEVICE_COMBO 1000
#define IDC_BUILD_TEXT 1005
#define IDC_LABEL_EDIT 1010
#define IDC_PROGRESS 1011
#define IDC_FREEDOS_CHECK 1016

// System-menu command of the About item; a multiple of 16, since the system uses the low four bits.
#define IDM_ABOUTBOX 0x0010
