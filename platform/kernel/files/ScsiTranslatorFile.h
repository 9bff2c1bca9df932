// SPDX-License-Identifier: GPL-3.0-or-later
// ScsiTranslatorFile: answers SCSI block commands from an image file or a block device without SG_IO.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "DeviceFile.h"

namespace platform {

// Serves READ CAPACITY(10) and (16), READ(10) and (16) and WRITE(10) and (16) with 512-byte blocks
// over pread/pwrite, and ends every other command, and every command that cannot complete, in CHECK CONDITION with fixed-format
// sense data as a disk reports it. Used for image files and for block devices that refuse SG_IO
// (the built-in reader's /dev/mmcblkN, loop devices).
class ScsiTranslatorFile : public DeviceFile {
public:
    // blockDevice: sizes come from the block layer instead of the file's length.
    ScsiTranslatorFile(int fd, DWORD access, bool blockDevice);
    // Flushes what was written to a block device: pwrite left it in the kernel's cache, and a card
    // taken out after its handle was closed must hold everything that was reported written.
    ~ScsiTranslatorFile() override;

    // How far UNMAP and WRITE SAME(16) with the unmap bit may hand blocks back: at most maxBlocks in
    // one command (0: not at all, both commands are refused and the provisioning page says so); an
    // image gets holes punched, a block device the block layer's discard. readsZeros: what LBPRZ says.
    struct Unmapping {
        std::uint64_t maxBlocks = 0;
        bool readsZeros = false;
    };
    // Asked once, at the first command that needs to know, so that a format, which sends none of
    // them, never asks.
    void SetUnmapping(std::function<Unmapping()> query);

    // pread and pwrite go through the kernel's page cache: the written pages are flushed and then
    // dropped, so that a read asks the card again.
    BOOL DropCache() override;

protected:
    BOOL PassThrough(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense) override;
    // Any transfer READ(10) and WRITE(10) can express: 65535 blocks.
    BOOL QueryAdapter(STORAGE_ADAPTER_DESCRIPTOR& adapter) override;
    // Writes to a block device went through its page cache: they reach the card here, and a failure
    // to write them back fails the close.
    BOOL OnClose() override;

private:
    enum class Medium { Present, Gone };
    Medium QueryBlocks(std::uint64_t& blocks) const;
    BOOL ReadCapacity(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense);
    BOOL Transfer(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense, bool write);
    // INQUIRY of the vital product data pages that say how blocks are handed back.
    BOOL Inquiry(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense);
    BOOL Unmap(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense);
    BOOL WriteSame16(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense);
    // Hands blocks from lba back to the medium; the range was checked.
    BOOL HandBack(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense, std::uint64_t lba, std::uint64_t blocks);

    bool m_bBlockDevice;
    bool m_bWritten;
    // Blocks of the medium as last seen (at open and at every READ CAPACITY); 0 once the medium
    // was found gone, until a READ CAPACITY finds one again.
    std::uint64_t m_nBlocks;
    const Unmapping& UnmapLimits();
    std::function<Unmapping()> m_unmapQuery;
    std::optional<Unmapping> m_unmapping;
};

}  // namespace platform
