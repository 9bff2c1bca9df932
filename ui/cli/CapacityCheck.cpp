// SPDX-License-Identifier: GPL-3.0-or-later
// miravel-format --check: opens the card as a format does, probes it on this thread, and reports.
#include "ui/cli/CapacityCheck.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "engine/MediaLimits.h"
#include "job/CapacityCheckJob.h"
#include "job/CapacityCheckText.h"
#include "job/EraseSummary.h"
#include "job/FailureReason.h"
#include "platform/Volumes.h"
#include "res/resource.h"
#include "service/CardService.h"
#include "ui/cli/CliText.h"
#include "ui/cli/ConfirmedCard.h"
#include "ui/cli/ConsoleFormat.h"
#include "ui/cli/FormatRunner.h"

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

bool AskYes(const FormatOptions& o, const std::string& question, std::ostream& out, std::istream& in)
{
    out << question << std::endl;
    if (o.bUsable) return true;
    out << CliText(IDS_CLI_PROMPT) << std::flush;
    std::string answer;
    if (!std::getline(in, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

struct CheckTarget {
    CCardService* pService = nullptr;
    int nDrive = 0;
    CardRecord record{};
    CString strDevicePath;
    bool bCard = false;
};

// Runs the probe, prints the verdict and, for a fake, the format of what works.
int CheckAndOffer(const FormatOptions& o, CheckTarget& target, std::ostream& out, std::ostream& err,
                  std::istream& in, bool progressBar)
{
    CapacityVerdict verdict;
    int checked = 0;
    CFailureReason reason;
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
    if (verdict.IsGood()) return EXIT_FORMAT_OK;

    if (verdict.dwUsable < MIN_CARD_SECTORS) {
        out << TerminalText(CapacityOfferText(verdict)) << std::endl;
        return EXIT_CARD_FAKE;
    }
    if (!AskYes(o, TerminalText(CapacityOfferText(verdict)), out, in)) {
        out << CliText(IDS_CLI_NOTHING_MORE_WRITTEN) << std::endl;
        return EXIT_CARD_FAKE;
    }
    // The format sees a card of the working part only: its layout, its file system and the sectors
    // it clears at the end all lie below the first sector that loses data.
    CardRecord limited = target.record;
    limited.dwCapacity = verdict.dwUsable;
    CCardService imageCards;
    CCardService* cards = target.bCard ? target.pService : &imageCards;
    cards->m_pRecords[target.nDrive] = &limited;
    CConsoleFormat console(out, progressBar);
    console.m_dwSectorLimit = verdict.dwUsable;
    console.m_layout = o.layout;
    const int ok = console.Format(cards, target.nDrive, target.strDevicePath, CliLabel(o),
                                  o.bStartDisk ? CliProgramPath(o.strFreeDosDir) : CString(), o.bStartDisk ? 1 : 0,
                                  target.bCard);
    cards->m_pRecords[target.nDrive] = nullptr;
    if (!ok) {
        PrintError(err, CliText(IDS_CLI_WORKING_PART_PARTLY));
        return EXIT_FORMAT_FAILED;
    }
    return EXIT_CARD_FAKE;
}

int CheckImage(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(o.strTarget, ec) && !std::filesystem::is_block_file(o.strTarget, ec)) {
        PrintError(err, CliText(IDS_CLI_NOT_IMAGE_OR_DEVICE, {o.strTarget}));
        return EXIT_FORMAT_FAILED;
    }
    // The end of a device is found as that of a file; the card device checks it is a card.
    std::ifstream sized(o.strTarget, std::ios::binary | std::ios::ate);
    const std::streamoff end = sized ? static_cast<std::streamoff>(sized.tellg()) : -1;
    const std::uint64_t sectors = end > 0 ? static_cast<std::uint64_t>(end) / 512 : 0;
    if (sectors == 0 || sectors > 0x7FFFFFFF) {
        PrintError(err, CliText(IDS_CLI_NO_WHOLE_SECTOR, {o.strTarget}));
        return EXIT_FORMAT_FAILED;
    }
    const std::string absolute = std::filesystem::absolute(o.strTarget, ec).lexically_normal().string();
    CheckTarget target;
    target.nDrive = CliImageDrive();
    target.record.bPresent = 1;
    target.record.bCardType = 2;  // SD, as an image is shown everywhere else
    target.record.dwCapacity = static_cast<DWORD>(sectors);
    target.strDevicePath = CString::FromUtf8(absolute);
    const CString erased = DescribeErasure(0, CardTypeName(target.record.bCardType), sectors * 512, target.strDevicePath);
    // The check, and the format of the working part after it, write the file the warning named or
    // nothing: one swapped in while the prompt waits is refused.
    CConfirmedCard confirmed(absolute);
    if (!CliConfirm(o, target.record, erased, out, in)) {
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

int CheckDrive(const FormatOptions& o, std::ostream& out, std::ostream& err, std::istream& in, bool progressBar)
{
    CCardService service;
    if (CliConnectService(service, err) != 1) {
        service.Free();
        return EXIT_FORMAT_FAILED;
    }
    const CardRecord* record = CardRecordAt(service.m_pCardTable, o.nDrive);
    if (record->bPresent != 1) {
        PrintError(err, CliText(IDS_NO_CARD) + " (" + std::string(1, static_cast<char>('A' + o.nDrive)) + ":)");
        CliDisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    CheckTarget target;
    target.pService = &service;
    target.nDrive = o.nDrive;
    target.record = *record;  // the table changes under a refresh; the check keeps what was confirmed
    target.strDevicePath = service.QueryDevicePath(record->dwPathIndex);
    target.bCard = true;
    const CString erased = DescribeErasure(static_cast<WCHAR>(u'A' + o.nDrive), CardTypeName(record->bCardType),
                                           std::uint64_t{record->dwCapacity} * 512, target.strDevicePath);
    CConfirmedCard confirmed(target.strDevicePath.ToUtf8());
    if (!CliConfirm(o, target.record, erased, out, in)) {
        out << CliText(IDS_CLI_NOTHING_WRITTEN) << std::endl;
        CliDisconnectService(service);
        return EXIT_FORMAT_FAILED;
    }
    confirmed.HoldLetter(o.nDrive);
    const int status = CheckAndOffer(o, target, out, err, in, progressBar);
    CliDisconnectService(service);
    return status;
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
    // What the format of the working part would refuse is refused before the card is touched.
    if (CliCheckFormatOptions(o, out, err) != 1) return EXIT_FORMAT_FAILED;
    return o.nDrive >= 0 ? CheckDrive(o, out, err, in, progressBar) : CheckImage(o, out, err, in, progressBar);
}
