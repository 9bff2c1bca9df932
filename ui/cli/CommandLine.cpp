// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing of miravel-format's arguments.
#include "ui/cli/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "engine/MediaLimits.h"
#include "platform/CString.h"
#include "platform/CodePage.h"
#include "res/resource.h"
#include "ui/cli/CliText.h"

namespace {

// Takes decimal digits only: a sign, a space or an empty text is refused. *value is written only
// on success.
int ParseUnsigned(const std::string& text, std::uint64_t* value)
{
    // The largest 64-bit number, 18446744073709551615, has 20 digits; a longer text is refused
    // even if it only has leading zeros.
    if (text.empty() || text.size() > 20)
        return 0;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap silently. With v at
        // 1844674407370955161, a digit 5 still fits and a digit 6 is refused.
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
    return 1;
}

// The largest image each layout makes: the classic layout's signed 32-bit sector counts, the SD
// layout's exFAT at 512 KiB clusters.
std::uint64_t MaxImageSectors(const FormatLayout& layout) { return layout.bSd ? SD_LAYOUT_MAX_SECTORS : MAX_CARD_SECTORS; }

// One letter and a colon: a drive of the card-reader service.
bool IsDriveName(const std::string& target)
{
    // The cast matters: std::isalpha is undefined for a negative char, which a byte above 0x7F can
    // be.
    return target.size() == 2 && target[1] == ':' && std::isalpha(static_cast<unsigned char>(target[0]));
}

}  // namespace

// Reads a number with at most one unit letter, in powers of 1024: "4K" gives 4096. "4KB" fails
// because its last letter is no unit and the digits then hold letters; a bare "K" fails because no
// digits are left.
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
    // Dividing the limit by the unit avoids an overflow in the product below: 16777215T passes,
    // while 16777216T would be exactly 2^64.
    if (ParseUnsigned(digits, &value) != 1 || value > std::numeric_limits<std::uint64_t>::max() / unit) {
        *error = CliText(IDS_CLI_NOT_A_SIZE, {text});
        return 0;
    }
    *bytes = value * unit;
    return 1;
}

namespace {

// What the arguments have said so far: the options, whether the size came as sectors or as bytes
// (the two are refused together), and whether an option that --list does not take was given.
struct ParsedArguments {
    FormatOptions o;
    bool sectorsGiven = false;
    bool sizeGiven = false;
    bool notForList = false;  // an option that --list does not take was given
    bool classicGiven = false;  // --layout classic, which --fs contradicts
    bool fileSystemGiven = false;
};

template <bool FormatOptions::*flag>
int SetFlag(ParsedArguments* p, const std::string& /*value*/, std::string* /*error*/)
{
    p->o.*flag = true;
    return 1;
}

template <std::string FormatOptions::*text, bool FormatOptions::*given>
int SetText(ParsedArguments* p, const std::string& value, std::string* /*error*/)
{
    p->o.*text = value;
    p->o.*given = true;
    return 1;
}

// The label is typed in the terminal's character set (GB18030, say); it is kept as UTF-8 from here on.
int SetLabel(ParsedArguments* p, const std::string& value, std::string* error)
{
    if (!platform::FromTerminalText(value, &p->o.strLabel)) {
        *error = CliText(IDS_CLI_LABEL_NOT_TEXT, {platform::TerminalCharset()});
        return 0;
    }
    p->o.bLabelGiven = true;
    return 1;
}

int SetSectors(ParsedArguments* p, const std::string& value, std::string* error)
{
    std::uint64_t sectors = 0;
    if (ParseUnsigned(value, &sectors) != 1) {
        *error = CliText(IDS_CLI_NOT_SECTORS, {value});
        return 0;
    }
    if (CheckSectors(sectors, error) != 1)
        return 0;
    p->o.nBytes = sectors * 512;
    p->sectorsGiven = true;
    return 1;
}

int SetSize(ParsedArguments* p, const std::string& value, std::string* error)
{
    std::uint64_t bytes = 0;
    if (ParseByteSize(value, &bytes, error) != 1)
        return 0;
    if (bytes % 512 != 0) {
        *error = CliText(IDS_CLI_NOT_WHOLE_SECTORS, {value});
        return 0;
    }
    if (CheckSectors(bytes / 512, error) != 1)
        return 0;
    p->o.nBytes = bytes;
    p->sizeGiven = true;
    return 1;
}

int SetLayout(ParsedArguments* p, const std::string& value, std::string* error)
{
    if (value != "classic" && value != "sd") {
        *error = CliText(IDS_CLI_NOT_A_LAYOUT, {value});
        return 0;
    }
    p->classicGiven = p->classicGiven || value == "classic";
    p->o.layout.bSd = p->o.layout.bSd || value == "sd";
    return 1;
}

int SetFileSystem(ParsedArguments* p, const std::string& value, std::string* error)
{
    static const struct {
        const char* name;
        std::int32_t fileSystem;
    } kNames[] = {{"exfat", SD_FS_EXFAT}, {"fat32", SD_FS_FAT32}, {"fat16", SD_FS_FAT16}, {"fat12", SD_FS_FAT12}};
    for (const auto& n : kNames) {
        if (value == n.name) {
            p->o.layout.bSd = true;
            p->o.layout.nFileSystem = n.fileSystem;
            p->fileSystemGiven = true;
            return 1;
        }
    }
    *error = CliText(IDS_CLI_NOT_A_FILE_SYSTEM, {value});
    return 0;
}

// One option of miravel-format: how it is written, what it sets and the line the usage shows for it.
struct CommandLineOption {
    const char* shortName;  // "-v", or nullptr
    const char* longName;   // "--verbose"
    const char* valueName;  // the value's name in the usage ("N"), nullptr for an option without one
    bool withList;          // --list may be given with it
    int (*set)(ParsedArguments* p, const std::string& value, std::string* error);
    UINT helpId;            // its description; a line feed starts a line under the first
};

// In the order the usage lists them. An option is one row; how options go together is checked
// after all of them are read (ParseArguments).
constexpr CommandLineOption kOptions[] = {
    {nullptr, "--list", nullptr, true, SetFlag<&FormatOptions::bList>, IDS_CLI_HELP_LIST},
    {"-v", "--verbose", nullptr, true, SetFlag<&FormatOptions::bVerbose>, IDS_CLI_HELP_VERBOSE},
    {"-y", "--yes", nullptr, true, SetFlag<&FormatOptions::bYes>, IDS_CLI_HELP_YES},
    {nullptr, "--sectors", "N", false, SetSectors, IDS_CLI_HELP_SECTORS},
    {nullptr, "--size", "BYTES", false, SetSize, IDS_CLI_HELP_SIZE},
    {nullptr, "--label", "TEXT", false, SetLabel, IDS_CLI_HELP_LABEL},
    {nullptr, "--start-disk", "DIR", false, SetText<&FormatOptions::strFreeDosDir, &FormatOptions::bStartDisk>, IDS_CLI_HELP_START_DISK},
    {nullptr, "--layout", "classic|sd", false, SetLayout, IDS_CLI_HELP_LAYOUT},
    {nullptr, "--fs", "exfat|fat32|fat16|fat12", false, SetFileSystem, IDS_CLI_HELP_FS},
    {nullptr, "--check", nullptr, false, SetFlag<&FormatOptions::bCheck>, IDS_CLI_HELP_CHECK},
    {nullptr, "--usable", nullptr, false, SetFlag<&FormatOptions::bUsable>, IDS_CLI_HELP_USABLE},
    {nullptr, "--no-format", nullptr, false, SetFlag<&FormatOptions::bNoFormat>, IDS_CLI_HELP_NO_FORMAT},
    {nullptr, "--erase", nullptr, false, SetFlag<&FormatOptions::bErase>, IDS_CLI_HELP_ERASE},
    {nullptr, "--overwrite", nullptr, false, SetFlag<&FormatOptions::bOverwrite>, IDS_CLI_HELP_OVERWRITE},
    {nullptr, "--test", nullptr, false, SetFlag<&FormatOptions::bTest>, IDS_CLI_HELP_TEST},
    {"-h", "--help", nullptr, true, SetFlag<&FormatOptions::bHelp>, IDS_CLI_HELP_HELP},
    {nullptr, "--version", nullptr, true, SetFlag<&FormatOptions::bVersion>, IDS_CLI_HELP_VERSION},
};

const CommandLineOption* FindOption(const std::string& argument)
{
    for (const CommandLineOption& option : kOptions) {
        if (argument == option.longName || (option.shortName != nullptr && argument == option.shortName))
            return &option;
    }
    return nullptr;
}

}  // namespace

int ParseArguments(const std::vector<std::string>& args, FormatOptions* options, std::string* error)
{
    ParsedArguments p;
    FormatOptions& o = p.o;
    std::vector<std::string> more;  // targets after the first
    bool optionsEnded = false;  // after "--" every argument is a target, even one that starts with '-'
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const CommandLineOption* option = optionsEnded ? nullptr : FindOption(a);
        if (option != nullptr) {
            std::string value;
            if (option->valueName != nullptr) {
                if (i + 1 >= args.size()) {
                    *error = CliText(IDS_CLI_NEEDS_VALUE, {a});
                    return 0;
                }
                value = args[++i];
            }
            if (option->set(&p, value, error) != 1)
                return 0;
            p.notForList = p.notForList || !option->withList;
        } else if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            *error = CliText(IDS_CLI_UNKNOWN_OPTION, {a});
            return 0;
        } else if (o.strTarget.empty()) {
            o.strTarget = a;
        } else {
            more.push_back(a);
        }
    }
    if (o.bHelp || o.bVersion) {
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
        if (!o.strTarget.empty() || p.notForList) {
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
    if (o.bUsable && !o.bCheck && !o.bTest) {
        *error = CliText(IDS_CLI_USABLE_CHECK);
        return 0;
    }
    if (o.bNoFormat && !o.bCheck) {
        *error = CliText(IDS_CLI_NO_FORMAT_CHECK);
        return 0;
    }
    // The test writes every sector itself: an erase or an overwrite before it would be undone by it.
    // (--erase with --overwrite is the overwrite taken where the card cannot erase.)
    if (o.bTest && (o.bErase || o.bOverwrite)) {
        *error = CliText(IDS_CLI_ONE_PASS);
        return 0;
    }
    if (o.bCheck && (o.bErase || o.bOverwrite || o.bTest)) {
        *error = CliText(IDS_CLI_PASS_NOT_CHECK);
        return 0;
    }
    if (o.bCheck && (p.sectorsGiven || p.sizeGiven)) {
        *error = CliText(IDS_CLI_CHECK_NO_SIZE);
        return 0;
    }
    if (p.sectorsGiven && p.sizeGiven) {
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
    if (p.classicGiven && p.fileSystemGiven) {
        *error = CliText(IDS_CLI_FS_CLASSIC);
        return 0;
    }
    if (o.bStartDisk && o.layout.bSd) {
        *error = CliText(IDS_CLI_LAYOUT_START_DISK);
        return 0;
    }
    o.bSizeGiven = p.sectorsGiven || p.sizeGiven;
    if (o.bSizeGiven && o.nBytes / 512 > MaxImageSectors(o.layout)) {
        *error = CliText(o.layout.bSd ? IDS_CLI_IMAGE_SIZE_LARGE_SD : IDS_CLI_IMAGE_SIZE_LARGE);
        return 0;
    }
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
    // Descriptions start in the column after the widest name with its value ("--start-disk DIR").
    constexpr std::size_t kIndent = 2;
    constexpr std::size_t kDescriptionColumn = 23;
    std::string text = CliText(IDS_CLI_USAGE, {program, program, program, program}) + "\n";
    for (const CommandLineOption& option : kOptions) {
        std::string names = std::string(kIndent, ' ');
        if (option.shortName != nullptr)
            names += std::string(option.shortName) + ", ";
        names += option.longName;
        if (option.valueName != nullptr)
            names += std::string(" ") + option.valueName;
        // A name too wide for its column has its description on the lines below.
        names += names.size() < kDescriptionColumn ? std::string(kDescriptionColumn - names.size(), ' ')
                                                   : "\n" + std::string(kDescriptionColumn, ' ');
        text += names;
        for (char c : CliText(option.helpId)) {
            text += c;
            if (c == '\n')
                text += std::string(kDescriptionColumn, ' ');
        }
        text += "\n";
    }
    return text + "\n" + CliText(IDS_CLI_USAGE_EXIT);
}
