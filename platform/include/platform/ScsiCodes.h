// SPDX-License-Identifier: GPL-3.0-or-later
// The SCSI numbers the card device, the block-command translator, the failure reasons and their tests share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scsi {

// Operation codes of the block commands a format sends (SBC-3).
inline constexpr std::uint8_t kOpTestUnitReady = 0x00;
inline constexpr std::uint8_t kOpRequestSense = 0x03;
inline constexpr std::uint8_t kOpInquiry = 0x12;
inline constexpr std::uint8_t kOpReadCapacity10 = 0x25;
inline constexpr std::uint8_t kOpRead10 = 0x28;
inline constexpr std::uint8_t kOpWrite10 = 0x2A;
// The commands that hand blocks back to a thinly provisioned device (SBC-3 5.28 and 5.42).
inline constexpr std::uint8_t kOpUnmap = 0x42;
inline constexpr std::uint8_t kOpWriteSame16 = 0x93;

// INQUIRY byte 1, bit 0: the reply is the vital product data page named in byte 2.
inline constexpr std::uint8_t kInquiryEvpd = 0x01;
// Vital product data pages (SPC-4 7.8, SBC-3 6.6).
inline constexpr std::uint8_t kVpdSupportedPages = 0x00;
inline constexpr std::uint8_t kVpdBlockLimits = 0xB0;
inline constexpr std::uint8_t kVpdLogicalBlockProvisioning = 0xB2;
// The Block Limits page is 64 bytes long (page length 3Ch); its fields, big-endian:
inline constexpr std::size_t VPDB0_MaxUnmapLbaCount = 20;        // DWORD, 0: no UNMAP
inline constexpr std::size_t VPDB0_MaxUnmapDescriptorCount = 24; // DWORD
inline constexpr std::size_t VPDB0_OptimalUnmapGranularity = 28; // DWORD, blocks
inline constexpr std::size_t VPDB0_MaxWriteSameLength = 36;      // QWORD, blocks, 0: no limit stated
inline constexpr std::size_t kVpdBlockLimitsLength = 64;
// The Logical Block Provisioning page: byte 5 holds LBPU (bit 7), LBPWS (bit 6), LBPWS10 (bit 5) and
// LBPRZ (bits 4-2, of which SBC-3 defines bit 2 only; 001b: an unmapped block reads as zeros).
inline constexpr std::size_t VPDB2_Flags = 5;
inline constexpr std::uint8_t kVpdB2Lbpu = 0x80;
inline constexpr std::uint8_t kVpdB2Lbpws = 0x40;
inline constexpr std::uint8_t kVpdB2LbprzShift = 2;
inline constexpr std::uint8_t kVpdB2LbprzMask = 0x07;
inline constexpr std::uint8_t kVpdB2LbprzZeros = 0x01;
inline constexpr std::size_t kVpdProvisioningLength = 8;
// WRITE SAME(16) byte 1, bit 3: the blocks are unmapped rather than written.
inline constexpr std::uint8_t kWriteSameUnmap = 0x08;
// An UNMAP parameter list: an 8-byte header, then 16-byte block descriptors (LBA: QWORD at 0, number
// of blocks: DWORD at 8).
inline constexpr std::size_t kUnmapHeaderLength = 8;
inline constexpr std::size_t kUnmapDescriptorLength = 16;

// The 16-byte forms, for media past the 32-bit addresses of the 10-byte ones: 64-bit LBA in bytes 2
// to 9 and a 32-bit transfer length in bytes 10 to 13. READ CAPACITY(16) is service action 10h of
// SERVICE ACTION IN(16), the action in bits 0 to 4 of byte 1 and the allocation length in bytes 10
// to 13; its reply starts with the 64-bit last LBA and the 32-bit block length.
inline constexpr std::uint8_t kOpRead16 = 0x88;
inline constexpr std::uint8_t kOpWrite16 = 0x8A;
inline constexpr std::uint8_t kOpServiceActionIn16 = 0x9E;
inline constexpr std::uint8_t kActionReadCapacity16 = 0x10;
inline constexpr std::uint8_t kServiceActionMask = 0x1F;
inline constexpr std::uint32_t kReadCapacity16ReplySize = 32;

// Status bytes (SAM-5).
inline constexpr std::uint8_t kStatusGood = 0x00;
inline constexpr std::uint8_t kStatusCheckCondition = 0x02;

// Response codes of sense data (SPC-4 4.5), bits 0 to 6 of byte 0: fixed format keeps the key in
// byte 2 and the ASC and ASCQ in bytes 12 and 13, descriptor format keeps them in bytes 1 to 3.
inline constexpr std::uint8_t kSenseFixedCurrent = 0x70;
inline constexpr std::uint8_t kSenseFixedDeferred = 0x71;
inline constexpr std::uint8_t kSenseDescriptorCurrent = 0x72;
inline constexpr std::uint8_t kSenseDescriptorDeferred = 0x73;
inline constexpr std::uint8_t kSenseResponseCodeMask = 0x7F;
inline constexpr std::uint8_t kSenseValid = 0x80;  // fixed format: INFORMATION is meaningful

// Sense keys (SPC-4 table 48).
inline constexpr std::uint8_t kKeyNoSense = 0x0;
inline constexpr std::uint8_t kKeyNotReady = 0x2;
inline constexpr std::uint8_t kKeyMediumError = 0x3;
inline constexpr std::uint8_t kKeyHardwareError = 0x4;
inline constexpr std::uint8_t kKeyIllegalRequest = 0x5;
inline constexpr std::uint8_t kKeyUnitAttention = 0x6;
inline constexpr std::uint8_t kKeyDataProtect = 0x7;

// Additional sense codes (SPC-4 annex D), with the qualifier 0 unless named.
inline constexpr std::uint8_t kAscWriteError = 0x0C;
inline constexpr std::uint8_t kAscUnrecoveredReadError = 0x11;
inline constexpr std::uint8_t kAscInvalidOperationCode = 0x20;
inline constexpr std::uint8_t kAscLbaOutOfRange = 0x21;
inline constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr std::uint8_t kAscInvalidFieldInParameterList = 0x26;
inline constexpr std::uint8_t kAscWriteProtected = 0x27;
inline constexpr std::uint8_t kAscMediumMayHaveChanged = 0x28;
inline constexpr std::uint8_t kAscMediumNotPresent = 0x3A;
// ASCQs under ASC 0x3A: the tray or the slot's cover is open or closed.
inline constexpr std::uint8_t kAscqMediumNotPresentTrayClosed = 0x01;
inline constexpr std::uint8_t kAscqMediumNotPresentTrayOpen = 0x02;

}  // namespace scsi
