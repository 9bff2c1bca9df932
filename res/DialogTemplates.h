// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog templates of both UI languages.
#pragma once

#include "platform/DialogTemplate.h"

namespace res {

const platform::DialogTemplate& EnglishFormatDialog();
const platform::DialogTemplate& ChineseFormatDialog();
// English only: a Chinese UI shows it as well.
const platform::DialogTemplate& AboutDialog();

}  // namespace res
