// SPDX-License-Identifier: GPL-3.0-or-later
// Where the dialog layer finds the templates and icons the resource library installs.
#include <atomic>

#include "platform/DialogTemplate.h"

namespace platform {

namespace {
std::atomic<DialogTemplateLookup> g_templates{nullptr};
std::atomic<IconLookup> g_icons{nullptr};
}  // namespace

void SetDialogTemplateLookup(DialogTemplateLookup lookup) { g_templates = lookup; }
void SetIconLookup(IconLookup lookup) { g_icons = lookup; }

const DialogTemplate* FindDialogTemplate(UINT id)
{
    DialogTemplateLookup lookup = g_templates;
    return lookup ? lookup(id) : nullptr;
}

const IconResource* FindIcon(UINT id)
{
    IconLookup lookup = g_icons;
    return lookup ? lookup(id) : nullptr;
}

}  // namespace platform
