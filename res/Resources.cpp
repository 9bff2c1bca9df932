// SPDX-License-Identifier: GPL-3.0-or-later
// Installs the resources of the UI language into the dialog layer.
#include "res/Resources.h"

#include "platform/CString.h"
#include "platform/Locale.h"
#include "res/DialogTemplates.h"
#include "res/Icon.h"
#include "res/StringTable.h"
#include "res/resource.h"

namespace res {

namespace {
const char16_t* LookupString(unsigned int id)
{
    return FindString(platform::UiLanguageIsChinese() ? ChineseStrings() : EnglishStrings(), id);
}

const platform::DialogTemplate* LookupTemplate(UINT id)
{
    switch (id) {
    case IDD_FORMAT_DIALOG:
        return platform::UiLanguageIsChinese() ? &ChineseFormatDialog() : &EnglishFormatDialog();
    case IDD_ABOUTBOX:
        return &AboutDialog();  // English in both languages
    default:
        return nullptr;
    }
}

const platform::IconResource* LookupIcon(UINT id) { return id == IDR_MAINFRAME ? &MainIcon() : nullptr; }
}  // namespace

void InstallResources()
{
    platform::SetStringLookup(&LookupString);
    platform::SetDialogTemplateLookup(&LookupTemplate);
    platform::SetIconLookup(&LookupIcon);
}

}  // namespace res
