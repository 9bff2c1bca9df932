// SPDX-License-Identifier: GPL-3.0-or-later
// The storage property query (IOCTL_STORAGE_QUERY_PROPERTY) for the adapter's limits on one transfer.
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

// IOCTL_STORAGE_BASE 0x2D, function 0x500, METHOD_BUFFERED, any access.
constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400u;

// The STORAGE_PROPERTY_ID and STORAGE_QUERY_TYPE values asked here.
constexpr DWORD StorageAdapterProperty = 1;
constexpr DWORD PropertyStandardQuery = 0;

struct STORAGE_PROPERTY_QUERY {
    DWORD PropertyId;
    DWORD QueryType;
    BYTE AdditionalParameters[1];
};
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

// What the adapter in front of a disk takes in one request. The first two fields are the header every
// storage descriptor starts with: a caller whose buffer holds fewer bytes gets what fits.
struct STORAGE_ADAPTER_DESCRIPTOR {
    DWORD Version;
    DWORD Size;
    DWORD MaximumTransferLength;  // bytes
    DWORD MaximumPhysicalPages;   // pages one request's buffer may span
    DWORD AlignmentMask;          // address bits of the buffer that must be clear
    BOOLEAN AdapterUsesPio;
    BOOLEAN AdapterScansDown;
    BOOLEAN CommandQueueing;
    BOOLEAN AcceleratedTransfer;
    BYTE BusType;
    WORD BusMajorVersion;
    WORD BusMinorVersion;
    BYTE SrbType;
    BYTE AddressType;
};
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, MaximumTransferLength) == 8);
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, BusType) == 24);
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, BusMajorVersion) == 26);
static_assert(sizeof(STORAGE_ADAPTER_DESCRIPTOR) == 32);
