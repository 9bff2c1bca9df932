// SPDX-License-Identifier: GPL-3.0-or-later
// DeviceFile: an open Linux file descriptor behind a handle, and the checks of a pass-through request.
#include "DeviceFile.h"

#include <cstring>

#include "platform/FileApi.h"
#include "platform/SystemCalls.h"
#include "platform/SystemRoots.h"

namespace platform {

DeviceFile::DeviceFile(int fd, DWORD access) : m_fd(fd), m_dwAccess(access) {}

DeviceFile::~DeviceFile()
{
    if (m_fd >= 0) Sys().close(m_fd);
}

BOOL DeviceFile::IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                           LPDWORD returned)
{
    if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT) return ScsiPassThroughDirect(in, inSize, out, outSize, returned);
    if (code == IOCTL_STORAGE_QUERY_PROPERTY) return QueryProperty(in, inSize, out, outSize, returned);
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL DeviceFile::PassThrough(SCSI_PASS_THROUGH_DIRECT&, BYTE*)
{
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL DeviceFile::QueryAdapter(STORAGE_ADAPTER_DESCRIPTOR&)
{
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL DeviceFile::QueryProperty(LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned)
{
    if (returned != nullptr) *returned = 0;
    // The query's two identifying fields and the descriptor's header, at the least.
    if (in == nullptr || inSize < 2 * sizeof(DWORD) || out == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    STORAGE_PROPERTY_QUERY query{};
    std::memcpy(&query, in, inSize < sizeof query ? inSize : sizeof query);
    if (query.PropertyId != StorageAdapterProperty || query.QueryType != PropertyStandardQuery) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (outSize < 2 * sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    STORAGE_ADAPTER_DESCRIPTOR adapter{};
    if (!QueryAdapter(adapter)) return FALSE;
    adapter.Version = sizeof adapter;
    adapter.Size = sizeof adapter;
    const DWORD length = outSize < sizeof adapter ? outSize : static_cast<DWORD>(sizeof adapter);
    std::memcpy(out, &adapter, length);
    if (returned != nullptr) *returned = length;
    return TRUE;
}

BOOL DeviceFile::ScsiPassThroughDirect(LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned)
{
    // The control code carries read and write access (bits 14-15 of 0x4D014): a handle opened for
    // less may not send commands, so a read-only open never reaches a WRITE(10).
    if ((m_dwAccess & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (in == nullptr || out == nullptr || inSize < sizeof(SCSI_PASS_THROUGH_DIRECT) ||
        outSize < sizeof(SCSI_PASS_THROUGH_DIRECT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SCSI_PASS_THROUGH_DIRECT request;
    std::memcpy(&request, in, sizeof request);
    const bool senseFits = request.SenseInfoLength == 0 ||
                           (request.SenseInfoOffset >= sizeof request &&
                            static_cast<unsigned long long>(request.SenseInfoOffset) + request.SenseInfoLength <= outSize);
    if (request.Length != sizeof request || request.CdbLength == 0 || request.CdbLength > sizeof request.Cdb ||
        request.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED ||
        (request.DataTransferLength != 0 && request.DataBuffer == nullptr) || !senseFits) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    BYTE sense[255] = {};  // SenseInfoLength is one byte
    if (!PassThrough(request, sense)) return FALSE;

    // The output buffer may be the input buffer: it is written only after the command is done.
    auto* const bytes = static_cast<BYTE*>(out);
    std::memcpy(bytes, &request, sizeof request);
    DWORD length = sizeof request;
    if (request.SenseInfoLength != 0) {
        std::memcpy(bytes + request.SenseInfoOffset, sense, request.SenseInfoLength);
        length = request.SenseInfoOffset + request.SenseInfoLength;
    }
    if (returned != nullptr) *returned = length;
    return TRUE;
}

}  // namespace platform
