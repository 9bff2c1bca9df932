// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format's runs: the card list, and formats of a card or an image through the format job.
#include "ui/cli/FormatRunner.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/MediaLimits.h"
#include "job/CardText.h"
#include "job/EraseSummary.h"
#include "job/FailureReason.h"
#include "job/SystemFiles.h"
#include "job/VolumeLabel.h"
#include "platform/CodePage.h"
#include "platform/Process.h"
#include "platform/SystemDrives.h"
#include "platform/Volumes.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "service/CardService.h"
#include "ui/cli/CapacityCheck.h"
#include "ui/cli/ConsoleFormat.h"
#include "ui/cli/SourceDateEpoch.h"

namespace {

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
    const auto deviceSectors = static_cast<std::uint32_t>(sectors > MAX_CARD_SECTORS ? MAX_CARD_SECTORS : sectors);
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
    const int startDisk = o.bStartDisk ? 1 : 0;
    out << ConfirmationHeading(startDisk, CardTypeName(record.bCardType)).ToUtf8() << std::endl
        << LoadText(ConfirmationWarning(startDisk, record.dwCapacity)).ToUtf8() << std::endl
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
    // The same size rule, and the same words, as for a card behind a drive letter.
    std::error_code ec;
    if (o.bSizeGiven || std::filesystem::is_regular_file(o.strTarget, ec)) {
        const std::uint64_t bytes = o.bSizeGiven ? o.nBytes : std::filesystem::file_size(o.strTarget, ec);
        const CFailureReason size = ec ? MakeReason(IDS_REASON_CARD_TOO_SMALL, CString(u"0"),
                                                    CString::FromUtf8(std::to_string(MIN_CARD_SECTORS)))
                                       : CardSizeReason(bytes / 512, bytes);
        if (size.IsSet()) {
            PrintError(err, FailureReasonText(size).ToUtf8());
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
    if (!ok && console.m_reason.m_bCardWritten)
        PrintError(err, "'" + o.strTarget + "' may be partly written and hold no complete volume");
    return ok ? EXIT_FORMAT_OK : EXIT_FORMAT_FAILED;
}

// Connects to the card-reader service and fetches its card table; 0 with a message when it cannot,
// or -1 without one when no service answers and the caller asked to be told quietly.
int ConnectService(CCardService& service, std::ostream& err, bool quietWhenUnreachable = false)
{
    service.Init();
    service.Connect();
    if (!service.m_pService) {
        if (quietWhenUnreachable) return -1;
        PrintError(err, "the card-reader service cannot be reached");
        return 0;
    }
    service.RefreshCardTable();
    // A service that refuses this user answers no table: that is not "no card".
    if (service.m_hrCardTable == E_ACCESSDENIED) {
        PrintError(err, FailureReasonText(MakeReason(IDS_REASON_SERVICE_REFUSED)).ToUtf8());
        service.Disconnect();
        return 0;
    }
    return 1;
}

void DisconnectService(CCardService& service)
{
    service.Disconnect();
    service.Free();
}

// Below a card's line of --list --verbose: its device with the reader's model, and what the card
// says of itself, as the warning shows them.
void PrintCardDetails(CCardService& service, const CardRecord& record, std::ostream& out)
{
    const CString devicePath = service.QueryDevicePath(record.dwPathIndex);
    const std::string path = devicePath.ToUtf8();
    const std::string model = platform::ReaderModel(path);
    out << "  " << (model.empty() ? path : path + " (" + model + ")") << std::endl;
    platform::CardRegisters registers;
    if (!platform::CardRegistersOf(path, registers)) return;
    std::string text = CardRegistersText(registers).ToUtf8();
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t end = text.find('\n', at);
        out << "  " << text.substr(at, end == std::string::npos ? std::string::npos : end - at) << std::endl;
        at = end == std::string::npos ? end : end + 1;
    }
}

int ListCards(std::ostream& out, std::ostream& err, bool verbose)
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
        if (verbose) PrintCardDetails(service, *record, out);
        ++listed;
    }
    if (listed == 0) out << "No card is inserted." << std::endl;
    DisconnectService(service);
    return EXIT_FORMAT_OK;
}

// A card behind one of the system's own drive letters, with no card-reader service to ask (Windows
// without the service): its record made here from what the disk answers, its disk as the device path,
// and no service to hold the card for the job.
int FormatSystemDrive(const FormatOptions& o, const platform::SystemDriveCard& drive, std::ostream& out,
                      std::ostream& err, std::istream& in, bool progressBar)
{
    const std::string name = std::string(1, static_cast<char>('A' + o.nDrive)) + ":";
    if (!drive.refusal.empty()) {
        PrintError(err, FailureReasonText(ReasonForOpenError(ERROR_ACCESS_DENIED, CString::FromUtf8(drive.devicePath),
                                                             drive.refusal))
                            .ToUtf8());
        return EXIT_FORMAT_FAILED;
    }
    CardRecord record{};
    record.bPresent = 1;
    record.bCardType = 2;  // SD: the disk does not say which card its reader holds
    record.dwCapacity = static_cast<DWORD>(drive.sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : drive.sectors);
    if (CheckLabel(o, out, err) != 1 || CheckStartDiskRoom(o, record.dwCapacity, err) != 1) return EXIT_FORMAT_FAILED;
    if (drive.writeProtected) {
        PrintError(err, FailureReasonText(MakeReason(IDS_REASON_LOCKED)).ToUtf8() + " (" + name + ")");
        return EXIT_FORMAT_FAILED;
    }
    const std::uint64_t bytes = drive.sectors * 512;
    if (const CFailureReason size = CardSizeReason(record.dwCapacity, bytes); size.IsSet()) {
        PrintError(err, FailureReasonText(size).ToUtf8());
        return EXIT_FORMAT_FAILED;
    }
    const CString devicePath = CString::FromUtf8(drive.devicePath);
    const CString erased = DescribeErasure(static_cast<WCHAR>(u'A' + o.nDrive), CardTypeName(record.bCardType),
                                           bytes, devicePath);
    if (!Confirm(o, record, erased, out, in)) {
        out << "Nothing was written." << std::endl;
        return EXIT_FORMAT_FAILED;
    }
    CCardService cards;
    cards.m_pRecords[o.nDrive] = &record;
    CConsoleFormat console(out, progressBar);
    const int ok = console.Format(&cards, o.nDrive, devicePath, Label(o),
                                  o.bStartDisk ? ProgramPath(o.strFreeDosDir) : CString(), o.bStartDisk ? 1 : 0, false);
    cards.m_pRecords[o.nDrive] = nullptr;
    return ok ? EXIT_FORMAT_OK : EXIT_FORMAT_FAILED;
}

int FormatDrive(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    if (CheckFreeDosDir(o, err) != 1) return EXIT_FORMAT_FAILED;
    CCardService service;
    if (const int connected = ConnectService(service, err, true); connected != 1) {
        service.Free();
        if (connected == -1) {
            platform::SystemDriveCard drive;
            if (platform::FindSystemDriveCard(static_cast<WCHAR>(u'A' + o.nDrive), drive))
                return FormatSystemDrive(o, drive, out, err, in, progressBar);
            PrintError(err, "the card-reader service cannot be reached");
        }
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
    if (CardIsWriteProtected(*record)) {
        PrintError(err, FailureReasonText(MakeReason(IDS_REASON_LOCKED)).ToUtf8() + " (" + drive + ")");
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    const CString devicePath = service.QueryDevicePath(record->dwPathIndex);
    // A card no format fits is refused before its warning, as the job would refuse it.
    const std::uint64_t bytes = TrueCardBytes(record->dwCapacity, devicePath);
    if (const CFailureReason tooBig = CardSizeReason(record->dwCapacity, bytes); tooBig.IsSet()) {
        PrintError(err, FailureReasonText(tooBig).ToUtf8());
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    const CString erased = DescribeErasure(static_cast<WCHAR>(u'A' + o.nDrive), CardTypeName(record->bCardType),
                                           bytes, devicePath);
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

// Several cards in one go: everything checked for each card first, one confirmation naming them
// all, then one format after another (a multi-slot reader shares one bus, so formats side by side
// would only take turns on it), and one line per card at the end. A card that fails, or leaves its
// slot, fails alone: the others are formatted as if it had not been given.
int FormatDrives(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    if (CheckFreeDosDir(o, err) != 1) return EXIT_FORMAT_FAILED;
    if (CheckLabel(o, out, err) != 1) return EXIT_FORMAT_FAILED;
    CCardService service;
    if (ConnectService(service, err) != 1) {
        service.Free();
        return EXIT_FORMAT_FAILED;
    }
    struct Card {
        int drive;
        std::string name;    // "E:"
        CString devicePath;
        CString failure;     // why it was not formatted or failed; empty while it may go on
        bool formatted = false;
    };
    std::vector<Card> cards;
    CString erased;
    const CardRecord* biggest = nullptr;
    for (int drive : o.drives) {
        Card card{drive, std::string(1, static_cast<char>('A' + drive)) + ":", CString(), CString()};
        const CardRecord* record = CardRecordAt(service.m_pCardTable, drive);
        if (record->bPresent != 1) {
            card.failure = LoadText(IDS_NO_CARD);
        } else if (CardIsWriteProtected(*record)) {
            card.failure = FailureReasonText(MakeReason(IDS_REASON_LOCKED));
        } else {
            card.devicePath = service.QueryDevicePath(record->dwPathIndex);
            const std::uint64_t bytes = TrueCardBytes(record->dwCapacity, card.devicePath);
            if (const CFailureReason size = CardSizeReason(record->dwCapacity, bytes); size.IsSet()) {
                card.failure = FailureReasonText(size);
                PrintError(err, card.failure.ToUtf8() + " (" + card.name + ")");
                cards.push_back(card);
                continue;
            }
            if (!erased.IsEmpty()) erased += u"\n";
            erased += DescribeErasure(static_cast<WCHAR>(u'A' + drive), CardTypeName(record->bCardType), bytes,
                                      card.devicePath);
            if (!biggest || record->dwCapacity > biggest->dwCapacity) biggest = record;
        }
        if (!card.failure.IsEmpty()) PrintError(err, card.failure.ToUtf8() + " (" + card.name + ")");
        cards.push_back(card);
    }
    if (!biggest) {
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    // One warning for all of them: the start disk's over-2G text when any card is that large.
    if (!Confirm(o, *biggest, erased, out, in)) {
        out << "Nothing was written." << std::endl;
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    for (Card& card : cards) {
        if (!card.failure.IsEmpty()) continue;
        // The table is fetched afresh: a card that left (or changed) since the warning is not written.
        service.RefreshCardTable();
        CardRecord* record = CardRecordAt(service.m_pCardTable, card.drive);
        if (record->bPresent != 1 || service.QueryDevicePath(record->dwPathIndex) != card.devicePath) {
            card.failure = FailureReasonText(MakeReason(IDS_REASON_CARD_REMOVED));
            continue;
        }
        out << card.name << std::endl;
        service.m_pRecords[card.drive] = record;
        CConsoleFormat console(out, progressBar);
        card.formatted = console.Format(&service, card.drive, card.devicePath, Label(o),
                                        o.bStartDisk ? ProgramPath(o.strFreeDosDir) : CString(),
                                        o.bStartDisk ? 1 : 0, true) == 1;
        service.m_pRecords[card.drive] = nullptr;
        if (!card.formatted) card.failure = FailureReasonText(console.m_reason);
    }
    DisconnectService(service);
    int failed = 0;
    for (const Card& card : cards) {
        const UINT result = o.bStartDisk ? (card.formatted ? IDS_STARTDISK_OK : IDS_STARTDISK_FAILED)
                                         : (card.formatted ? IDS_FORMAT_OK : IDS_FORMAT_FAILED);
        out << card.name << " " << LoadText(result).ToUtf8();
        if (!card.formatted && !card.failure.IsEmpty()) out << " " << card.failure.ToUtf8();
        out << std::endl;
        if (!card.formatted) ++failed;
    }
    return failed == 0 ? EXIT_FORMAT_OK : EXIT_FORMAT_FAILED;
}

}  // namespace

void PrintError(std::ostream& err, const std::string& message)
{
    err << "miravel-format: " << message << std::endl;
}

int CliConnectService(CCardService& service, std::ostream& err) { return ConnectService(service, err); }
void CliDisconnectService(CCardService& service) { DisconnectService(service); }
bool CliConfirm(const FormatOptions& o, const CardRecord& record, const CString& erased, std::ostream& out,
                std::istream& in)
{
    return Confirm(o, record, erased, out, in);
}
int CliCheckFormatOptions(const FormatOptions& o, std::ostream& out, std::ostream& err)
{
    return CheckFreeDosDir(o, err) == 1 && CheckLabel(o, out, err) == 1 ? 1 : 0;
}
CString CliLabel(const FormatOptions& o) { return Label(o); }
CString CliProgramPath(const std::string& path) { return ProgramPath(path); }
int CliImageDrive() { return kImageDrive; }

int RunFormat(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    res::InstallResources();  // the texts of the dialog, in the UI language
    InstallSourceDateEpoch();
    if (o.bList) return ListCards(out, err, o.bVerbose);
    if (o.bCheck) return RunCapacityCheck(o, out, err, in, progressBar);
    if (o.drives.size() > 1) return FormatDrives(o, out, err, in, progressBar);
    if (o.nDrive >= 0) return FormatDrive(o, out, err, in, progressBar);
    return FormatImage(o, out, err, in, progressBar);
}

int RunFormat(const FormatOptions& o, std::ostream& out, std::ostream& err)
{
    return RunFormat(o, out, err, std::cin, false);
}
