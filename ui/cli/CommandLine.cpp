// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing of miravel-format's arguments.
#include "ui/cli/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "engine/MediaLimits.h"
#include "platform/CString.h"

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
        *error = "the image size must be at least one sector";
        return 0;
    }
    if (sectors > MAX_CARD_SECTORS) {
        *error = "the image size must be below 1 TiB (2147483648 sectors)";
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
        *error = "'" + text + "' is not a size (a number of bytes, optionally followed by K, M, G or T)";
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
                *error = "option " + a + " needs a value";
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
        } else if (a == "-v" || a == "--verbose") {
            o.bVerbose = true;
        } else if (a == "-y" || a == "--yes") {
            o.bYes = true;
        } else if (a == "--sectors") {
            if (value(&v) != 1)
                return 0;
            std::uint64_t sectors = 0;
            if (ParseUnsigned(v, &sectors) != 1) {
                *error = "'" + v + "' is not a number of sectors";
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
                *error = "the size " + v + " is not a whole number of 512-byte sectors";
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
            *error = "unknown option " + a;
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
    // Several targets: cards of the service only, each once.
    if (!more.empty()) {
        more.insert(more.begin(), o.strTarget);
        for (const std::string& target : more) {
            if (!IsDriveName(target)) {
                *error = "more than one target given ('" + o.strTarget + "' and '" + more[1] +
                         "'); several targets must all be drives such as E: F:";
                return 0;
            }
            const int drive = std::toupper(static_cast<unsigned char>(target[0])) - 'A';
            if (std::find(o.drives.begin(), o.drives.end(), drive) != o.drives.end()) {
                *error = "the drive " + target + " is given twice";
                return 0;
            }
            o.drives.push_back(drive);
        }
    }
    if (o.bList) {
        if (!o.strTarget.empty() || sectorsGiven || sizeGiven || o.bLabelGiven || o.bStartDisk || o.bCheck ||
            o.bUsable) {
            *error = "--list takes no other arguments";
            return 0;
        }
        *options = o;
        return 1;
    }
    if (o.bVerbose) {
        *error = "--verbose applies to --list";
        return 0;
    }
    if (o.bUsable && !o.bCheck) {
        *error = "--usable goes with --check: it formats the part of a card the check found working";
        return 0;
    }
    if (o.bCheck && (sectorsGiven || sizeGiven)) {
        *error = "--check takes a card or an existing image, not --sectors or --size";
        return 0;
    }
    if (sectorsGiven && sizeGiven) {
        *error = "give either --sectors or --size, not both";
        return 0;
    }
    if (o.strTarget.empty()) {
        *error = "no target given (an image file or a drive such as E:)";
        return 0;
    }
    if (o.bLabelGiven) {
        // The format job turns the label into the card's code page (Windows-1252, or GBK under a
        // Chinese UI); what it takes is text: UTF-8 without control characters.
        for (unsigned char c : o.strLabel) {
            if (c < 0x20 || c == 0x7F) {
                *error = "the label must not hold control characters";
                return 0;
            }
        }
        if (platform::Utf16ToUtf8(platform::Utf8ToUtf16(o.strLabel)) != o.strLabel) {
            *error = "the label is not UTF-8 text";
            return 0;
        }
    }
    o.bSizeGiven = sectorsGiven || sizeGiven;
    if (o.drives.size() > 1 && (o.bSizeGiven)) {
        *error = "--sectors and --size apply to image files, not to cards";
        return 0;
    }
    if (IsDriveName(o.strTarget)) {
        o.nDrive = std::toupper(static_cast<unsigned char>(o.strTarget[0])) - 'A';
        if (o.bSizeGiven) {
            *error = "--sectors and --size apply to image files, not to the card in " + o.strTarget;
            return 0;
        }
    }
    *options = o;
    return 1;
}

std::string UsageText(const std::string& program)
{
    return "Usage: " + program + " --list [--verbose]\n"
           "       " + program + " [--label TEXT] [--start-disk FREEDOS_DIR] [--yes] DRIVE: [DRIVE:...]\n"
           "       " + program +
           " [--sectors N | --size BYTES[K|M|G|T]] [--label TEXT] [--start-disk FREEDOS_DIR] [--yes] IMAGE\n"
           "       " + program + " --check [--usable] [--label TEXT] [--start-disk FREEDOS_DIR] [--yes] DRIVE: | IMAGE | DEVICE\n"
           "\n"
           "Erases and formats a memory card, or the image file IMAGE as one: a master boot record with\n"
           "one FAT16 partition (up to 1048576 sectors, 512 MiB) or FAT32 partition (above that).\n"
           "DRIVE: is a card of the card-reader service, as --list shows it; it is formatted after the\n"
           "warning the dialog shows, and so is an existing IMAGE that is not empty. A file named like a\n"
           "drive is given as ./E:. Several drives are confirmed once and formatted one after another;\n"
           "one line per card says how each went, and the exit status is 1 if any failed.\n"
           "\n"
           "  --list               list the cards of the card-reader service\n"
           "  -v, --verbose        with --list: each card's device and reader, and what a card in a\n"
           "                       built-in slot says of itself (maker, name, type, date, serial number)\n"
           "  -y, --yes            format DRIVE: or an existing IMAGE without asking\n"
           "  --sectors N          create IMAGE with N sectors of 512 bytes (an empty file is resized;\n"
           "                       one that holds data never is)\n"
           "  --size BYTES         the same in bytes (K, M, G, T: powers of 1024)\n"
           "  --label TEXT         volume label; its first 11 bytes in the card's code page are used\n"
           "  --start-disk DIR     make a bootable FreeDOS start disk (FAT16, at most 2 GiB used) with\n"
           "                       KERNEL.SYS, SYS.COM and COMMAND.COM copied from DIR\n"
           "  --check              check how much of the card really keeps its data (erases the card);\n"
           "                       for a card that keeps less than it reports, offer to format only the\n"
           "                       part that works, with --label and --start-disk as given\n"
           "  --usable             with --check: format the part that works without asking\n"
           "  -h, --help           show this text\n"
           "\n"
           "Exit status: 0 when the format succeeded (or the check found the card good), 1 when it\n"
           "failed, 2 for bad arguments, 3 when the check found a card that keeps less than it reports.\n";
}
