// SPDX-License-Identifier: GPL-3.0-or-later
// The main dialog as the service client sees it, for tests that run the client without the dialog.
#pragma once

#include "service/MainDialog.h"

// A window that owns the client's message boxes, which the headless dialog layer records; there is
// no job, so no card service, path or reason.
IMainDialog& TestMainDialog();
