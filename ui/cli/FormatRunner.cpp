// miravel-format's run: image preparation, the formatter's steps in the format job's order, and the report.
#include "ui/cli/FormatRunner.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>

#include "ui/cli/CImageDevice.h"

namespace {

// A plain card above 512 MiB gets FAT32, as the format job decides it.
constexpr std::uint64_t kFat16PlainLimit = 1048576;
// Smallest device the FAT16 preparation accepts: below it the first partition is one 60-head
// cylinder of 3717 sectors (or none at all), which the cluster-size table refuses.
constexpr std::uint64_t kMinSectors = 7560;
constexpr std::uint8_t ATTR_SYSTEM_FILE = 0x07;  // read-only, hidden, system
constexpr std::uint8_t ATTR_VOLUME_ID = 0x08;

const char* const kSystemFiles[] = {"KERNEL.SYS", "SYS.COM", "COMMAND.COM"};

// The label as the format job hands it over: 16 bytes "NO NAME" and eight blanks with a zero byte,
// the first 11 replaced by the label (zero-filled behind a shorter one) when one was given.
std::array<char, 16> LabelField(const FormatOptions& o)
{
    std::array<char, 16> field;
    std::memcpy(field.data(), "NO NAME        ", 16);
    if (o.bLabelGiven && !o.strLabel.empty()) {
        std::memset(field.data(), 0, 11);
        std::memcpy(field.data(), o.strLabel.data(), o.strLabel.size() < 11 ? o.strLabel.size() : 11);
    }
    return field;
}

// The system file in dir, matched without regard to case as FreeDOS distributions ship them in
// either. Empty when there is none.
std::string FindSystemFile(const std::string& dir, const std::string& name)
{
    std::error_code ec;
    const std::filesystem::path exact = std::filesystem::path(dir) / name;
    if (std::filesystem::is_regular_file(exact, ec))
        return exact.string();
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        if (candidate.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            const char c = candidate[i];
            same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == name[i];
        }
        if (same && std::filesystem::is_regular_file(it->path(), ec))
            return it->path().string();
    }
    return std::string();
}

int PrepareImage(const FormatOptions& o, std::ostream& err)
{
    if (!o.bSizeGiven)
        return 1;
    std::error_code ec;
    if (std::filesystem::exists(o.strTarget, ec) && !std::filesystem::is_regular_file(o.strTarget, ec)) {
        PrintError(err, "'" + o.strTarget + "' is not a regular image file");
        return 0;
    }
    if (!std::filesystem::exists(o.strTarget, ec)) {
        std::ofstream create(o.strTarget, std::ios::binary);
        if (!create) {
            PrintError(err, "cannot create '" + o.strTarget + "'");
            return 0;
        }
    }
    // Growing leaves a sparse hole that reads as zeros, like an erased card.
    std::filesystem::resize_file(o.strTarget, o.nBytes, ec);
    if (ec) {
        PrintError(err, "cannot resize '" + o.strTarget + "': " + ec.message());
        return 0;
    }
    return 1;
}

}  // namespace

void PrintProgress(std::ostream& out, int percent)
{
    out << "Progress: " << percent << "%" << std::endl;
}

void PrintResult(std::ostream& out, bool succeeded, bool startDisk)
{
    if (startDisk)
        out << (succeeded ? "Format as Start Disk Successfully." : "Format as Start Disk Unsuccessfully!") << std::endl;
    else
        out << (succeeded ? "Format Successfully." : "Format Unsuccessfully!") << std::endl;
}

void PrintError(std::ostream& err, const std::string& message)
{
    err << "miravel-format: " << message << std::endl;
}

int RunFormat(const FormatOptions& o, std::ostream& out, std::ostream& err)
{
    // Everything that can be checked is checked before the image is touched.
    std::string systemFiles[3];
    if (o.bStartDisk) {
        std::error_code ec;
        if (!std::filesystem::is_directory(o.strFreeDosDir, ec)) {
            PrintError(err, "the FreeDOS folder '" + o.strFreeDosDir + "' does not exist");
            return EXIT_FORMAT_FAILED;
        }
        for (int i = 0; i < 3; ++i) {
            systemFiles[i] = FindSystemFile(o.strFreeDosDir, kSystemFiles[i]);
            if (systemFiles[i].empty()) {
                PrintError(err, std::string("the system file ") + kSystemFiles[i] + " is missing in '" +
                                    o.strFreeDosDir + "'; nothing was written");
                return EXIT_FORMAT_FAILED;
            }
        }
    }
    if (o.bLabelGiven && o.strLabel.size() > 11)
        out << "Note: the label is cut to its first 11 bytes." << std::endl;
    if (o.bSizeGiven && o.nBytes / 512 < kMinSectors) {
        PrintError(err, "a card of " + std::to_string(o.nBytes / 512) + " sectors is too small; at least " +
                            std::to_string(kMinSectors) + " sectors (3780 KiB) are needed");
        return EXIT_FORMAT_FAILED;
    }
    if (PrepareImage(o, err) != 1)
        return EXIT_FORMAT_FAILED;

    CImageDevice device;
    std::string error;
    if (device.Open(o.strTarget, &error) != 1) {
        PrintError(err, error);
        return EXIT_FORMAT_FAILED;
    }
    const std::uint64_t sectors = static_cast<std::uint64_t>(device.GetSectorCount());
    if (sectors < kMinSectors) {
        PrintError(err, "'" + o.strTarget + "' is too small (" + std::to_string(sectors) +
                            " sectors, or larger than the card interface can count); at least " +
                            std::to_string(kMinSectors) + " sectors are needed; nothing was written");
        return EXIT_FORMAT_FAILED;
    }

    const std::array<char, 16> label = LabelField(o);
    const bool withLabel = o.bLabelGiven && !o.strLabel.empty();
    auto fail = [&](const std::string& step) {
        PrintResult(out, false, o.bStartDisk);
        PrintError(err, step + " failed; '" + o.strTarget + "' is partly written and holds no complete volume");
        return EXIT_FORMAT_FAILED;
    };

    PrintProgress(out, 10);
    if (o.bStartDisk) {
        if (sectors > 4194304)
            out << "Note: a start disk uses only the first 2 GiB of the card." << std::endl;
        if (device.PrepareFat16Disk(label.data(), BOOT_TYPE_FREEDOS) != 1)
            return fail("building the FAT16 volume");
        if (withLabel && device.WriteVolumeLabel(label.data()) != 1)
            return fail("writing the volume label");
        PrintProgress(out, 30);
        for (int i = 0; i < 3; ++i) {
            if (device.CopyFileToRoot(0, systemFiles[i].c_str(), ATTR_SYSTEM_FILE) != 1)
                return fail(std::string("copying ") + kSystemFiles[i] + " (from '" + systemFiles[i] + "')");
            if (i == 0)
                PrintProgress(out, 50);
            else if (i == 1)
                PrintProgress(out, 70);
        }
    } else {
        const bool fat32 = sectors > kFat16PlainLimit;
        const int prepared = fat32 ? device.PrepareFat32Disk(label.data()) : device.PrepareFat16Disk(label.data(), BOOT_TYPE_DOS);
        if (prepared != 1)
            return fail(fat32 ? "building the FAT32 volume" : "building the FAT16 volume");
        PrintProgress(out, 30);
        if (withLabel && device.CopyFileToRoot(0, label.data(), ATTR_VOLUME_ID) != 1)
            return fail("writing the volume label");
    }
    PrintProgress(out, 90);
    if (device.Close() != 1)
        return fail("writing the image to disk");
    PrintProgress(out, 100);
    PrintResult(out, true, o.bStartDisk);
    return EXIT_FORMAT_OK;
}
