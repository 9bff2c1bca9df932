// SPDX-License-Identifier: GPL-3.0-or-later
// DeviceFile: an open Linux file descriptor behind a handle, and the checks of a pass-through request.
#pragma once

#include "platform/FileObject.h"
#include "platform/ScsiPassThrough.h"
#include "platform/StorageProperty.h"

namespace platform {

// The handle object of everything CreateFileW opens itself. It owns the descriptor. The pass-through
// request is validated here the way the storage driver validates it, then handed to PassThrough,
// which the backend that serves this handle (SG_IO or the translator) implements.
class DeviceFile : public FileObject {
public:
    DeviceFile(int fd, DWORD access);
    ~DeviceFile() override;
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                   LPDWORD returned) override;

    int Descriptor() const override { return m_fd; }

    // What DropCachedSectors does for this handle; nothing when its commands reach the device as
    // they are.
    virtual BOOL DropCache() { return TRUE; }

protected:
    // Runs one validated command. sense has room for request.SenseInfoLength bytes. On return the
    // request holds the outcome as the driver reports it: ScsiStatus, SenseInfoLength (bytes of
    // sense data returned) and DataTransferLength (bytes moved). FALSE with the last error set when
    // the command could not be carried out at all. A file that no pass-through backend serves (a
    // pipe, a character device other than a SCSI generic node) fails with ERROR_INVALID_FUNCTION.
    virtual BOOL PassThrough(SCSI_PASS_THROUGH_DIRECT& request, BYTE* sense);
    // Fills in what the adapter takes in one request, for IOCTL_STORAGE_QUERY_PROPERTY's
    // StorageAdapterProperty (the header fields are set by the caller). FALSE with the last error set;
    // a handle that no storage adapter serves fails with ERROR_INVALID_FUNCTION, as a pipe does.
    virtual BOOL QueryAdapter(STORAGE_ADAPTER_DESCRIPTOR& adapter);

private:
    BOOL ScsiPassThroughDirect(LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned);
    BOOL QueryProperty(LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned);

    int m_fd;
    DWORD m_dwAccess;
};

}  // namespace platform
