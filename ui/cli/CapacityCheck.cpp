// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format --check: opens the card as a format does, probes it on this thread, and reports.
#include "ui/cli/CapacityCheck.h"

#include <chrono>
#include <ostream>
#include <string>

#include "engine/MediaLimits.h"
#include "job/CapacityCheckJob.h"
#include "job/CapacityCheckText.h"
#include "job/EraseSummary.h"
#include "job/FailureReason.h"
#include "platform/Interrupts.h"
#include "platform/Volumes.h"
#include "res/resource.h"
#include "service/CardService.h"
#include "ui/cli/CliSteps.h"
#include "ui/cli/CliText.h"
#include "ui/cli/ConfirmedCard.h"

namespace {

// Width of the progress bar in characters, as the format's.
constexpr int kBarWidth = 40;

// The check's progress on the terminal: a redrawn bar with the time left, or a line every tenth.
class CCheckProgress {
public:
    CCheckProgress(std::ostream& out, bool bar) : m_out(out), m_bBar(bar), m_start(std::chrono::steady_clock::now()) {}
    ~CCheckProgress()
    {
        if (m_bShown) m_out << std::endl;
    }
    void Show(std::uint32_t done, std::uint32_t total)
    {
        if (total == 0) return;
        const int percent = static_cast<int>(std::uint64_t{done} * 100 / total);
        if (percent == m_nLast || (!m_bBar && percent / 10 == m_nLast / 10 && percent != 100)) return;
        m_nLast = percent;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        const std::string left = done == 0 ? std::string() : TimeLeftText(elapsed * (total - done) / done);
        if (!m_bBar) {
            m_out << CliText(IDS_CLI_CHECKING, {std::to_string(percent)}) << (left.empty() ? "" : " (" + left + ")")
                  << std::endl;
            return;
        }
        m_bShown = true;
        const int filled = percent * kBarWidth / 100;
        m_out << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') << "] " << percent << "% " << left
              << "   " << std::flush;
    }

private:
    std::ostream& m_out;
    bool m_bBar;
    bool m_bShown = false;
    int m_nLast = -1;
    std::chrono::steady_clock::time_point m_start;
};

struct CheckTarget {
    CCardService* pService = nullptr;
    int nDrive = 0;
    CardRecord record{};
    CString strDevicePath;
    bool bCard = false;
};

// Runs the probe, prints the verdict and formats the card as the verdict and the options say: a
// good card as a format would (unless --no-format), a fake's working part when the user takes it.
int CheckAndOffer(const FormatOptions& o, CheckTarget& target, std::ostream& out, std::ostream& err,
                  std::istream& in, bool progressBar)
{
    CapacityVerdict verdict;
    int checked = 0;
    CFailureReason reason;
    // From here Ctrl-C, SIGTERM and SIGHUP stop the check at its next command: what it wrote is
    // zeroed and the user is told what the card holds; the program ends after that (main).
    platform::HoldInterrupts();
    {
        CCapacityCheckJob job;
        CCheckProgress progress(out, progressBar);
        job.m_onProgress = [&](std::uint32_t done, std::uint32_t total) { progress.Show(done, total); };
        if (target.bCard) target.pService->BeginCardAccess();
        if (target.bCard && target.pService->CardAccessRefused()) {
            job.m_reason = MakeReason(IDS_REASON_IN_USE_FORMAT);
        } else {
            checked = job.Run(target.nDrive, target.strDevicePath, target.record.bLun, NewCapacityRunValue(), &verdict);
        }
        if (target.bCard) target.pService->EndCardAccess();
        reason = job.m_reason;
    }
    if (!checked) {
        out << CliText(IDS_CHECK_FAILED) << std::endl;
        if (reason.IsSet()) out << TerminalText(FailureReasonText(reason)) << std::endl;
        return EXIT_FORMAT_FAILED;
    }
    out << CapacityVerdictLines(verdict);
    // Interrupted once the check was done: no format is begun, and the user learns what is left.
    if (platform::PendingInterrupt() != 0) {
        out << CliText(verdict.IsGood() ? IDS_CLI_CHECK_LEFT_EMPTY : IDS_CLI_NOTHING_MORE_WRITTEN) << std::endl;
        return verdict.IsGood() ? EXIT_FORMAT_OK : EXIT_CARD_FAKE;
    }
    CCardService imageCards;
    CCardService* cards = target.bCard ? target.pService : &imageCards;
    CardRecord limited = target.record;
    DWORD limit = 0;
    if (verdict.IsGood()) {
        // The check left the card erased, without a partition table or a file system.
        if (o.bNoFormat) {
            out << CliText(IDS_CLI_CHECK_LEFT_EMPTY) << std::endl;
            return EXIT_FORMAT_OK;
        }
    } else {
        if (verdict.qwUsable < MIN_CARD_SECTORS) {
            out << TerminalText(CapacityOfferText(verdict)) << std::endl;
            return EXIT_CARD_FAKE;
        }
        if (!AskYes(o, TerminalText(CapacityOfferText(verdict)), out, in)) {
            out << CliText(IDS_CLI_NOTHING_MORE_WRITTEN) << std::endl;
            return EXIT_CARD_FAKE;
        }
        // The format sees a card of the working part only: its layout, its file system and the
        // sectors it clears at the end all lie below the first sector that loses data.
        limited.dwCapacity = verdict.FormatLimit();
        limit = verdict.FormatLimit();
    }
    cards->m_pRecords[target.nDrive] = &limited;
    const int ok = FormatCardNow(o, cards, target.nDrive, target.strDevicePath, limit, target.bCard, out, progressBar,
                                 nullptr);
    cards->m_pRecords[target.nDrive] = nullptr;
    if (!ok) {
        // The format said why it failed; for a fake, that its working part may be half written.
        if (!verdict.IsGood()) PrintError(err, CliText(IDS_CLI_WORKING_PART_PARTLY));
        return EXIT_FORMAT_FAILED;
    }
    return verdict.IsGood() ? EXIT_FORMAT_OK : EXIT_CARD_FAKE;
}

int CheckImage(const FormatOptions& o, const std::string& path, std::ostream& out, std::ostream& err,
               std::istream& in, bool progressBar)
{
    // The end of a device is found as that of a file; what cannot be written (a read-only file or
    // mount, no permission, a fixed disk, a file of the kernel's) is refused before the warning.
    const PathCard card = LookAtPathCard(path);
    if (!card.found) {
        PrintError(err, CliText(IDS_CLI_NOT_IMAGE_OR_DEVICE, {path}));
        return EXIT_FORMAT_FAILED;
    }
    if (card.refusal.IsSet()) {
        PrintError(err, TerminalText(FailureReasonText(card.refusal)));
        return EXIT_FORMAT_FAILED;
    }
    // READ(16) reaches every sector of the largest card: only an image without a whole one is refused.
    const std::uint64_t sectors = card.bytes / 512;
    if (sectors == 0) {
        PrintError(err, CliText(IDS_CLI_IMAGE_NO_SECTOR, {path}));
        return EXIT_FORMAT_FAILED;
    }
    const std::string absolute = AbsolutePath(path);
    CheckTarget target;
    target.nDrive = kImageDrive;
    target.record = ImageRecord(card.bytes);
    target.strDevicePath = CString::FromUtf8(absolute);
    CardPlan plan;
    plan.nTrueBytes = card.bytes;
    if (CheckCard(o, target.record, plan, "", err).IsSet()) return EXIT_FORMAT_FAILED;
    const CString erased = DescribeErasure(0, CardTypeName(target.record.bCardType), sectors * 512, target.strDevicePath);
    // The check, and the format after it, write the file the warning named or nothing: one swapped
    // in while the prompt waits is refused.
    CConfirmedCard confirmed(absolute);
    if (!Confirm(o, target.record, erased, out, in)) {
        out << CliText(IDS_CLI_NOTHING_WRITTEN) << std::endl;
        return EXIT_FORMAT_FAILED;
    }
    const WCHAR letter = static_cast<WCHAR>(u'A' + target.nDrive);
    platform::MapDriveLetter(letter, absolute);
    confirmed.HoldLetter(target.nDrive);
    const int status = CheckAndOffer(o, target, out, err, in, progressBar);
    platform::MapDriveLetter(letter, "");
    return status;
}

int CheckDrive(const FormatOptions& o, int drive, std::ostream& out, std::ostream& err, std::istream& in,
               bool progressBar)
{
    CCardService service;
    if (ConnectService(service, err) != 1) {
        service.Free();
        return EXIT_FORMAT_FAILED;
    }
    const std::string name = std::string(1, static_cast<char>('A' + drive)) + ":";
    const CardRecord* record = CardRecordAt(service.m_pCardTable, drive);
    if (record->bPresent != 1) {
        PrintError(err, CliText(IDS_NO_CARD) + " (" + name + ")");
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    // What would refuse the check, or the format after it, is said before the warning: a locked
    // card above all, which the check would otherwise write to no end.
    CardPlan plan;
    plan.askDevicePath = [&] { return service.QueryDevicePath(record->dwPathIndex); };
    if (CheckCard(o, *record, plan, name, err).IsSet()) {
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    CheckTarget target;
    target.pService = &service;
    target.nDrive = drive;
    target.record = *record;  // the table changes under a refresh; the check keeps what was confirmed
    target.strDevicePath = plan.strDevicePath;
    target.bCard = true;
    const CString erased = DescribeErasure(static_cast<WCHAR>(u'A' + drive), CardTypeName(record->bCardType),
                                           plan.nTrueBytes, target.strDevicePath);
    CConfirmedCard confirmed(target.strDevicePath.ToUtf8());
    if (!Confirm(o, target.record, erased, out, in)) {
        out << CliText(IDS_CLI_NOTHING_WRITTEN) << std::endl;
        DisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    confirmed.HoldLetter(drive);
    const int status = CheckAndOffer(o, target, out, err, in, progressBar);
    DisconnectService(service);
    return status;
}

// The status of several checks: a failure over a fake over a good card.
int Worse(int a, int b)
{
    auto rank = [](int status) { return status == EXIT_FORMAT_OK ? 0 : status == EXIT_CARD_FAKE ? 1 : 2; };
    return rank(a) >= rank(b) ? a : b;
}

}  // namespace

std::string CapacityVerdictLines(const CapacityVerdict& verdict)
{
    std::string text = TerminalText(CapacityVerdictText(verdict)) + "\n";
    if (!verdict.IsGood()) text += TerminalText(CapacityKindText(verdict)) + "\n";
    return text;
}

std::string TimeLeftText(double seconds) { return TerminalText(CapacityTimeLeftText(seconds)); }

int RunCapacityCheck(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    // What the format after the check would refuse is refused before any card is touched.
    if (CheckFormatOptions(o, out, err) != 1) return EXIT_FORMAT_FAILED;
    // Several cards or images: each is checked in turn, after a warning of its own (the check's
    // verdict and its offer are about one card), and the status is the worst of them.
    if (o.drives.size() > 1 || o.images.size() > 1) {
        int status = EXIT_FORMAT_OK;
        CSeenCards seen;
        for (const int drive : o.drives) {
            const std::string name = std::string(1, static_cast<char>('A' + drive)) + ":";
            out << name << std::endl;
            status = Worse(status, CheckDrive(o, drive, out, err, in, progressBar));
            if (platform::PendingInterrupt() != 0) break;
        }
        for (const std::string& path : o.images) {
            if (seen.SeenBefore(path, path, out)) continue;
            out << path << std::endl;
            status = Worse(status, CheckImage(o, path, out, err, in, progressBar));
            if (platform::PendingInterrupt() != 0) break;
        }
        return status;
    }
    return o.nDrive >= 0 ? CheckDrive(o, o.nDrive, out, err, in, progressBar)
                         : CheckImage(o, o.strTarget, out, err, in, progressBar);
}
