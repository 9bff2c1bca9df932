// SPDX-License-Identifier: GPL-3.0-or-later
// The application icon resource.
#pragma once

#include "platform/DialogTemplate.h"

namespace res {
const platform::IconResource& MainIcon();
}  // namespace res
