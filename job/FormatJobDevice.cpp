// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatJob as the formatter's sector device: its three operations as SCSI commands, the card's own
// size and the read-back of everything written.
#include "job/FormatJob.h"

#include <string>

#include "job/CardText.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiCodes.h"
#include "res/resource.h"

namespace {

// The largest transfer sent in one command: 128 sectors (64 KiB), what card readers take in one go.
constexpr std::int32_t kMaxCommandSectors = 128;
constexpr DWORD kSectorBytes = 512;

// Sends count sectors at lba in commands of at most 128 sectors; send(lba, blocks, data, bytes) sends
// one. Returns the sectors of the commands that succeeded before the first failure.
template <class Buffer, class Send>
std::int32_t TransferInChunks(std::uint64_t lba, std::int32_t count, Buffer* buffer, Send send)
{
    std::int32_t done = 0;
    while (done < count) {
        const std::int32_t blocks = count - done < kMaxCommandSectors ? count - done : kMaxCommandSectors;
        if (!send(lba + static_cast<std::uint64_t>(done), static_cast<DWORD>(blocks), buffer + done * kSectorBytes,
                  static_cast<DWORD>(blocks) * kSectorBytes))
            return done;
        done += blocks;
    }
    return done;
}

}  // namespace

std::int32_t CFormatJob::GetSectorCount()
{
    // On a page of its own, as every buffer the engine transfers (rt::kTransferAlignment).
    alignas(4096) BYTE reply[8] = {};
    if (ReadCapacity(reply, sizeof reply) != 1) return 0;
    // Every offset the formatter writes counts 512-byte sectors; on a card with larger logical blocks
    // (4096-byte cards exist) each would land eight times too far and the card would be corrupt. No
    // sectors means the formatter refuses before its first write.
    if (m_nBlockLength != kSectorBytes) return 0;
    // Last LBA + 1 in 32 bits: a reported last LBA of 0xFFFFFFFF (more than 2 TiB) wraps to 0, and
    // anything from 2^31 sectors on reads as negative; the formatter refuses both.
    const std::int32_t sectors = static_cast<std::int32_t>(m_nLastLba + 1);
    // A limit is the end of what the card keeps: nothing of the layout, its last sectors included,
    // may land past it.
    if (m_dwSectorLimit != 0 && sectors > 0 && static_cast<DWORD>(sectors) > m_dwSectorLimit)
        return static_cast<std::int32_t>(m_dwSectorLimit);
    return sectors;
}

std::uint64_t CFormatJob::GetDeviceSectors()
{
    std::uint64_t sectors = 0;
    if (!ReadCardSectors(&sectors)) return 0;
    if (m_dwSectorLimit != 0 && sectors > m_dwSectorLimit) return m_dwSectorLimit;
    return sectors;
}

std::int32_t CFormatJob::ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer)
{
    return ReadSectors64(lba, count, buffer);
}

std::int32_t CFormatJob::WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer)
{
    return WriteSectors64(lba, count, buffer);
}

std::int32_t CFormatJob::ReadSectors64(std::uint64_t lba, std::int32_t count, std::uint8_t* buffer)
{
    return TransferInChunks(lba, count, buffer, [this](std::uint64_t at, DWORD blocks, std::uint8_t* data, DWORD bytes) {
        return ReadBlocks(at, blocks, data, bytes) == 1;
    });
}

std::int32_t CFormatJob::WriteSectors64(std::uint64_t lba, std::int32_t count, const std::uint8_t* buffer)
{
    const std::int32_t written = TransferInChunks(
        lba, count, buffer, [this](std::uint64_t at, DWORD blocks, const std::uint8_t* data, DWORD bytes) {
            return WriteBlocks(at, blocks, data, bytes) == 1;
        });
    m_written.Note(lba, written, buffer);
    return written;
}

bool CFormatJob::CheckDeviceSize()
{
    // A capacity that cannot be read, or blocks of another size, end the job with the device's reason.
    std::uint64_t sectors = 0;
    if (!ReadCardSectors(&sectors)) return false;
    m_reason = CardSizeReason(sectors, 0, m_layout, m_nStartDisk);
    return !m_reason.IsSet();
}

void CFormatJob::NoteDeviceReason()
{
    if (!m_reason.IsSet()) m_reason = ReasonForDevice(*this, m_session.OpenRefusal());
}

int CFormatJob::VerifyWrittenSectors()
{
    if (!platform::DropCachedSectors(m_hDevice)) {
        m_reason = GetLastError() == ERROR_MEDIA_CHANGED ? MakeReason(IDS_REASON_SIZE_CHANGED)
                                                         : ReasonForSystemError(GetLastError());
        return 0;
    }
    // The writes go out 128 sectors at a time, what every reader takes; the read-back of a run of
    // adjacent written sectors goes in the longest commands this card's adapter takes, into Compare's
    // page-aligned buffer: on a USB reader each command costs a round trip.
    const auto longest = static_cast<std::int32_t>(QueryMaxTransferBlocks());
    const CWrittenSectors::Result result = m_written.Compare(
        [this](std::uint64_t lba, std::int32_t count, std::uint8_t* buffer) {
            return ReadBlocks(lba, static_cast<DWORD>(count), buffer, static_cast<DWORD>(count) * kSectorBytes) == 1
                       ? count
                       : 0;
        },
        longest);
    if (result.outcome == CWrittenSectors::Outcome::NoMemory) m_reason = MakeReason(IDS_REASON_OUT_OF_MEMORY);
    if (result.outcome == CWrittenSectors::Outcome::Differs) {
        CString sector;
        sector = CString::FromUtf8(std::to_string(result.lba));
        m_reason = MakeReason(IDS_REASON_NOT_KEPT, sector);
    }
    return result.outcome == CWrittenSectors::Outcome::Same ? 1 : 0;
}
