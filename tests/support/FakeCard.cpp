// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' fake card: pass-through requests answered from an image, with the lies of counterfeit cards.
#include "tests/support/FakeCard.h"

#include <cstring>

#include "engine/BigEndian.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "platform/ScsiCodes.h"
#include "platform/ScsiPassThrough.h"

namespace testsupport {
namespace {

FakeCardState g_state;
FakeCardState& Card() { return g_state; }

bool IsRead(UCHAR op) { return op == scsi::kOpRead10 || op == scsi::kOpRead16; }
bool IsTransfer(UCHAR op) { return IsRead(op) || op == scsi::kOpWrite10 || op == scsi::kOpWrite16; }
bool IsSixteen(UCHAR op) { return op == scsi::kOpRead16 || op == scsi::kOpWrite16; }

// The LBA and the length fields: bytes 2 to 5 and 7 to 8 of the 10-byte commands, 2 to 9 and 10 to
// 13 of the 16-byte ones.
std::uint64_t LbaOf(const UCHAR* cdb) { return IsSixteen(cdb[0]) ? LoadBe64(cdb, 2) : LoadBe32(cdb, 2); }
std::uint32_t BlocksOf(const UCHAR* cdb) { return IsSixteen(cdb[0]) ? LoadBe32(cdb, 10) : LoadBe16(cdb, 7); }
void SetLba(UCHAR* cdb, std::uint64_t lba)
{
    if (IsSixteen(cdb[0]))
        StoreBe64(cdb, 2, lba);
    else
        StoreBe32(cdb, 2, static_cast<std::uint32_t>(lba));
}
void SetOneBlock(UCHAR* cdb)
{
    if (IsSixteen(cdb[0])) {
        StoreBe32(cdb, 10, 1);
    } else {
        cdb[7] = 0;
        cdb[8] = 1;
    }
}

// One block at lba, past the fake's end, as the card's lie says.
BOOL AnswerPastTheEnd(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPDWORD returned, LPOVERLAPPED overlapped,
                      std::uint64_t lba)
{
    const auto real = platform::RealFileApi().DeviceIoControl;
    auto* sptd = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
    const UCHAR op = sptd->Cdb[0];
    switch (Card().lie) {
    case Lie::Wrap: {
        UCHAR saved[8];
        std::memcpy(saved, sptd->Cdb + 2, 8);
        SetLba(sptd->Cdb, lba % Card().real);
        const BOOL ok = real(h, code, in, inSize, in, inSize, returned, overlapped);
        std::memcpy(sptd->Cdb + 2, saved, 8);
        return ok;
    }
    case Lie::DropZeros:
    case Lie::DropOnes:
        if (IsRead(op))
            std::memset(sptd->DataBuffer, Card().lie == Lie::DropOnes ? 0xFF : 0, sptd->DataTransferLength);
        sptd->ScsiStatus = scsi::kStatusGood;
        sptd->SenseInfoLength = 0;
        return TRUE;
    case Lie::DropStale:
        // Reads find what the block held before: none of the writes past the end landed.
        if (IsRead(op)) return real(h, code, in, inSize, in, inSize, returned, overlapped);
        sptd->ScsiStatus = scsi::kStatusGood;
        sptd->SenseInfoLength = 0;
        return TRUE;
    default: {
        // CHECK CONDITION, MEDIUM ERROR, unrecovered read error: fixed-format sense as a reader sends it.
        UCHAR* sense = static_cast<UCHAR*>(in) + sptd->SenseInfoOffset;
        std::memset(sense, 0, 18);
        sense[0] = scsi::kSenseFixedCurrent;
        sense[2] = scsi::kKeyMediumError;
        sense[7] = 10;  // additional sense length: the 18-byte fixed format
        sense[12] = scsi::kAscUnrecoveredReadError;
        sptd->ScsiStatus = scsi::kStatusCheckCondition;
        sptd->SenseInfoLength = 18;
        sptd->DataTransferLength = 0;
        return TRUE;
    }
    }
}

BOOL LyingIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                    LPOVERLAPPED overlapped)
{
    const auto real = platform::RealFileApi().DeviceIoControl;
    if (code != IOCTL_SCSI_PASS_THROUGH_DIRECT || in == nullptr)
        return real(h, code, in, inSize, out, outSize, returned, overlapped);
    auto* sptd = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
    ++Card().commands;
    if (Card().lie == Lie::GoneFrom && Card().commands >= Card().goneFrom) {
        if (Card().commands > Card().goneFrom) ++Card().commandsAfterGone;
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    const UCHAR op = sptd->Cdb[0];
    if (!IsTransfer(op)) return real(h, code, in, inSize, out, outSize, returned, overlapped);
    if (!IsRead(op)) ++Card().writes;
    const std::uint64_t lba = LbaOf(sptd->Cdb);
    const std::uint32_t blocks = BlocksOf(sptd->Cdb);
    if (IsSixteen(op)) {
        ++Card().sixteen;
        if (lba + blocks <= 0x100000000ull) ++Card().sixteenBelow;
    }
    if (Card().lie == Lie::None || Card().lie == Lie::GoneFrom || lba + blocks <= Card().real)
        return real(h, code, in, inSize, out, outSize, returned, overlapped);
    if (!IsRead(op)) Card().writesPast.push_back(lba);
    // A run across the fake's end: block by block, each as the card treats it; the first block that
    // fails fails the command.
    std::vector<UCHAR> one(inSize);
    auto* part = reinterpret_cast<SCSI_PASS_THROUGH_DIRECT*>(one.data());
    for (std::uint32_t i = 0; i < blocks; ++i) {
        std::memcpy(one.data(), in, inSize);
        const std::uint64_t at = lba + i;
        SetLba(part->Cdb, at);
        SetOneBlock(part->Cdb);
        part->DataBuffer = static_cast<UCHAR*>(sptd->DataBuffer) + std::size_t{i} * 512;
        part->DataTransferLength = 512;
        const BOOL ok = at < Card().real ? real(h, code, one.data(), inSize, one.data(), inSize, returned, overlapped)
                                         : AnswerPastTheEnd(h, code, one.data(), inSize, returned, overlapped, at);
        if (!ok || part->ScsiStatus != 0) {
            // The whole command's request, with that block's outcome and sense data.
            std::memcpy(part->Cdb, sptd->Cdb, sizeof part->Cdb);
            part->DataBuffer = sptd->DataBuffer;
            part->DataTransferLength = 0;
            std::memcpy(in, one.data(), inSize);
            return ok;
        }
    }
    sptd->ScsiStatus = scsi::kStatusGood;
    sptd->SenseInfoLength = 0;
    if (returned != nullptr) *returned = sizeof *sptd;
    return TRUE;
}

}  // namespace

ScopedFakeCard::ScopedFakeCard()
{
    g_state = FakeCardState();
    platform::FileApi().DeviceIoControl = LyingIoControl;
}

ScopedFakeCard::~ScopedFakeCard()
{
    platform::FileApi().DeviceIoControl = platform::RealFileApi().DeviceIoControl;
    g_state = FakeCardState();
}

void ScopedFakeCard::Set(Lie lie, std::uint64_t real, int goneFrom)
{
    g_state = FakeCardState();
    g_state.lie = lie;
    g_state.real = real;
    g_state.goneFrom = goneFrom;
}

FakeCardState& ScopedFakeCard::State() { return g_state; }

}  // namespace testsupport
