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
#define IDC_DEVICE_COMBO 1000
#define IDC_BUILD_TEXT 1005
#define IDC_LABEL_EDIT 1010
#define IDC_PROGRESS 1011
#define IDC_FREEDOS_CHECK 1016

// System-menu command of the About item; a multiple of 16, since the system uses the low four bits.
#define IDM_ABOUTBOX 0x0010
