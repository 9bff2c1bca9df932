// SPDX-License-Identifier: GPL-3.0-or-later
// Dialog templates and icons as data, and where the dialog layer finds the ones the resources supply.
#pragma once

#include <span>

#include "platform/WinUser.h"

namespace platform {

// Window class names of the standard controls, as a template names them.
inline constexpr const char16_t* kButtonClass = u"Button";
inline constexpr const char16_t* kEditClass = u"Edit";
inline constexpr const char16_t* kStaticClass = u"Static";
inline constexpr const char16_t* kComboBoxClass = u"ComboBox";
inline constexpr const char16_t* kProgressClass = u"msctls_progress32";

// One control of a dialog template. Position and size are in dialog units (a quarter of the dialog
// font's average character width across, an eighth of its height down), as a resource script gives them.
struct DialogItemTemplate {
    const char16_t* className;
    const char16_t* text;  // null for none
    int id;                // -1 (IDC_STATIC) for controls the program never addresses
    DWORD style;
    short x;
    short y;
    short cx;
    short cy;
    UINT imageId = 0;  // the icon of an SS_ICON static
};

struct DialogTemplate {
    UINT id;
    DWORD style;
    DWORD exStyle;
    short cx;  // client size in dialog units
    short cy;
    const char16_t* caption;
    const char16_t* fontName;
    WORD pointSize;
    std::span<const DialogItemTemplate> items;
};

// One image of an icon resource as XPM text lines (width height colours chars-per-pixel first).
struct IconImage {
    int width;
    int height;
    std::span<const char* const> xpm;
};

struct IconResource {
    UINT id;
    std::span<const IconImage> images;
};

// The resources of the current UI language. Installed by the resource library at start-up; a lookup
// that does not know an id returns null.
using DialogTemplateLookup = const DialogTemplate* (*)(UINT id);
using IconLookup = const IconResource* (*)(UINT id);
void SetDialogTemplateLookup(DialogTemplateLookup lookup);
void SetIconLookup(IconLookup lookup);
const DialogTemplate* FindDialogTemplate(UINT id);
const IconResource* FindIcon(UINT id);

}  // namespace platform

constexpr int IDC_STATIC = -1;
