// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing of miravel-format's arguments.
#include "ui/cli/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "engine/MediaLimits.h"
#include "platform/CString.h"
#include "res/resource.h"
#include "ui/cli/CliText.h"

namespace {

int ParseUnsigned(const std::string& text, std::uint64_t* value)
{
    if (text.empty() || text.size() > 20)
        return 0;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return 0;
        v = v * 10 + digit;
    }
    *value = v;
    return 1;
}

int CheckSectors(std::uint64_t sectors, std::string* error)
{
    if (sectors == 0) {
        *error = CliText(IDS_CLI_IMAGE_SIZE_ZERO);
        return 0;
    }
    if (sectors > MAX_CARD_SECTORS) {
        *error = CliText(IDS_CLI_IMAGE_SIZE_LARGE);
        return 0;
    }
    return 1;
}

// One letter and a colon: a drive of the card-reader service.
bool IsDriveName(const std::string& target)
{
    return target.size() == 2 && target[1] == ':' && std::isalpha(static_cast<unsigned char>(target[0]));
}

}  // namespace

int ParseByteSize(const std::string& text, std::uint64_t* bytes, std::string* error)
{
    std::string digits = text;
    std::uint64_t unit = 1;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'K': case 'k': unit = 1ull << 10; break;
        case 'M': case 'm': unit = 1ull << 20; break;
        case 'G': case 'g': unit = 1ull << 30; break;
        case 'T': case 't': unit = 1ull << 40; break;
        default: break;
        }
        if (unit != 1)
            digits.pop_back();
    }
    std::uint64_t value = 0;
    if (ParseUnsigned(digits, &value) != 1 || value > std::numeric_limits<std::uint64_t>::max() / unit) {
        *error = CliText(IDS_CLI_NOT_A_SIZE, {text});
        return 0;
    }
    *bytes = value * unit;
    return 1;
}

int ParseArguments(const std::vector<std::string>& args, FormatOptions* options, std::string* error)
{
    FormatOptions o;
    std::vector<std::string> more;  // targets after the first
    bool sectorsGiven = false;
    bool sizeGiven = false;
    bool optionsEnded = false;  // after "--" every argument is a target, even one that starts with '-'
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a == "--") {
            if (!optionsEnded) {
                optionsEnded = true;
            } else if (o.strTarget.empty()) {
                o.strTarget = a;
            } else {
                more.push_back(a);
            }
            continue;
        }
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                *error = CliText(IDS_CLI_NEEDS_VALUE, {a});
                return 0;
            }
            *out = args[++i];
            return 1;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            o.bHelp = true;
        } else if (a == "--list") {
            o.bList = true;
        } else if (a == "--check") {
            o.bCheck = true;
        } else if (a == "--usable") {
            o.bUsable = true;
        } else if (a == "--no-format") {
            o.bNoFormat = true;
        } else if (a == "-v" || a == "--verbose") {
            o.bVerbose = true;
        } else if (a == "-y" || a == "--yes") {
            o.bYes = true;
        } else if (a == "--sectors") {
            if (value(&v) != 1)
                return 0;
            std::uint64_t sectors = 0;
            if (ParseUnsigned(v, &sectors) != 1) {
                *error = CliText(IDS_CLI_NOT_SECTORS, {v});
                return 0;
            }
            if (CheckSectors(sectors, error) != 1)
                return 0;
            o.nBytes = sectors * 512;
            sectorsGiven = true;
        } else if (a == "--size") {
            if (value(&v) != 1)
                return 0;
            std::uint64_t bytes = 0;
            if (ParseByteSize(v, &bytes, error) != 1)
                return 0;
            if (bytes % 512 != 0) {
                *error = CliText(IDS_CLI_NOT_WHOLE_SECTORS, {v});
                return 0;
            }
            if (CheckSectors(bytes / 512, error) != 1)
                return 0;
            o.nBytes = bytes;
            sizeGiven = true;
        } else if (a == "--label") {
            if (value(&o.strLabel) != 1)
                return 0;
            o.bLabelGiven = true;
        } else if (a == "--start-disk") {
            if (value(&o.strFreeDosDir) != 1)
                return 0;
            o.bStartDisk = true;
        } else if (a.size() > 1 && a[0] == '-') {
            *error = CliText(IDS_CLI_UNKNOWN_OPTION, {a});
            return 0;
        } else if (o.strTarget.empty()) {
            o.strTarget = a;
        } else {
            more.push_back(a);
        }
    }
    if (o.bHelp) {
        *options = o;
        return 1;
    }
    // Several targets: all cards of the service, each once, or all image (or device) paths.
    if (!more.empty()) {
        more.insert(more.begin(), o.strTarget);
        const bool cards = IsDriveName(o.strTarget);
        for (const std::string& target : more) {
            if (IsDriveName(target) != cards) {
                *error = CliText(IDS_CLI_MIXED_TARGETS, {o.strTarget, target});
                return 0;
            }
            if (!cards) {
                o.images.push_back(target);
                continue;
            }
            const int drive = std::toupper(static_cast<unsigned char>(target[0])) - 'A';
            if (std::find(o.drives.begin(), o.drives.end(), drive) != o.drives.end()) {
                *error = CliText(IDS_CLI_DRIVE_TWICE, {target});
                return 0;
            }
            o.drives.push_back(drive);
        }
    }
    if (o.bList) {
        if (!o.strTarget.empty() || sectorsGiven || sizeGiven || o.bLabelGiven || o.bStartDisk || o.bCheck ||
            o.bUsable || o.bNoFormat) {
            *error = CliText(IDS_CLI_LIST_ALONE);
            return 0;
        }
        *options = o;
        return 1;
    }
    if (o.bVerbose) {
        *error = CliText(IDS_CLI_VERBOSE_LIST);
        return 0;
    }
    if (o.bUsable && !o.bCheck) {
        *error = CliText(IDS_CLI_USABLE_CHECK);
        return 0;
    }
    if (o.bNoFormat && !o.bCheck) {
        *error = CliText(IDS_CLI_NO_FORMAT_CHECK);
        return 0;
    }
    if (o.bCheck && (sectorsGiven || sizeGiven)) {
        *error = CliText(IDS_CLI_CHECK_NO_SIZE);
        return 0;
    }
    if (sectorsGiven && sizeGiven) {
        *error = CliText(IDS_CLI_SECTORS_OR_SIZE);
        return 0;
    }
    if (o.strTarget.empty()) {
        *error = CliText(IDS_CLI_NO_TARGET);
        return 0;
    }
    if (o.bLabelGiven) {
        // The format job turns the label into the card's code page (Windows-1252, or GBK under a
        // Chinese UI); what it takes is text: UTF-8 without control characters.
        for (unsigned char c : o.strLabel) {
            if (c < 0x20 || c == 0x7F) {
                *error = CliText(IDS_CLI_LABEL_CONTROL);
                return 0;
            }
        }
        if (platform::Utf16ToUtf8(platform::Utf8ToUtf16(o.strLabel)) != o.strLabel) {
            *error = CliText(IDS_CLI_LABEL_NOT_UTF8);
            return 0;
        }
    }
    o.bSizeGiven = sectorsGiven || sizeGiven;
    if (o.images.size() > 1 && o.bSizeGiven) {
        *error = CliText(IDS_CLI_SIZE_ONE_IMAGE);
        return 0;
    }
    if (o.drives.size() > 1 && o.bSizeGiven) {
        *error = CliText(IDS_CLI_SIZE_NOT_CARDS);
        return 0;
    }
    if (IsDriveName(o.strTarget)) {
        o.nDrive = std::toupper(static_cast<unsigned char>(o.strTarget[0])) - 'A';
        if (o.bSizeGiven) {
            *error = CliText(IDS_CLI_SIZE_NOT_CARD, {o.strTarget});
            return 0;
        }
    }
    *options = o;
    return 1;
}

std::string UsageText(const std::string& program)
{
    return CliText(IDS_CLI_USAGE, {program, program, program, program});
}
