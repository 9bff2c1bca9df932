// SPDX-License-Identifier: GPL-3.0-or-later
// A card behind a drive letter as Windows itself sees it: the volume's disk, asked for its size and
// its write-protect switch with block commands through the pass-through request.
#include "platform/SystemDrives.h"

#include <string>

#include "WindowsFiles.h"
#include "platform/CString.h"
#include "../Win32Calls.h"

namespace platform {

bool FindSystemDriveCard(WCHAR letter, SystemDriveCard& card)
{
    card = SystemDriveCard{};
    if (letter >= u'a' && letter <= u'z') letter = static_cast<WCHAR>(letter - u'a' + u'A');
    if (letter < u'A' || letter > u'Z') return false;
    const std::u16string path = std::u16string(u"\\\\.\\") + letter + u":";
    // A card whose lock switch is set may refuse to be opened for writing (Wine opens the Linux
    // device, which is read-only then): it is asked through a handle for reading, and it is locked.
    void* volume = nullptr;
    bool openedForReading = false;
    if (const std::uint32_t error = win32::Win32().createFile(
            path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, &volume)) {
        if (error != ERROR_WRITE_PROTECT ||
            win32::Win32().createFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                      0, &volume) != 0)
            return false;
        openedForReading = true;
    }
    struct Closer {
        void* h;
        ~Closer() { win32::Win32().closeHandle(h); }
    } closer{volume};

    // A volume on a disk names the disk by its number; a folder or a file system of the network does not.
    win32::HandleFacts facts;
    if (win32::Win32().handleFacts(volume, &facts) != 0 || !facts.storageDevice || facts.diskFile || facts.directory)
        return false;

    // READ CAPACITY(10): the last block's address and the block length, big-endian.
    BYTE capacity[8] = {};
    const BYTE readCapacity[10] = {0x25};
    if (!DeviceDataIn(volume, readCapacity, sizeof readCapacity, capacity, sizeof capacity)) return false;
    auto be32 = [](const BYTE* p) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    const std::uint32_t lastBlock = be32(capacity);
    card.blockLength = be32(capacity + 4);
    if (card.blockLength == 0) return false;
    card.sectors = (std::uint64_t{lastBlock} + 1) * card.blockLength / 512;

    // MODE SENSE(6) of all pages: bit 7 of the header's device-specific parameter is the lock switch.
    BYTE modes[192] = {};
    const BYTE modeSense[6] = {0x1A, 0, 0x3F, 0, sizeof modes, 0};
    if (DeviceDataIn(volume, modeSense, sizeof modeSense, modes, sizeof modes)) card.writeProtected = (modes[2] & 0x80) != 0;
    if (openedForReading) card.writeProtected = true;

    card.devicePath = "\\\\.\\PhysicalDrive" + std::to_string(facts.deviceNumber);
    // The job refuses such a disk before its first write; the front end says so before its warning.
    std::string reason;
    RefusalKind kind = RefusalKind::Other;
    if (!IsWritableCard(volume, reason, &kind)) {
        const std::string name = Utf16ToUtf8(path);
        card.refusal = {kind, name, name + ": " + reason};
    }
    return true;
}

}  // namespace platform
