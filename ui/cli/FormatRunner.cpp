// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format's runs: the card list, and formats of a card or an image through the format job.
#include "ui/cli/FormatRunner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/MediaLimits.h"
#include "job/CardText.h"
#include "job/EraseSummary.h"
#include "job/FailureReason.h"
#include "job/ShownText.h"
#include "job/SystemFiles.h"
#include "job/VolumeLabel.h"
#include "platform/ActivationFiles.h"
#include "platform/CodePage.h"
#include "platform/ComTransport.h"
#include "platform/Process.h"
#include "platform/SystemCalls.h"
#include "platform/SystemDrives.h"
#include "platform/Volumes.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "service/CardService.h"
#include "service/CardServiceIds.h"
#include "ui/cli/CapacityCheck.h"
#include "ui/cli/CliText.h"
#include "ui/cli/ConfirmedCard.h"
#include "ui/cli/ConsoleFormat.h"
#include "ui/cli/SourceDateEpoch.h"

namespace {

// An image file becomes this drive inside the process (no service publishes it): Z:.
constexpr int kImageDrive = 25;

// A path made absolute against the current folder, without looking at the file system otherwise.
std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// A host path as the program's own paths are kept: absolute, Windows-style.
CString ProgramPath(const std::string& path) { return CString(platform::ToWindowsPath(AbsolutePath(path))); }

// Everything about the FreeDOS folder that can be checked before a card is touched.
int CheckFreeDosDir(const FormatOptions& o, std::ostream& err)
{
    if (!o.bStartDisk) return 1;
    struct stat st {};
    const bool found = platform::Sys().stat(o.strFreeDosDir.c_str(), &st) == 0;
    // A loop of links is there but leads nowhere: the resolver below says so in the UI language.
    if (found ? !S_ISDIR(st.st_mode) : errno != ELOOP) {
        PrintError(err, CliText(IDS_CLI_FREEDOS_DIR_MISSING, {o.strFreeDosDir}));
        return 0;
    }
    // The job checks the files again, and their room on the card, before its first write.
    SystemFileSet files;
    CFailureReason reason;
    if (ResolveSystemFiles(ProgramPath(o.strFreeDosDir), &files, &reason) != 1) {
        PrintError(err, TerminalText(FailureReasonText(reason)));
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
        PrintError(err, TerminalText(FailureReasonText(reason)));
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
        PrintError(err, TerminalText(FailureReasonText(reason)));
        return 0;
    }
    // Bytes of the label in the OEM code page that FAT names use, its terminating zero not counted.
    if (!none && WideCharToMultiByte(CP_OEMCP, 0, label, -1, nullptr, 0, nullptr, nullptr) - 1 > 11)
        out << CliText(IDS_CLI_LABEL_CUT) << std::endl;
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
    out << TerminalText(ConfirmationHeading(startDisk, CardTypeName(record.bCardType))) << std::endl
        << TerminalText(LoadText(ConfirmationWarning(startDisk, record.dwCapacity))) << std::endl
        << TerminalText(erased) << std::endl;
    if (o.bYes) return true;
    out << CliText(IDS_CLI_PROMPT) << std::flush;
    std::string answer;
    if (!std::getline(in, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

// What the file system says of the image path now: missing, a regular file of some size, or
// something else (a folder, a device). Asked through the system-call table, as every file is.
struct ImageFile {
    bool exists = false;
    bool regular = false;
    std::uint64_t bytes = 0;
};
ImageFile LookAtImage(const std::string& path)
{
    struct stat st {};
    if (platform::Sys().stat(path.c_str(), &st) != 0) return {};
    return {true, S_ISREG(st.st_mode), S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0};
}

int PrepareImage(const FormatOptions& o, std::ostream& err)
{
    const ImageFile image = LookAtImage(o.strTarget);
    if (image.exists && !image.regular) {
        PrintError(err, CliText(IDS_CLI_NOT_IMAGE_FILE, {o.strTarget}));
        return 0;
    }
    if (!o.bSizeGiven) {
        if (!image.exists) {
            PrintError(err, CliText(IDS_CLI_IMAGE_MISSING, {o.strTarget}));
            return 0;
        }
        return 1;
    }
    if (image.exists && image.bytes != 0) {
        // A file that holds something keeps its size: shrinking it would cut off its end unasked.
        if (image.bytes != o.nBytes) {
            PrintError(err, CliText(IDS_CLI_HOLDS_DATA, {o.strTarget}));
            return 0;
        }
        return 1;
    }
    const platform::SystemCalls& calls = platform::Sys();
    const int fd = calls.open(o.strTarget.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        PrintError(err, image.exists ? CliText(IDS_CLI_CANNOT_RESIZE, {o.strTarget, std::strerror(errno)})
                                     : CliText(IDS_CLI_CANNOT_CREATE, {o.strTarget}));
        return 0;
    }
    // The file is empty here. Made as long as the card, it reads as zeros, like an erased card, and
    // takes no room where the file system leaves holes. Where the system cannot set a file's length
    // (ENOSYS), its last byte written does the same.
    bool grown = calls.ftruncate(fd, static_cast<off_t>(o.nBytes)) == 0;
    if (!grown && errno == ENOSYS) {
        const char zero = 0;
        grown = calls.pwrite(fd, &zero, 1, static_cast<off_t>(o.nBytes - 1)) == 1;
    }
    const int error = errno;
    calls.close(fd);
    if (!grown) {
        PrintError(err, CliText(IDS_CLI_CANNOT_RESIZE, {o.strTarget, std::strerror(error)}));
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
    const ImageFile before = LookAtImage(o.strTarget);
    if (o.bSizeGiven || before.regular) {
        const std::uint64_t bytes = o.bSizeGiven ? o.nBytes : before.bytes;
        const CFailureReason size = CardSizeReason(bytes / 512, bytes);
        if (size.IsSet()) {
            PrintError(err, TerminalText(FailureReasonText(size)));
            return EXIT_FORMAT_FAILED;
        }
    }
    const std::uint64_t cardSectors = o.bSizeGiven ? o.nBytes / 512 : before.bytes / 512;
    if (CheckStartDiskRoom(o, cardSectors, err) != 1) return EXIT_FORMAT_FAILED;
    // An existing file that holds something is erased only after the same warning as a card.
    std::unique_ptr<CConfirmedCard> confirmed;
    if (before.regular && before.bytes != 0) {
        CardRecord existing{};
        existing.bCardType = 2;  // SD, as the image is listed below
        existing.dwCapacity = static_cast<DWORD>(before.bytes / 512);
        if (PrepareImage(o, err) != 1) return EXIT_FORMAT_FAILED;
        out << CliText(IDS_CLI_EXISTING_FILE, {o.strTarget, std::to_string(existing.dwCapacity * 512ull)}) << std::endl;
        const CString erased = DescribeErasure(0, CardTypeName(existing.bCardType),
                                               std::uint64_t{existing.dwCapacity} * 512,
                                               CString::FromUtf8(AbsolutePath(o.strTarget)));
        confirmed = std::make_unique<CConfirmedCard>(AbsolutePath(o.strTarget));
        if (!Confirm(o, existing, erased, out, in)) {
            out << CliText(IDS_CLI_NOTHING_WRITTEN) << std::endl;
            return EXIT_FORMAT_FAILED;
        }
    } else if (PrepareImage(o, err) != 1) {
        return EXIT_FORMAT_FAILED;
    }
    const std::uint64_t sectors = LookAtImage(o.strTarget).bytes / 512;

    // The image is a virtual card: its own record, its path as the device path, and a drive letter
    // of this process for its volume. The service is not involved.
    const std::string absolute = AbsolutePath(o.strTarget);
    CardRecord record{};
    record.bLun = 0;
    record.bPresent = 1;
    record.bCardType = 2;  // SD
    record.dwCapacity = static_cast<DWORD>(sectors);
    CCardService cards;
    cards.m_pRecords[kImageDrive] = &record;
    platform::MapDriveLetter(static_cast<WCHAR>(u'A' + kImageDrive), absolute);
    // A file made or resized just now had no warning; it is held from here all the same.
    if (!confirmed) confirmed = std::make_unique<CConfirmedCard>(absolute);
    confirmed->HoldLetter(kImageDrive);

    CConsoleFormat console(out, progressBar);
    // A device path is a Linux path, as the service reports one.
    const int ok = console.Format(&cards, kImageDrive, CString::FromUtf8(absolute), Label(o),
                                  o.bStartDisk ? ProgramPath(o.strFreeDosDir) : CString(), o.bStartDisk ? 1 : 0, false);
    platform::MapDriveLetter(static_cast<WCHAR>(u'A' + kImageDrive), "");
    cards.m_pRecords[kImageDrive] = nullptr;
    if (!ok && console.m_reason.m_bCardWritten)
        PrintError(err, CliText(IDS_CLI_PARTLY_WRITTEN, {o.strTarget}));
    else if (!ok && console.m_reason.m_bWriteTried)  // each write failed before it took any data
        PrintError(err, CliText(IDS_CLI_NOTHING_WRITTEN_TO, {o.strTarget}));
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
        // A registration left by a copy that was deleted keeps the bus from starting any service.
        std::string file;
        std::string program;
        if (platform::FindStaleActivationFile(platform::BusNameOfClass(CLSID_PellorServer), &file, &program))
            PrintError(err, CliText(IDS_REASON_STALE_ACTIVATION, {file, program}));
        else
            PrintError(err, CliText(IDS_CLI_SERVICE_UNREACHABLE));
        return 0;
    }
    service.RefreshCardTable();
    // A service that refuses this user answers no table: that is not "no card".
    if (service.m_hrCardTable == E_ACCESSDENIED) {
        PrintError(err, TerminalText(FailureReasonText(MakeReason(IDS_REASON_SERVICE_REFUSED))));
        service.Disconnect();
        return 0;
    }
    // Nor is a table that did not come (the service failed or went away): an empty list would tell
    // the user no card is in a reader that may well hold one.
    if (FAILED(service.m_hrCardTable)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(service.m_hrCardTable));
        PrintError(err, CliText(IDS_CLI_NO_CARD_TABLE, {code}));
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
    const std::string shown = TerminalText(ShownText(devicePath));
    out << "  " << (model.empty() ? shown : shown + " (" + TerminalText(ShownText(CString::FromUtf8(model))) + ")")
        << std::endl;
    platform::CardRegisters registers;
    if (!platform::CardRegistersOf(path, registers)) return;
    std::string text = TerminalText(CardRegistersText(registers));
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
        out << TerminalText(CardItemText(i, record, ListedCardBytes(service, *record))) << std::endl;
        if (verbose) PrintCardDetails(service, *record, out);
        ++listed;
    }
    if (listed == 0) out << CliText(IDS_CLI_NO_CARD_INSERTED) << std::endl;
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
            PrintError(err, CliText(IDS_CLI_SERVICE_UNREACHABLE));
        }
        return EXIT_FORMAT_FAILED;
    }
    CardRecord* record = CardRecordAt(service.m_pCardTable, o.nDrive);
    const std::string drive = std::string(1, static_cast<char>('A' + o.nDrive)) + ":";
    if (record->bPresent != 1) {
        CString text = LoadText(IDS_NO_CARD);
        PrintError(err, TerminalText(text) + " (" + drive + ")");
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    if (CheckLabel(o, out, err) != 1 || CheckStartDiskRoom(o, record->dwCapacity, err) != 1) {
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    if (CardIsWriteProtected(*record)) {
        PrintError(err, TerminalText(FailureReasonText(MakeReason(IDS_REASON_LOCKED))) + " (" + drive + ")");
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    const CString devicePath = service.QueryDevicePath(record->dwPathIndex);
    // A card no format fits is refused before its warning, as the job would refuse it.
    const std::uint64_t bytes = TrueCardBytes(record->dwCapacity, devicePath);
    if (const CFailureReason tooBig = CardSizeReason(record->dwCapacity, bytes); tooBig.IsSet()) {
        PrintError(err, TerminalText(FailureReasonText(tooBig)));
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    const CString erased = DescribeErasure(static_cast<WCHAR>(u'A' + o.nDrive), CardTypeName(record->bCardType),
                                           bytes, devicePath);
    CConfirmedCard confirmed(devicePath.ToUtf8());
    if (!Confirm(o, *record, erased, out, in)) {
        out << CliText(IDS_CLI_NOTHING_WRITTEN) << std::endl;
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    confirmed.HoldLetter(o.nDrive);
    service.m_pRecords[o.nDrive] = record;
    CConsoleFormat console(out, progressBar);
    const int ok = console.Format(&service, o.nDrive, devicePath, Label(o),
                                  o.bStartDisk ? ProgramPath(o.strFreeDosDir) : CString(), o.bStartDisk ? 1 : 0, true);
    service.m_pRecords[o.nDrive] = nullptr;
    DisconnectService(service);
    return ok ? EXIT_FORMAT_OK : EXIT_FORMAT_FAILED;
}

// Several cards in one go: everything checked for each card first, one confirmation naming them
// all, then one format after another, and one line per card at the end. Side by side is slower:
// the slots of a multi-slot reader share one bus, and three formats at once on one took 1.7 times as
// long as the same three in turn (bench/run_vm_cards_bench.sh). A card that fails, or leaves its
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
        std::shared_ptr<CConfirmedCard> confirmed;  // what the warning named
    };
    std::vector<Card> cards;
    CString erased;
    const CardRecord* biggest = nullptr;
    for (int drive : o.drives) {
        Card card{drive, std::string(1, static_cast<char>('A' + drive)) + ":", CString(), CString(), false, nullptr};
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
                PrintError(err, TerminalText(card.failure) + " (" + card.name + ")");
                cards.push_back(card);
                continue;
            }
            if (!erased.IsEmpty()) erased += u"\n";
            erased += DescribeErasure(static_cast<WCHAR>(u'A' + drive), CardTypeName(record->bCardType), bytes,
                                      card.devicePath);
            card.confirmed = std::make_shared<CConfirmedCard>(card.devicePath.ToUtf8());
            if (!biggest || record->dwCapacity > biggest->dwCapacity) biggest = record;
        }
        if (!card.failure.IsEmpty()) PrintError(err, TerminalText(card.failure) + " (" + card.name + ")");
        cards.push_back(card);
    }
    if (!biggest) {
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    // One warning for all of them: the start disk's over-2G text when any card is that large.
    if (!Confirm(o, *biggest, erased, out, in)) {
        out << CliText(IDS_CLI_NOTHING_WRITTEN) << std::endl;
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
        card.confirmed->HoldLetter(card.drive);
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
        out << card.name << " " << TerminalText(LoadText(result));
        if (!card.formatted && !card.failure.IsEmpty()) out << " " << TerminalText(card.failure);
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
