// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing of miravel-format's arguments.
#include "ui/cli/CommandLine.h"

#include <cctype>
#include <limits>

#include "platform/CString.h"

namespace {

// Largest image the card interface can address: its sector counts are signed 32-bit.
constexpr std::uint64_t kMaxSectors = 0x7FFFFFFF;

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
    if (sectors > kMaxSectors) {
        *error = "the image size must be below 1 TiB (2147483648 sectors)";
        return 0;
    }
    return 1;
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
    bool sectorsGiven = false;
    bool sizeGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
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
            *error = "more than one target given ('" + o.strTarget + "' and '" + a + "')";
            return 0;
        }
    }
    if (o.bHelp) {
        *options = o;
        return 1;
    }
    if (o.bList) {
        if (!o.strTarget.empty() || sectorsGiven || sizeGiven || o.bLabelGiven || o.bStartDisk) {
            *error = "--list takes no other arguments";
            return 0;
        }
        *options = o;
        return 1;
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
    if (o.strTarget.size() == 2 && o.strTarget[1] == ':' && std::isalpha(static_cast<unsigned char>(o.strTarget[0]))) {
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
    return "Usage: " + program + " --list\n"
           "       " + program + " [--label TEXT] [--start-disk FREEDOS_DIR] [--yes] DRIVE:\n"
           "       " + program +
           " [--sectors N | --size BYTES[K|M|G|T]] [--label TEXT] [--start-disk FREEDOS_DIR] [--yes] IMAGE\n"
           "\n"
           "Erases and formats a memory card, or the image file IMAGE as one: a master boot record with\n"
           "one FAT16 partition (up to 1048576 sectors, 512 MiB) or FAT32 partition (above that).\n"
           "DRIVE: is a card of the card-reader service, as --list shows it; it is formatted after the\n"
           "warning the dialog shows, and so is an existing IMAGE that is not empty. A file named like a\n"
           "drive is given as ./E:.\n"
           "\n"
           "  --list               list the cards of the card-reader service\n"
           "  -y, --yes            format DRIVE: or an existing IMAGE without asking\n"
           "  --sectors N          create IMAGE with N sectors of 512 bytes (an empty file is resized;\n"
           "                       one that holds data never is)\n"
           "  --size BYTES         the same in bytes (K, M, G, T: powers of 1024)\n"
           "  --label TEXT         volume label; its first 11 bytes in the card's code page are used\n"
           "  --start-disk DIR     make a bootable FreeDOS start disk (FAT16, at most 2 GiB used) with\n"
           "                       KERNEL.SYS, SYS.COM and COMMAND.COM copied from DIR\n"
           "  -h, --help           show this text\n"
           "\n"
           "Exit status: 0 when the format succeeded, 1 when it failed, 2 for bad arguments.\n";
}
