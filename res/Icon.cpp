// SPDX-License-Identifier: GPL-3.0-or-later
// The application icon IDR_MAINFRAME in its two sizes, drawn here as XPM images (res/icons).
#include "res/Icon.h"

#include "res/resource.h"

namespace res {

namespace {
#include "icons/miravel-16.xpm"
#include "icons/miravel-32.xpm"

constexpr platform::IconImage kImages[] = {
    {16, 16, miravel_16_xpm},
    {32, 32, miravel_32_xpm},
};
constexpr platform::IconResource kIcon = {IDR_MAINFRAME, kImages};
}  // namespace

const platform::IconResource& MainIcon() { return kIcon; }

}  // namespace res
