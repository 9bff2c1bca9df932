// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatJob: one format of one card, with the formatter's sector operations sent as SCSI commands.
#pragma once

#include <cstdint>

#include "device/ScsiDevice.h"
#include "job/CardPass.h"
#include "job/CardSession.h"
#include "engine/MediaFormatter.h"
#include "job/FailureReason.h"
#include "job/FormatLayout.h"
#include "job/SystemFiles.h"
#include "job/WrittenSectors.h"
#include "platform/CString.h"
#include "platform/FileApi.h"
#include "service/CardRecord.h"
#include "platform/WinTypes.h"

class CFormatJob : public CScsiDevice, public CMediaFormatter {
public:
    CFormatJob();
    ~CFormatJob() override;

    // Folder of KERNEL.SYS, SYS.COM and COMMAND.COM, without a trailing separator.
    void SetFreeDosDir(const CString& dir);
    // The volume label as typed; may be empty.
    void SetLabel(const CString& text);
    // Formats only the first sectors of the card (0: all of it), e.g. the part a fake card keeps.
    void SetSectorLimit(DWORD sectors);
    // The layout a data card gets (the classic one unless set); a start disk keeps the classic one.
    void SetLayout(const FormatLayout& layout);
    // What is done to every sector of the card between its open and the format (nothing unless set);
    // what it found is also copied to outcome, when given, before the result is posted.
    void SetCardPass(const CardPassRequest& request, CardPassOutcome* outcome = nullptr);

    // Sectors of the card from READ CAPACITY(10); 0 when it fails.
    std::int32_t GetSectorCount() override;
    // The same count without GetSectorCount's signed 32-bit limit, for the SD layout: from
    // READ CAPACITY(16) when READ CAPACITY(10) says the card is past 2^32 - 1 blocks.
    std::uint64_t GetDeviceSectors() override;
    // Sectors transferred, in commands of at most 128 sectors; fewer than count on a failure.
    std::int32_t ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer) override;
    std::int32_t WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer) override;
    // The same over 64-bit addresses: READ(10) and WRITE(10) wherever they reach, READ(16) and
    // WRITE(16) for a command that touches a sector past 2^32 - 1.
    std::int32_t ReadSectors64(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer) override;
    std::int32_t WriteSectors64(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer) override;

    // Formats drive 'A' + driveIndex: a start disk when freeDos is 1, a plain data card otherwise.
    // Reports progress and the result to the main dialog; returns 1 for success, 0 for failure.
    int Run(int driveIndex, int freeDos);

    CString m_strFreeDosDir;
    CString m_strLabel;
    DWORD m_dwSectorLimit = 0;
    FormatLayout m_layout;
    CardPassRequest m_pass;
    // What the last Run's pass found; bDone false when it ran none or did not end.
    CardPassOutcome m_passOutcome;
    CardPassOutcome* m_pPassOutcome = nullptr;
    // Why the last Run failed; unset after a success.
    CFailureReason m_reason;

private:
    // The card a run formats, as the checks before anything is touched found it.
    struct Target {
        CardRecord record{};  // the dialog's record, its capacity cut to the sector limit
        CString devicePath;
        // "NO NAME" and eight blanks and a zero: the first 11 bytes are the label the formatter gets,
        // in the OEM code page; the field stays a zero-terminated text whatever the user typed.
        char label[16] = "NO NAME        ";
        bool labelled = false;  // false for no label, or one of blanks only
        // In the SD layout: the file system the card gets, and the label as exFAT keeps it.
        std::int32_t fileSystem = 0;
        char16_t wideLabel[12] = {};
    };

    // The steps of Run, in their order. Each returns false with m_reason set (or left for
    // NoteDeviceReason to fill from the card device) when the format cannot go on.
    bool CheckBeforeTouching(int driveIndex, int startDisk, Target& target);
    // The session takes the card: its volume (which unmounts what the card has mounted) and the
    // card device, held to one card. refused is set when nothing of the card was touched.
    bool OpenCard(int driveIndex, const Target& target, bool* refused);
    // The SD layout's checks of the card and the label, once the card's size is known.
    bool CheckSdLayout(Target& target);
    bool WriteStartDisk(const Target& target);
    bool WriteDataCard(const Target& target);
    // Ends a run that failed: the reason, the volume let go, the result posted. Returns 0.
    int Fail(int startDisk);
    // Ends a run refused before the card was touched. Returns 0.
    int Refuse(int startDisk);

    // Sets m_reason, unless a step already said why, from what the card device saw.
    void NoteDeviceReason();
    // Reads every sector this format wrote back from the card, past the system's cache, and compares
    // it with what was written; otherwise m_reason says the card did not keep it, or why a read failed.
    int VerifyWrittenSectors();
    // false when the card's READ CAPACITY fails, or gives a block length or a size no format fits
    // (m_reason is set for the size; the device's failure says the rest).
    bool CheckDeviceSize();

    // The start disk's system files as the checks before touching found them, for the copy.
    SystemFileSet m_systemFiles;
    int m_nStartDisk = 0;  // the run's choice, for the checks of the card's own size

    // The card's volume and device while a run holds them.
    CCardSession m_session{*this};
    // Every sector written since Run began, for the read-back at its end.
    CWrittenSectors m_written;
};
