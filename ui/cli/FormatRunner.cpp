// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format's formats: the card list, and formats of cards and image files through the format job.
#include "ui/cli/FormatRunner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "job/CardText.h"
#include "job/EraseSummary.h"
#include "job/FailureReason.h"
#include "job/ShownText.h"
#include "platform/CardContents.h"
#include "platform/SystemCalls.h"
#include "platform/SystemDrives.h"
#include "platform/Volumes.h"
#include "res/resource.h"
#include "service/CardService.h"
#include "ui/cli/CliText.h"
#include "ui/cli/ConfirmedCard.h"

namespace {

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

// Formats the image at absolute as drive kImageDrive, held to the card the warning named.
int FormatImageNow(const FormatOptions& o, const std::string& absolute, CConfirmedCard& confirmed,
                   std::ostream& out, bool progressBar, CFailureReason* reason, std::istream* in)
{
    CardRecord record = ImageRecord(LookAtImage(absolute).bytes);
    CCardService cards;
    cards.m_pRecords[kImageDrive] = &record;
    platform::MapDriveLetter(static_cast<WCHAR>(u'A' + kImageDrive), absolute);
    confirmed.HoldLetter(kImageDrive);
    // A device path is a Linux path, as the service reports one.
    const int ok =
        FormatCardNow(o, &cards, kImageDrive, CString::FromUtf8(absolute), 0, false, out, progressBar, reason, in);
    platform::MapDriveLetter(static_cast<WCHAR>(u'A' + kImageDrive), "");
    return ok;
}

int FormatImage(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    // The same checks, and the same words, as for a card behind a drive letter; an existing file
    // that cannot be written (a read-only file or mount, no permission) is refused before its warning.
    const ImageFile before = LookAtImage(o.strTarget);
    if (before.regular) {
        if (const PathCard card = LookAtPathCard(o.strTarget); card.refusal.IsSet()) {
            PrintError(err, TerminalText(FailureReasonText(card.refusal)));
            return EXIT_FORMAT_FAILED;
        }
    }
    if (o.bSizeGiven || before.regular) {
        CardPlan plan;
        plan.nTrueBytes = o.bSizeGiven ? o.nBytes : before.bytes;
        if (CheckCard(o, ImageRecord(plan.nTrueBytes), plan, "", err).IsSet()) return EXIT_FORMAT_FAILED;
    }
    // An existing file that holds something is erased only after the same warning as a card.
    std::unique_ptr<CConfirmedCard> confirmed;
    const std::string absolute = AbsolutePath(o.strTarget);
    if (before.regular && before.bytes != 0) {
        const CardRecord existing = ImageRecord(before.bytes);
        if (PrepareImage(o, err) != 1) return EXIT_FORMAT_FAILED;
        // Its whole blocks, also past the record's 32-bit count.
        const std::uint64_t bytes = before.bytes / 512 * 512;
        out << CliText(IDS_CLI_EXISTING_FILE, {o.strTarget, std::to_string(bytes)}) << std::endl;
        const CString erased =
            DescribeErasure(0, CardTypeName(existing.bCardType), bytes, CString::FromUtf8(absolute));
        confirmed = std::make_unique<CConfirmedCard>(absolute);
        if (!Confirm(o, existing, erased, out, in)) {
            out << CliText(IDS_CLI_NOTHING_WRITTEN) << std::endl;
            return EXIT_FORMAT_FAILED;
        }
    } else if (PrepareImage(o, err) != 1) {
        return EXIT_FORMAT_FAILED;
    }
    // A file made or resized just now had no warning; it is held from here all the same.
    if (!confirmed) confirmed = std::make_unique<CConfirmedCard>(absolute);
    CFailureReason reason;
    const int ok = FormatImageNow(o, absolute, *confirmed, out, progressBar, &reason, &in);
    if (reason.m_nId == IDS_REASON_TEST_KEEPS_LESS) return FormatStatus(ok, reason);
    if (!ok && reason.m_bCardWritten)
        PrintError(err, CliText(IDS_CLI_PARTLY_WRITTEN, {o.strTarget}));
    else if (!ok && reason.m_bWriteTried)  // each write failed before it took any data
        PrintError(err, CliText(IDS_CLI_NOTHING_WRITTEN_TO, {o.strTarget}));
    return ok ? EXIT_FORMAT_OK : EXIT_FORMAT_FAILED;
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
    if (drive.sectors > 0xFFFFFFFFu) record.bFlags |= CARD_FLAG_CAPACITY_CLIPPED;
    if (drive.writeProtected) record.bFlags |= CARD_FLAG_WRITE_PROTECTED;
    const CString devicePath = CString::FromUtf8(drive.devicePath);
    CardPlan plan;
    plan.nTrueBytes = drive.sectors * 512;
    if (CheckCard(o, record, plan, name, err).IsSet()) return EXIT_FORMAT_FAILED;
    const CString erased = DescribeErasure(static_cast<WCHAR>(u'A' + o.nDrive), CardTypeName(record.bCardType),
                                           plan.nTrueBytes, devicePath);
    if (!Confirm(o, record, erased, out, in)) {
        out << CliText(IDS_CLI_NOTHING_WRITTEN) << std::endl;
        return EXIT_FORMAT_FAILED;
    }
    CCardService cards;
    cards.m_pRecords[o.nDrive] = &record;
    CFailureReason reason;
    const int ok = FormatCardNow(o, &cards, o.nDrive, devicePath, 0, false, out, progressBar, &reason, &in);
    return FormatStatus(ok, reason);
}

int FormatDrive(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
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
        PrintError(err, TerminalText(LoadText(IDS_NO_CARD)) + " (" + drive + ")");
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    CardPlan plan;
    plan.askDevicePath = [&] { return service.QueryDevicePath(record->dwPathIndex); };
    if (CheckCard(o, *record, plan, drive, err).IsSet()) {
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    const CString devicePath = plan.strDevicePath;
    const CString erased = DescribeErasure(static_cast<WCHAR>(u'A' + o.nDrive), CardTypeName(record->bCardType),
                                           plan.nTrueBytes, devicePath);
    CConfirmedCard confirmed(devicePath.ToUtf8());
    if (!Confirm(o, *record, erased, out, in)) {
        out << CliText(IDS_CLI_NOTHING_WRITTEN) << std::endl;
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    confirmed.HoldLetter(o.nDrive);
    service.m_pRecords[o.nDrive] = record;
    CFailureReason reason;
    const int ok = FormatCardNow(o, &service, o.nDrive, devicePath, 0, true, out, progressBar, &reason, &in);
    service.m_pRecords[o.nDrive] = nullptr;
    DisconnectService(service);
    return FormatStatus(ok, reason);
}

// One card of several in one go: what the warning named, and how its format went.
struct ManyCard {
    std::string name;  // "E:", or the image path as given
    int drive = kImageDrive;
    CString devicePath;
    CString failure;  // why it was not formatted or failed; empty while it may go on
    bool formatted = false;
    bool keepsLess = false;  // the surface test found it keeping less than it reports
    std::shared_ptr<CConfirmedCard> confirmed;
};

// The one warning for all of them (the start disk's over-2G text when any card is that large), then
// one format after another (format(card) for each that may go on), and one line per card at the end.
int FormatEach(const FormatOptions& o, std::vector<ManyCard>& cards, const CardRecord* biggest, const CString& erased,
               std::ostream& out, std::istream& in, const std::function<void(ManyCard&)>& format)
{
    if (!biggest) return EXIT_FORMAT_FAILED;
    if (!Confirm(o, *biggest, erased, out, in)) {
        out << CliText(IDS_CLI_NOTHING_WRITTEN) << std::endl;
        return EXIT_FORMAT_FAILED;
    }
    for (ManyCard& card : cards)
        if (card.failure.IsEmpty()) format(card);
    int failed = 0;
    bool keepsLess = false;
    for (const ManyCard& card : cards) {
        keepsLess = keepsLess || card.keepsLess;
        const UINT result = o.bStartDisk ? (card.formatted ? IDS_STARTDISK_OK : IDS_STARTDISK_FAILED)
                                         : (card.formatted ? IDS_FORMAT_OK : IDS_FORMAT_FAILED);
        out << card.name << " " << TerminalText(LoadText(result));
        if (!card.formatted && !card.failure.IsEmpty()) out << " " << TerminalText(card.failure);
        out << std::endl;
        if (!card.formatted) ++failed;
    }
    // A card found keeping less than it reports is the finding the status tells first.
    if (keepsLess) return EXIT_CARD_FAKE;
    return failed == 0 ? EXIT_FORMAT_OK : EXIT_FORMAT_FAILED;
}

// Several cards in one go: everything checked for each card first, one confirmation naming them
// all, then one format after another. Side by side is slower: the slots of a multi-slot reader
// share one bus, and three formats at once on one took 1.7 times as long as the same three in turn
// (bench/run_vm_cards_bench.sh). A card that fails, or leaves its slot, fails alone: the others are
// formatted as if it had not been given. One card behind two letters is formatted once.
int FormatDrives(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    CCardService service;
    if (ConnectService(service, err) != 1) {
        service.Free();
        return EXIT_FORMAT_FAILED;
    }
    std::vector<ManyCard> cards;
    CString erased;
    const CardRecord* biggest = nullptr;
    CSeenCards seen;
    for (int drive : o.drives) {
        ManyCard card;
        card.drive = drive;
        card.name = std::string(1, static_cast<char>('A' + drive)) + ":";
        const CardRecord* record = CardRecordAt(service.m_pCardTable, drive);
        CardPlan plan;
        plan.askDevicePath = [&] { return service.QueryDevicePath(record->dwPathIndex); };
        if (record->bPresent != 1) {
            card.failure = LoadText(IDS_NO_CARD);
            PrintError(err, TerminalText(card.failure) + " (" + card.name + ")");
        } else if (const CFailureReason refusal = CheckCard(o, *record, plan, card.name, err); refusal.IsSet()) {
            card.failure = FailureReasonText(refusal);
        } else if (seen.SeenBefore(plan.strDevicePath.ToUtf8(), card.name, out)) {
            continue;
        } else {
            card.devicePath = plan.strDevicePath;
            if (!erased.IsEmpty()) erased += u"\n";
            erased += DescribeErasure(static_cast<WCHAR>(u'A' + drive), CardTypeName(record->bCardType),
                                      plan.nTrueBytes, card.devicePath);
            card.confirmed = std::make_shared<CConfirmedCard>(card.devicePath.ToUtf8());
            if (!biggest || record->dwCapacity > biggest->dwCapacity) biggest = record;
        }
        cards.push_back(card);
    }
    const int status = FormatEach(o, cards, biggest, erased, out, in, [&](ManyCard& card) {
        // The table is fetched afresh: a card that left (or changed) since the warning is not written.
        service.RefreshCardTable();
        CardRecord* record = CardRecordAt(service.m_pCardTable, card.drive);
        if (record->bPresent != 1 || service.QueryDevicePath(record->dwPathIndex) != card.devicePath) {
            card.failure = FailureReasonText(MakeReason(IDS_REASON_CARD_REMOVED));
            return;
        }
        out << card.name << std::endl;
        card.confirmed->HoldLetter(card.drive);
        service.m_pRecords[card.drive] = record;
        CFailureReason reason;
        card.formatted =
            FormatCardNow(o, &service, card.drive, card.devicePath, 0, true, out, progressBar, &reason, &in) == 1;
        card.keepsLess = reason.m_nId == IDS_REASON_TEST_KEEPS_LESS;
        service.m_pRecords[card.drive] = nullptr;
        if (!card.formatted) card.failure = FailureReasonText(reason);
    });
    DisconnectService(service);
    return status;
}

// Several image files in one go, as several cards: each must exist already (no size is given for
// several), each is checked first, one warning names them all, then one format after another.
int FormatImages(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    std::vector<ManyCard> cards;
    std::vector<CardRecord> records;
    records.reserve(o.images.size());
    CString erased;
    const CardRecord* biggest = nullptr;
    CSeenCards seen;
    for (const std::string& path : o.images) {
        ManyCard card;
        card.name = path;
        const PathCard found = LookAtPathCard(path);
        records.push_back(ImageRecord(found.bytes));
        CardPlan plan;
        plan.nTrueBytes = found.bytes;
        if (!found.found || !found.regular) {
            const std::string text = CliText(found.found ? IDS_CLI_NOT_IMAGE_FILE : IDS_CLI_IMAGE_MISSING, {path});
            card.failure = CString::FromUtf8(text);
            PrintError(err, text);
        } else if (found.refusal.IsSet()) {
            card.failure = FailureReasonText(found.refusal);
            PrintError(err, TerminalText(card.failure));
        } else if (const CFailureReason refusal = CheckCard(o, records.back(), plan, "", err); refusal.IsSet()) {
            card.failure = FailureReasonText(refusal);
        } else if (seen.SeenBefore(path, path, out)) {
            continue;
        } else {
            card.devicePath = CString::FromUtf8(AbsolutePath(path));
            if (!erased.IsEmpty()) erased += u"\n";
            erased += DescribeErasure(0, CardTypeName(records.back().bCardType), found.bytes, card.devicePath);
            card.confirmed = std::make_shared<CConfirmedCard>(AbsolutePath(path));
            if (!biggest || records.back().dwCapacity > biggest->dwCapacity) biggest = &records.back();
        }
        cards.push_back(card);
    }
    return FormatEach(o, cards, biggest, erased, out, in, [&](ManyCard& card) {
        out << card.name << std::endl;
        CFailureReason reason;
        card.formatted =
            FormatImageNow(o, card.devicePath.ToUtf8(), *card.confirmed, out, progressBar, &reason, &in) == 1;
        card.keepsLess = reason.m_nId == IDS_REASON_TEST_KEEPS_LESS;
        if (!card.formatted) card.failure = FailureReasonText(reason);
    });
}

}  // namespace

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

int FormatTargets(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    // Everything the options say is checked before any card or file is looked at.
    if (CheckFormatOptions(o, out, err) != 1) return EXIT_FORMAT_FAILED;
    if (o.drives.size() > 1) return FormatDrives(o, out, err, in, progressBar);
    if (o.images.size() > 1) return FormatImages(o, out, err, in, progressBar);
    if (o.nDrive >= 0) return FormatDrive(o, out, err, in, progressBar);
    return FormatImage(o, out, err, in, progressBar);
}
