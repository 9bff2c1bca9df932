// miravel-format's runs: the card list, and formats of a card or an image through the format job.
#include "ui/cli/FormatRunner.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <string>
#include <system_error>

#include "job/EraseSummary.h"
#include "job/FailureReason.h"
#include "job/SystemFiles.h"
#include "job/VolumeLabel.h"
#include "platform/CodePage.h"
#include "platform/Process.h"
#include "platform/Volumes.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "service/CardService.h"
#include "ui/cli/ConsoleFormat.h"
#include "ui/cli/SourceDateEpoch.h"

namespace {

// Smallest device the FAT16 preparation accepts: below it the first partition is one 60-head
// cylinder of 3717 sectors (or none at all), which the cluster-size table refuses.
constexpr std::uint64_t kMinSectors = 7560;
// The card interface counts sectors in signed 32 bits.
constexpr std::uint64_t kMaxSectors = 0x7FFFFFFF;
// A start disk uses at most 2^22 sectors (2 GiB); its confirmation warns from that size on.
constexpr DWORD kStartDiskSectorLimit = 4194304;
// An image file becomes this drive inside the process (no service publishes it): Z:.
constexpr int kImageDrive = 25;

// A host path as the program's own paths are kept: absolute, Windows-style.
CString ProgramPath(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return CString(platform::ToWindowsPath(ec ? path : absolute.lexically_normal().string()));
}

// Everything about the FreeDOS folder that can be checked before a card is touched.
int CheckFreeDosDir(const FormatOptions& o, std::ostream& err)
{
    if (!o.bStartDisk) return 1;
    std::error_code ec;
    if (!std::filesystem::is_directory(o.strFreeDosDir, ec)) {
        PrintError(err, "the FreeDOS folder '" + o.strFreeDosDir + "' does not exist");
        return 0;
    }
    // The job checks the files again, and their room on the card, before its first write.
    SystemFileSet files;
    CFailureReason reason;
    if (ResolveSystemFiles(ProgramPath(o.strFreeDosDir), &files, &reason) != 1) {
        PrintError(err, FailureReasonText(reason).ToUtf8());
        return 0;
    }
    return 1;
}

// Whether the system files fit the start disk on a card of sectors, said before the card or the
// image is touched (the job checks it again before its first write).
int CheckStartDiskRoom(const FormatOptions& o, std::uint64_t sectors, std::ostream& err)
{
    if (!o.bStartDisk) return 1;
    SystemFileSet files;
    CFailureReason reason;
    const auto deviceSectors = static_cast<std::uint32_t>(sectors > kMaxSectors ? kMaxSectors : sectors);
    if (ResolveSystemFiles(ProgramPath(o.strFreeDosDir), &files, &reason) != 1 ||
        CheckSystemFilesFit(files, deviceSectors, &reason) != 1) {
        PrintError(err, FailureReasonText(reason).ToUtf8());
        return 0;
    }
    return 1;
}

CString Label(const FormatOptions& o) { return o.bLabelGiven ? CString::FromUtf8(o.strLabel) : CString(); }

// A label the job would refuse is refused before a card or a file is touched; a long one is noted.
int CheckLabel(const FormatOptions& o, std::ostream& out, std::ostream& err)
{
    if (!o.bLabelGiven || o.strLabel.empty()) return 1;
    const CString label = Label(o);
    char field[11];
    bool none = false;
    CFailureReason reason;
    if (LabelToOem(label, field, &none, &reason) != 1) {
        PrintError(err, FailureReasonText(reason).ToUtf8());
        return 0;
    }
    // Bytes of the label in the OEM code page that FAT names use, its terminating zero not counted.
    if (!none && WideCharToMultiByte(CP_OEMCP, 0, label, -1, nullptr, 0, nullptr, nullptr) - 1 > 11)
        out << "Note: the label is cut to its first 11 bytes." << std::endl;
    return 1;
}

CString LoadText(UINT id)
{
    CString text;
    text.LoadString(id);
    return text;
}

// The dialog's confirmation: the warning for the option and the card, answered on the terminal.
bool Confirm(const FormatOptions& o, const CardRecord& record, const CString& erased, std::ostream& out,
             std::istream& in)
{
    const UINT text = o.bStartDisk ? (record.dwCapacity >= kStartDiskSectorLimit ? IDS_WARN_OVER_2G : IDS_WARN_STARTDISK)
                                   : IDS_WARN_FORMAT;
    out << (LoadText(IDS_APP_TITLE) + CardTypeName(record.bCardType)).ToUtf8() << std::endl
        << LoadText(text).ToUtf8() << std::endl
        << erased.ToUtf8() << std::endl;
    if (o.bYes) return true;
    out << "[y/N] " << std::flush;
    std::string answer;
    if (!std::getline(in, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

int PrepareImage(const FormatOptions& o, std::ostream& err)
{
    std::error_code ec;
    if (std::filesystem::exists(o.strTarget, ec) && !std::filesystem::is_regular_file(o.strTarget, ec)) {
        PrintError(err, "'" + o.strTarget + "' is not a regular image file");
        return 0;
    }
    if (!o.bSizeGiven) {
        if (!std::filesystem::exists(o.strTarget, ec)) {
            PrintError(err, "the image '" + o.strTarget + "' does not exist; give --size or --sectors to create it");
            return 0;
        }
        return 1;
    }
    if (!std::filesystem::exists(o.strTarget, ec)) {
        std::ofstream create(o.strTarget, std::ios::binary);
        if (!create) {
            PrintError(err, "cannot create '" + o.strTarget + "'");
            return 0;
        }
    } else if (std::filesystem::file_size(o.strTarget, ec) != 0) {
        // A file that holds something keeps its size: shrinking it would cut off its end unasked.
        if (ec || std::filesystem::file_size(o.strTarget, ec) != o.nBytes) {
            PrintError(err, "'" + o.strTarget + "' already holds data and is never resized; leave out --size and "
                            "--sectors to format it at its size, or name a new file");
            return 0;
        }
        return 1;
    }
    // Growing leaves a sparse hole that reads as zeros, like an erased card.
    std::filesystem::resize_file(o.strTarget, o.nBytes, ec);
    if (ec) {
        PrintError(err, "cannot resize '" + o.strTarget + "': " + ec.message());
        return 0;
    }
    return 1;
}

int FormatImage(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    // Everything that can be checked is checked before the image is touched.
    if (CheckFreeDosDir(o, err) != 1) return EXIT_FORMAT_FAILED;
    if (CheckLabel(o, out, err) != 1) return EXIT_FORMAT_FAILED;
    if (o.bSizeGiven && o.nBytes / 512 < kMinSectors) {
        PrintError(err, "a card of " + std::to_string(o.nBytes / 512) + " sectors is too small; at least " +
                            std::to_string(kMinSectors) + " sectors (3780 KiB) are needed");
        return EXIT_FORMAT_FAILED;
    }
    std::error_code ec;
    if (!o.bSizeGiven && std::filesystem::is_regular_file(o.strTarget, ec)) {
        const std::uint64_t sectors = std::filesystem::file_size(o.strTarget, ec) / 512;
        if (ec || sectors < kMinSectors || sectors > kMaxSectors) {
            PrintError(err, "'" + o.strTarget + "' is too small or too large (" + std::to_string(sectors) +
                                " sectors; " + std::to_string(kMinSectors) + " to " + std::to_string(kMaxSectors) +
                                " are possible); nothing was written");
            return EXIT_FORMAT_FAILED;
        }
    }
    const std::uint64_t cardSectors =
        o.bSizeGiven ? o.nBytes / 512 : std::filesystem::file_size(o.strTarget, ec) / 512;
    if (!ec && CheckStartDiskRoom(o, cardSectors, err) != 1) return EXIT_FORMAT_FAILED;
    // An existing file that holds something is erased only after the same warning as a card.
    const bool holdsData = std::filesystem::is_regular_file(o.strTarget, ec) &&
                           std::filesystem::file_size(o.strTarget, ec) != 0;
    if (holdsData && !ec) {
        CardRecord existing{};
        existing.bCardType = 2;  // SD, as the image is listed below
        existing.dwCapacity = static_cast<DWORD>(std::filesystem::file_size(o.strTarget, ec) / 512);
        if (PrepareImage(o, err) != 1) return EXIT_FORMAT_FAILED;
        out << "'" << o.strTarget << "' is an existing file of " << existing.dwCapacity * 512ull << " bytes." << std::endl;
        const std::string absolute = std::filesystem::absolute(o.strTarget, ec).lexically_normal().string();
        const CString erased = DescribeErasure(0, CardTypeName(existing.bCardType),
                                               std::uint64_t{existing.dwCapacity} * 512, CString::FromUtf8(absolute));
        if (!Confirm(o, existing, erased, out, in)) {
            out << "Nothing was written." << std::endl;
            return EXIT_FORMAT_FAILED;
        }
    } else if (PrepareImage(o, err) != 1) {
        return EXIT_FORMAT_FAILED;
    }
    const std::uint64_t sectors = std::filesystem::file_size(o.strTarget, ec) / 512;

    // The image is a virtual card: its own record, its path as the device path, and a drive letter
    // of this process for its volume. The service is not involved.
    const std::string absolute = std::filesystem::absolute(o.strTarget, ec).lexically_normal().string();
    CardRecord record{};
    record.bLun = 0;
    record.bPresent = 1;
    record.bCardType = 2;  // SD
    record.dwCapacity = static_cast<DWORD>(sectors);
    CCardService cards;
    cards.m_pRecords[kImageDrive] = &record;
    platform::MapDriveLetter(static_cast<WCHAR>(u'A' + kImageDrive), absolute);

    CConsoleFormat console(out, progressBar);
    // A device path is a Linux path, as the service reports one.
    const int ok = console.Format(&cards, kImageDrive, CString::FromUtf8(absolute), Label(o),
                                  o.bStartDisk ? ProgramPath(o.strFreeDosDir) : CString(), o.bStartDisk ? 1 : 0, false);
    platform::MapDriveLetter(static_cast<WCHAR>(u'A' + kImageDrive), "");
    cards.m_pRecords[kImageDrive] = nullptr;
    if (!ok) PrintError(err, "'" + o.strTarget + "' may be partly written and hold no complete volume");
    return ok ? EXIT_FORMAT_OK : EXIT_FORMAT_FAILED;
}

// Connects to the card-reader service and fetches its card table; 0 with a message when it cannot.
int ConnectService(CCardService& service, std::ostream& err)
{
    service.Init();
    service.Connect();
    if (!service.m_pService) {
        PrintError(err, "the card-reader service cannot be reached");
        return 0;
    }
    service.RefreshCardTable();
    return 1;
}

void DisconnectService(CCardService& service)
{
    service.Disconnect();
    service.Free();
}

int ListCards(std::ostream& out, std::ostream& err)
{
    CCardService service;
    if (ConnectService(service, err) != 1) {
        service.Free();
        return EXIT_FORMAT_FAILED;
    }
    int listed = 0;
    for (int i = 0; i < CARD_TABLE_RECORDS; ++i) {
        const CardRecord* record = CardRecordAt(service.m_pCardTable, i);
        if (record->bPresent != 1) continue;
        out << CardItemText(i, record).ToUtf8() << std::endl;
        ++listed;
    }
    if (listed == 0) out << "No card is inserted." << std::endl;
    DisconnectService(service);
    return EXIT_FORMAT_OK;
}

int FormatDrive(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    if (CheckFreeDosDir(o, err) != 1) return EXIT_FORMAT_FAILED;
    CCardService service;
    if (ConnectService(service, err) != 1) {
        service.Free();
        return EXIT_FORMAT_FAILED;
    }
    CardRecord* record = CardRecordAt(service.m_pCardTable, o.nDrive);
    const std::string drive = std::string(1, static_cast<char>('A' + o.nDrive)) + ":";
    if (record->bPresent != 1) {
        CString text = LoadText(IDS_NO_CARD);
        PrintError(err, text.ToUtf8() + " (" + drive + ")");
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    if (CheckLabel(o, out, err) != 1 || CheckStartDiskRoom(o, record->dwCapacity, err) != 1) {
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    const CString devicePath = service.QueryDevicePath(record->dwPathIndex);
    const CString erased = DescribeErasure(static_cast<WCHAR>(u'A' + o.nDrive), CardTypeName(record->bCardType),
                                           std::uint64_t{record->dwCapacity} * 512, devicePath);
    if (!Confirm(o, *record, erased, out, in)) {
        out << "Nothing was written." << std::endl;
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    service.m_pRecords[o.nDrive] = record;
    CConsoleFormat console(out, progressBar);
    const int ok = console.Format(&service, o.nDrive, devicePath, Label(o),
                                  o.bStartDisk ? ProgramPath(o.strFreeDosDir) : CString(), o.bStartDisk ? 1 : 0, true);
    service.m_pRecords[o.nDrive] = nullptr;
    DisconnectService(service);
    return ok ? EXIT_FORMAT_OK : EXIT_FORMAT_FAILED;
}

}  // namespace

CString CardItemText(int index, const CardRecord* record)
{
    // The device list's rule: the smallest power of two in bytes above the capacity, in B, K, M or G.
    static const char* const kUnits[4] = {"", "K", "M", "G"};
    int bits = 0;
    for (DWORD v = record->dwCapacity; v != 0; v >>= 1) ++bits;
    const int e = bits + 9;  // 512-byte sectors
    const int unit = e < 10 ? 0 : e < 20 ? 1 : e < 30 ? 2 : 3;
    CString text;
    text.Format(u"[%c:\\] [%d%SB] %s ", static_cast<WCHAR>(u'A' + index), static_cast<int>(DWORD{1} << (e - 10 * unit)),
                kUnits[unit], CardTypeName(record->bCardType));
    return text;
}

void PrintError(std::ostream& err, const std::string& message)
{
    err << "miravel-format: " << message << std::endl;
}

int RunFormat(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    res::InstallResources();  // the texts of the dialog, in the UI language
    InstallSourceDateEpoch();
    if (o.bList) return ListCards(out, err);
    if (o.nDrive >= 0) return FormatDrive(o, out, err, in, progressBar);
    return FormatImage(o, out, err, in, progressBar);
}

int RunFormat(const FormatOptions& o, std::ostream& out, std::ostream& err)
{
    return RunFormat(o, out, err, std::cin, false);
}
