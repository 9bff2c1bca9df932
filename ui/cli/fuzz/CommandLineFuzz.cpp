// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: miravel-format's arguments. The input is the arguments after the program's name,
// each ended by a zero byte (the last one by the input's end).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/MediaLimits.h"
#include "res/Resources.h"
#include "ui/cli/CommandLine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    res::InstallResources();  // the refusals' texts
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    FormatOptions o;
    std::string error;
    if (ParseArguments(args, &o, &error) != 1) {
        if (error.empty()) std::abort();  // every refusal says why
        return 0;
    }
    if (o.bHelp || o.bVersion) return 0;
    // What the parser lets through is what the runner may take as given.
    // The classic layout's signed 32-bit sector counts, the SD layout's 2^32 - 1 sectors.
    const std::uint64_t most = o.layout.bSd ? 0xFFFFFFFFu : MAX_CARD_SECTORS;
    if (o.bSizeGiven && (o.nBytes == 0 || o.nBytes % 512 != 0 || o.nBytes / 512 > most)) std::abort();
    // Several targets are all cards or all paths, and a size goes with one image only.
    if (!o.drives.empty() && !o.images.empty()) std::abort();
    if (o.images.size() > 1 && o.bSizeGiven) std::abort();
    if (o.bStartDisk && o.layout.bSd) std::abort();
    if (o.nDrive < -1 || o.nDrive > 25) std::abort();
    if (o.bList ? !o.strTarget.empty() : o.strTarget.empty()) std::abort();
    for (std::size_t i = 0; i < o.drives.size(); ++i) {
        if (o.drives[i] < 0 || o.drives[i] > 25 || std::count(o.drives.begin(), o.drives.end(), o.drives[i]) != 1)
            std::abort();
    }
    if (o.drives.size() == 1 || (!o.drives.empty() && o.drives[0] != o.nDrive)) std::abort();
    if (o.bLabelGiven && std::any_of(o.strLabel.begin(), o.strLabel.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        }))
        std::abort();
    std::uint64_t bytes = 0;
    if (!args.empty()) ParseByteSize(args.back(), &bytes, &error);
    return 0;
}
