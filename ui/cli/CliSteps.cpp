// SPDX-License-Identifier: GPL-3.0-or-later
// The steps every run of miravel-format takes, written once for the format and the capacity check.
#include "ui/cli/CliSteps.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>
#include <system_error>

#include "job/CapacityCheckJob.h"
#include "job/CapacityCheckText.h"
#include "job/CardText.h"
#include "job/ShownText.h"
#include "engine/MediaLimits.h"
#include "platform/Interrupts.h"
#include "job/SystemFiles.h"
#include "job/VolumeLabel.h"
#include "platform/ActivationFiles.h"
#include "platform/CodePage.h"
#include "platform/ComTransport.h"
#include "platform/MediaSafety.h"
#include "platform/Process.h"
#include "platform/SystemCalls.h"
#include "platform/SystemRoots.h"
#include "res/resource.h"
#include "service/CardServiceIds.h"
#include "ui/cli/CliText.h"
#include "ui/cli/ConsoleFormat.h"

void PrintError(std::ostream& err, const std::string& message)
{
    err << "miravel-format: " << message << std::endl;
}

CString LoadText(UINT id)
{
    CString text;
    text.LoadString(id);
    return text;
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

CString ProgramPath(const std::string& path) { return CString(platform::ToWindowsPath(AbsolutePath(path))); }

CString CliLabel(const FormatOptions& o) { return o.bLabelGiven ? CString::FromUtf8(o.strLabel) : CString(); }

CString CliFreeDosDir(const FormatOptions& o) { return o.bStartDisk ? ProgramPath(o.strFreeDosDir) : CString(); }

int ConnectService(CCardService& service, std::ostream& err, bool quietWhenUnreachable)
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

namespace {

// Everything about the FreeDOS folder that can be checked before a card is looked at; the checks
// before the warning find the files again, and their room on the card.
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
    SystemFileSet files;
    CFailureReason reason;
    if (ResolveSystemFiles(ProgramPath(o.strFreeDosDir), &files, &reason) != 1) {
        PrintError(err, TerminalText(FailureReasonText(reason)));
        return 0;
    }
    return 1;
}

// A label the job would refuse is refused before a card or a file is touched; a long one is noted.
int CheckLabel(const FormatOptions& o, std::ostream& out, std::ostream& err)
{
    if (!o.bLabelGiven || o.strLabel.empty()) return 1;
    const CString label = CliLabel(o);
    char field[11];
    bool none = false;
    CFailureReason reason;
    if (LabelToOem(label, field, &none, &reason) != 1) {
        // In the SD layout a card that gets exFAT takes the label as typed; the checks before the
        // warning, which know the card's file system, decide.
        char16_t wide[12];
        CFailureReason exFatReason;
        if (!o.layout.bSd || LabelToUtf16(label, wide, &none, &exFatReason) != 1) {
            PrintError(err, TerminalText(FailureReasonText(reason)));
            return 0;
        }
        return 1;
    }
    // Bytes of the label in the OEM code page that FAT names use, its terminating zero not counted.
    if (!none && WideCharToMultiByte(CP_OEMCP, 0, label, -1, nullptr, 0, nullptr, nullptr) - 1 > 11)
        out << CliText(IDS_CLI_LABEL_CUT) << std::endl;
    return 1;
}

bool IsBelow(const std::string& path, const std::string& root)
{
    return !root.empty() && path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

int CheckFormatOptions(const FormatOptions& o, std::ostream& out, std::ostream& err)
{
    return CheckFreeDosDir(o, err) == 1 && CheckLabel(o, out, err) == 1 ? 1 : 0;
}

CFailureReason CheckCard(const FormatOptions& o, const CardRecord& record, CardPlan& plan, const std::string& name,
                         std::ostream& err)
{
    plan.strLabel = CliLabel(o);
    plan.strFreeDosDir = CliFreeDosDir(o);
    plan.layout = o.layout;
    // A check that formats nothing is not held to a format's limits: of the layouts, the SD one
    // takes every size the check does (the classic one stops at 1 TiB).
    if (o.bNoFormat) {
        plan.strLabel = CString();
        plan.strFreeDosDir = CString();
        plan.layout = FormatLayout();
        plan.layout.bSd = true;
    }
    const CFailureReason reason = CheckBeforeWarning(record, plan);
    if (reason.IsSet()) PrintError(err, TerminalText(FailureReasonText(reason)) + (name.empty() ? "" : " (" + name + ")"));
    return reason;
}

PathCard LookAtPathCard(const std::string& path)
{
    const platform::SystemCalls& calls = platform::Sys();
    PathCard card;
    struct stat st {};
    if (calls.stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return card;
    card.found = true;
    card.regular = S_ISREG(st.st_mode);
    const CString shown = CString::FromUtf8(path);
    // The kernel's own files (sysfs, procfs) are regular files that are no card and no image.
    char resolved[PATH_MAX];
    const std::string real = calls.realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    if (card.regular && (IsBelow(real, platform::Roots().sys) || IsBelow(real, platform::Roots().proc))) {
        card.refusal = MakeReason(IDS_REASON_NOT_A_CARD, shown);
        return card;
    }
    if (calls.access(path.c_str(), W_OK) != 0) {
        if (errno == EROFS) card.refusal = MakeReason(IDS_REASON_READ_ONLY_FS, shown);
        else card.refusal = ReasonForOpenError(ERROR_ACCESS_DENIED, shown, platform::Refusal());
        return card;
    }
    if (card.regular) {
        card.bytes = static_cast<std::uint64_t>(st.st_size);
        return card;
    }
    // A device: its size (its end, as of a file), and whether it is a card at all (a fixed disk, a
    // loop device, one that holds the running system), asked without writing anything. One that
    // may not be opened at all, or is held by another program, says so; any other failure is left
    // for the job to say why.
    const int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EBUSY)
            card.refusal = ReasonForOpenError(errno == EBUSY ? ERROR_BUSY : ERROR_ACCESS_DENIED, shown, platform::Refusal());
        return card;
    }
    const off_t end = calls.lseek(fd, 0, SEEK_END);
    card.bytes = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    std::string why;
    if (!platform::CheckWritableMedia(fd, why)) card.refusal = MakeReason(IDS_REASON_REFUSED, shown, CString::FromUtf8(why));
    calls.close(fd);
    return card;
}

namespace {

// The prompt, and whether the line answered to it is a yes.
bool PromptYes(std::ostream& out, std::istream& in)
{
    out << CliText(IDS_CLI_PROMPT) << std::flush;
    std::string answer;
    if (!std::getline(in, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

}  // namespace

bool Confirm(const FormatOptions& o, const CardRecord& record, const CString& erased, std::ostream& out,
             std::istream& in)
{
    const int startDisk = o.bStartDisk ? 1 : 0;
    out << TerminalText(ConfirmationHeading(startDisk, CardTypeName(record.bCardType))) << std::endl
        << TerminalText(ConfirmationWarningText(startDisk, record, o.layout)) << std::endl
        << TerminalText(erased) << std::endl;
    // What is done to every sector before the format; with --erase and --overwrite the erase is
    // named, the overwrite being only where the card cannot erase.
    if (o.bTest || o.bErase || o.bOverwrite)
        out << CliText(o.bTest ? IDS_WARN_TEST_FIRST : o.bErase ? IDS_WARN_ERASE_FIRST : IDS_WARN_OVERWRITE_FIRST)
            << std::endl;
    if (o.bYes) return true;
    return PromptYes(out, in);
}

bool AskYes(const FormatOptions& o, const std::string& question, std::ostream& out, std::istream& in)
{
    out << question << std::endl;
    if (o.bUsable) return true;
    return PromptYes(out, in);
}

bool CSeenCards::SeenBefore(const std::string& path, const std::string& shown, std::ostream& out)
{
    platform::CardIdentity identity;
    if (platform::IdentifyCardPath(path, &identity) != TRUE) return false;
    for (const Seen& seen : m_seen) {
        if (seen.identity != identity) continue;
        out << CliText(IDS_CLI_SAME_CARD, {shown, seen.shown}) << std::endl;
        return true;
    }
    m_seen.push_back({identity, shown});
    return false;
}

namespace {

CardPass FirstPass(const FormatOptions& o)
{
    if (o.bTest) return CardPass::SurfaceTest;
    if (o.bErase) return CardPass::Erase;
    return o.bOverwrite ? CardPass::Overwrite : CardPass::None;
}

int FormatOnce(const FormatOptions& o, CardPass pass, CCardService* cards, int drive, const CString& devicePath,
               DWORD limit, bool accessService, std::ostream& out, bool progressBar, CFailureReason* reason,
               CardPassOutcome* outcome)
{
    CConsoleFormat console(out, progressBar);
    console.m_dwSectorLimit = limit;
    console.m_layout = o.layout;
    console.m_pass.pass = pass;
    console.m_pass.runValue = NewCapacityRunValue();
    // A signal held back by the console stops the pass at its next command: what the card then
    // holds is said in the reason.
    console.m_pass.shouldStop = [] { return platform::PendingInterrupt() != 0; };
    const int ok = console.Format(cards, drive, devicePath, CliLabel(o), CliFreeDosDir(o), o.bStartDisk ? 1 : 0,
                                  accessService);
    *reason = console.m_reason;
    *outcome = console.m_passOutcome;
    return ok;
}

}  // namespace

int FormatCardNow(const FormatOptions& o, CCardService* cards, int drive, const CString& devicePath, DWORD limit,
                  bool accessService, std::ostream& out, bool progressBar, CFailureReason* reason, std::istream* in)
{
    CFailureReason why;
    CardPassOutcome outcome;
    const CardPass pass = FirstPass(o);
    int ok = FormatOnce(o, pass, cards, drive, devicePath, limit, accessService, out, progressBar, &why, &outcome);
    // A card that cannot erase was not written: the overwrite is offered (or was chosen beforehand
    // with --overwrite), and runs as a job of its own on the same card. So it is for a reader that
    // said it could erase and then refused: the card has lost its partition table (the erase zeroes
    // the start of the card first) and what was handed back before the refusal, nothing else.
    const bool refused = why.m_nId == IDS_REASON_ERASE_REFUSED;
    if (!ok && pass == CardPass::Erase && OverwriteMayFollow(why) && platform::PendingInterrupt() == 0) {
        bool overwrite = o.bOverwrite;
        if (!overwrite && o.bYes) {
            out << CliText(refused ? IDS_CLI_ERASE_REFUSED_NEEDS_OVERWRITE : IDS_CLI_ERASE_NEEDS_OVERWRITE,
                           {TerminalText(ShownText(devicePath))})
                << std::endl;
        } else if (!overwrite && in) {
            out << CliText(IDS_CLI_OVERWRITE_INSTEAD) << std::endl;
            overwrite = PromptYes(out, *in);
            if (!overwrite) out << CliText(refused ? IDS_CLI_NOTHING_MORE_WRITTEN : IDS_CLI_NOTHING_WRITTEN) << std::endl;
        }
        if (overwrite)
            ok = FormatOnce(o, CardPass::Overwrite, cards, drive, devicePath, limit, accessService, out, progressBar,
                            &why, &outcome);
    }
    // The test found a card that keeps less than it reports: the capacity check's offer, to format
    // only the part that works.
    if (!ok && why.m_nId == IDS_REASON_TEST_KEEPS_LESS && platform::PendingInterrupt() == 0 && in &&
        outcome.capacity.qwUsable >= MIN_CARD_SECTORS && cards->m_pRecords[drive]) {
        if (AskYes(o, TerminalText(CapacityOfferText(outcome.capacity)), out, *in)) {
            CardRecord limited = *cards->m_pRecords[drive];
            CardRecord* whole = cards->m_pRecords[drive];
            limited.dwCapacity = outcome.capacity.FormatLimit();
            cards->m_pRecords[drive] = &limited;
            FormatOptions plain = o;
            plain.bTest = false;
            CFailureReason formatWhy;
            CardPassOutcome none;
            ok = FormatOnce(plain, CardPass::None, cards, drive, devicePath, outcome.capacity.FormatLimit(), accessService,
                            out, progressBar, &formatWhy, &none);
            if (!ok) why = formatWhy;
            cards->m_pRecords[drive] = whole;
        } else {
            out << CliText(IDS_CLI_NOTHING_MORE_WRITTEN) << std::endl;
        }
    }
    if (reason) *reason = why;
    return ok;
}

int FormatStatus(int formatted, const CFailureReason& reason)
{
    if (reason.m_nId == IDS_REASON_TEST_KEEPS_LESS) return EXIT_CARD_FAKE;
    return formatted ? EXIT_FORMAT_OK : EXIT_FORMAT_FAILED;
}

CardRecord ImageRecord(std::uint64_t bytes)
{
    CardRecord record{};
    record.bPresent = 1;
    record.bCardType = 2;
    record.dwCapacity = static_cast<DWORD>(bytes / 512 > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes / 512);
    // As the service marks a count that stopped at 32 bits: the card is bigger than it says.
    if (bytes / 512 > 0xFFFFFFFFu) record.bFlags |= CARD_FLAG_CAPACITY_CLIPPED;
    return record;
}
