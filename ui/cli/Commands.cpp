// SPDX-License-Identifier: GPL-3.0-or-later
// RunFormat: the list, the capacity check or the format, as the options ask.
#include "ui/cli/Commands.h"

#include <iostream>

#include "res/Resources.h"
#include "ui/cli/CapacityCheck.h"
#include "ui/cli/FormatRunner.h"
#include "ui/cli/SourceDateEpoch.h"

int RunFormat(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    res::InstallResources();  // the texts of the dialog, in the UI language
    InstallSourceDateEpoch();
    if (o.bList) return ListCards(out, err, o.bVerbose);
    if (o.bCheck) return RunCapacityCheck(o, out, err, in, progressBar);
    return FormatTargets(o, out, err, in, progressBar);
}

int RunFormat(const FormatOptions& o, std::ostream& out, std::ostream& err)
{
    return RunFormat(o, out, err, std::cin, false);
}
