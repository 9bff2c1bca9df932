// SPDX-License-Identifier: GPL-3.0-or-later
// The steps every run of miravel-format takes: the service, the options checked before a card is
// touched, the checks before the warning, the warning itself, and an image or device path as a card.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "job/CardSession.h"
#include "job/FailureReason.h"
#include "platform/CString.h"
#include "platform/FileApi.h"
#include "service/CardRecord.h"
#include "service/CardService.h"
#include "ui/cli/CommandLine.h"

// Exit statuses of miravel-format.
inline constexpr int EXIT_FORMAT_OK = 0;
inline constexpr int EXIT_FORMAT_FAILED = 1;
inline constexpr int EXIT_BAD_ARGUMENTS = 2;
inline constexpr int EXIT_CARD_FAKE = 3;

// An image file (or a device path given for a check) becomes this drive inside the process, where no
// service publishes it: Z:.
inline constexpr int kImageDrive = 25;

void PrintError(std::ostream& err, const std::string& message);
CString LoadText(UINT id);

// A path made absolute against the current folder, without looking at the file system otherwise.
std::string AbsolutePath(const std::string& path);
// A host path as the program's own paths are kept: absolute, Windows-style.
CString ProgramPath(const std::string& path);
// The label given, empty for none.
CString CliLabel(const FormatOptions& o);
// The FreeDOS folder of a start disk as the job takes it, empty for a data card.
CString CliFreeDosDir(const FormatOptions& o);

// Connects to the card-reader service and fetches its card table; 0 with a message when it cannot,
// or -1 without one when no service answers and the caller asked to be told quietly.
int ConnectService(CCardService& service, std::ostream& err, bool quietWhenUnreachable = false);
void DisconnectService(CCardService& service);

// What the options say that can be checked before any card is looked at: the FreeDOS folder and
// the label (a label longer than a volume label takes is noted). 0 after a message.
int CheckFormatOptions(const FormatOptions& o, std::ostream& out, std::ostream& err);

// The checks before the warning (CheckBeforeWarning) for one card, with the options' label and
// start disk; a refusal is said on err, followed by name (" (E:)") when name is not empty. plan
// holds the device path (or how to ask for it) and leaves with the card's own size. No reason is
// set when the card may be written.
CFailureReason CheckCard(const FormatOptions& o, const CardRecord& record, CardPlan& plan, const std::string& name,
                         std::ostream& err);

// The same card reached twice (two drive letters, a link and its file): the identity of each path
// given, and whether it was seen already.
class CSeenCards {
public:
    // true, after a note on out, when path reaches a card an earlier path (shown as shown) reached.
    bool SeenBefore(const std::string& path, const std::string& shown, std::ostream& out);

private:
    struct Seen {
        platform::CardIdentity identity;
        std::string shown;
    };
    std::vector<Seen> m_seen;
};

// What a path given for a check, or as one of several images, reaches: a regular file or a block
// device, with its size, and the reason it cannot be written when that shows before any warning (a
// read-only file or mount, no permission, a fixed disk, a file of the kernel's).
struct PathCard {
    bool found = false;       // the path reaches a file or a device
    bool regular = false;     // an image file (else a device)
    std::uint64_t bytes = 0;
    CFailureReason refusal;   // set when it cannot be written
};
PathCard LookAtPathCard(const std::string& path);
// An image is a virtual card: its own record (SD, as it is shown everywhere else) of bytes, the
// count clipped at 32 bits and marked so past 2 TiB; its path is the device path, and a drive letter
// of this process names its volume.
CardRecord ImageRecord(std::uint64_t bytes);

// The dialog's warning for the card, answered from in unless --yes; true when the user agreed.
bool Confirm(const FormatOptions& o, const CardRecord& record, const CString& erased, std::ostream& out,
             std::istream& in);
// A question after a check, answered yes by --usable; true when the user agreed.
bool AskYes(const FormatOptions& o, const std::string& question, std::ostream& out, std::istream& in);

// One format of the card behind drive (its record in cards), through the worker thread and the
// format job the dialog uses; limit: the sectors the format may use from the start of the card (0:
// all). accessService: begin and end card access with the service around the job. Returns 1 when
// the card was formatted; reason, when given, says why not. With --erase, --overwrite or --test the
// card's every sector is gone over first, in the same job. A card that cannot erase gets the
// overwrite offered (answered from in, refused under --yes, taken under --overwrite); one the test
// finds keeping less than it reports gets the capacity check's offer (from in, --usable), and its
// reason IDS_REASON_TEST_KEEPS_LESS. Without in, neither is offered.
int FormatCardNow(const FormatOptions& o, CCardService* cards, int drive, const CString& devicePath, DWORD limit,
                  bool accessService, std::ostream& out, bool progressBar, CFailureReason* reason,
                  std::istream* in = nullptr);
// The exit status of a run of FormatCardNow: EXIT_CARD_FAKE for a card the test found keeping less.
int FormatStatus(int formatted, const CFailureReason& reason);
