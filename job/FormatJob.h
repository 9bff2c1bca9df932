// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatJob: one format of one card, with the formatter's sector operations sent as SCSI commands.
#pragma once

#include <cstdint>

#include "device/ScsiDevice.h"
#include "engine/MediaFormatter.h"
#include "job/FailureReason.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

class CFormatJob : public CScsiDevice, public CMediaFormatter {
public:
    CFormatJob();
    ~CFormatJob() override;

    // Folder of KERNEL.SYS, SYS.COM and COMMAND.COM, without a trailing separator.
    void SetFreeDosDir(const CString& dir);
    // The volume label as typed; may be empty.
    void SetLabel(const CString& text);

    // Sectors of the card from READ CAPACITY(10); 0 when it fails.
    std::int32_t GetSectorCount() override;
    // Sectors transferred, in commands of at most 128 sectors; fewer than count on a failure.
    std::int32_t ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer) override;
    std::int32_t WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer) override;

    // Formats drive 'A' + driveIndex: a start disk when freeDos is 1, a plain data card otherwise.
    // Reports progress and the result to the main dialog; returns 1 for success, 0 for failure.
    int Run(int driveIndex, int freeDos);

    CString m_strFreeDosDir;
    CString m_strLabel;
    // Why the last Run failed; unset after a success.
    CFailureReason m_reason;

private:
    // Sets m_reason, unless a step already said why, from what the card device saw.
    void NoteDeviceReason();
    // The start disk's system files are all in the FreeDOS folder; otherwise m_reason names the
    // first one missing and its folder.
    int CheckSystemFiles();

    // Why the platform refused the card device at its last Open, empty when it did not.
    platform::Refusal m_openRefusal;
};

// Zeroes size bytes of buffer and converts text into it in the ANSI code page; a text that needs
// more than size bytes fills them with its beginning and has no terminating zero inside them.
void WideToAnsi(const WCHAR* text, char* buffer, int size);
