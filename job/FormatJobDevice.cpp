// SPDX-License-Identifier: GPL-3.0-or-later
// CFormatJob as the formatter's sector device: its three operations as SCSI commands, the card's own
// size and the read-back of everything written.
#include "job/FormatJob.h"

#include "job/CardText.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "res/resource.h"

namespace {

// The largest transfer sent in one command: 128 sectors (64 KiB), what card readers take in one go.
constexpr std::int32_t kMaxCommandSectors = 128;
constexpr DWORD kSectorBytes = 512;

// Sends count sectors at lba in commands of at most 128 sectors; send(lba, blocks, data, bytes) is
// Read10 or Write10. Returns the sectors of the commands that succeeded before the first failure.
template <class Buffer, class Send>
std::int32_t TransferInChunks(std::uint32_t lba, std::int32_t count, Buffer* buffer, Send send)
{
    if (count <= 0) return 0;
    std::int32_t chunks = 1;
    std::int32_t chunkSize = count;
    std::int32_t remainder = 0;
    if (count > kMaxCommandSectors) {
        chunks = count / kMaxCommandSectors;
        chunkSize = kMaxCommandSectors;
        remainder = count % kMaxCommandSectors;
    }
    std::int32_t done = 0;
    for (std::int32_t k = 0; k < chunks; ++k) {
        if (!send(lba + static_cast<std::uint32_t>(done), static_cast<WORD>(chunkSize), buffer + done * kSectorBytes,
                  static_cast<DWORD>(chunkSize) * kSectorBytes))
            return done;
        done += chunkSize;
    }
    if (remainder != 0) {
        if (!send(lba + static_cast<std::uint32_t>(done), static_cast<WORD>(remainder), buffer + done * kSectorBytes,
                  static_cast<DWORD>(remainder) * kSectorBytes))
            return done;
        done += remainder;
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

std::int32_t CFormatJob::ReadSectors(std::uint32_t lba, std::int32_t count, std::uint8_t* buffer)
{
    return TransferInChunks(lba, count, buffer, [this](DWORD at, WORD blocks, std::uint8_t* data, DWORD bytes) {
        return Read10(at, blocks, data, bytes) == 1;
    });
}

std::int32_t CFormatJob::WriteSectors(std::uint32_t lba, std::int32_t count, const std::uint8_t* buffer)
{
    const std::int32_t written =
        TransferInChunks(lba, count, buffer, [this](DWORD at, WORD blocks, const std::uint8_t* data, DWORD bytes) {
            return Write10(at, blocks, data, bytes) == 1;
        });
    m_written.Note(lba, written, buffer);
    return written;
}

bool CFormatJob::CheckDeviceSize()
{
    alignas(4096) BYTE reply[8] = {};
    // A capacity that cannot be read, or blocks of another size, end the job with the device's reason.
    if (ReadCapacity(reply, sizeof reply) != 1 || m_nBlockLength != kSectorBytes) return false;
    m_reason = CardSizeReason(std::uint64_t{m_nLastLba} + 1);
    return !m_reason.IsSet();
}

void CFormatJob::NoteDeviceReason()
{
    if (!m_reason.IsSet()) m_reason = ReasonForDevice(*this, m_openRefusal);
}

int CFormatJob::VerifyWrittenSectors()
{
    if (!platform::DropCachedSectors(m_hDevice)) {
        m_reason = GetLastError() == ERROR_MEDIA_CHANGED ? MakeReason(IDS_REASON_SIZE_CHANGED)
                                                         : ReasonForSystemError(GetLastError());
        return 0;
    }
    const CWrittenSectors::Result result = m_written.Compare(
        [this](std::uint32_t lba, std::int32_t count, std::uint8_t* buffer) { return ReadSectors(lba, count, buffer); },
        kMaxCommandSectors);
    if (result.outcome == CWrittenSectors::Outcome::NoMemory) m_reason = MakeReason(IDS_REASON_OUT_OF_MEMORY);
    if (result.outcome == CWrittenSectors::Outcome::Differs) {
        CString sector;
        sector.Format(u"%u", static_cast<unsigned>(result.lba));
        m_reason = MakeReason(IDS_REASON_NOT_KEPT, sector);
    }
    return result.outcome == CWrittenSectors::Outcome::Same ? 1 : 0;
}
