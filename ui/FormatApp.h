// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatApp: the application object, which runs the main dialog and ends with it.
#pragma once

#include "platform/Afx.h"

class CFormatApp : public CWinApp {
public:
    CFormatApp();

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CFormatApp theApp;
