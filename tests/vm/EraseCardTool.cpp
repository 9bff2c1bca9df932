// SPDX-License-Identifier: GPL-3.0-or-later
// A helper of the guest tests: erases, overwrites or tests the surface of one card device with the
// job's own pieces, and prints what they tell the user.
//   erase_card erase|overwrite|test|link DEVICE
// (link prints the rate of the reader's link in Mbit/s, 0 when it is not known.)
// Exit status: 0 done (a good card, for test), 1 failed, 2 usage, 3 a card that keeps less than it
// reports, 4 a card that cannot erase.
#include <cstdio>
#include <cstring>
#include <string>

#include "job/CapacityCheckJob.h"
#include "job/CardPass.h"
#include "job/CardSweepJob.h"
#include "job/CardSweepText.h"
#include "job/EraseJob.h"
#include "platform/CardContents.h"
#include "platform/FileApi.h"
#include "platform/Handles.h"
#include "res/Resources.h"
#include "res/resource.h"

namespace {

void Say(const CString& text) { std::printf("%s\n", text.ToUtf8().c_str()); }

int Failed(const CFailureReason& reason)
{
    Say(FailureReasonText(reason));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "erase") != 0 && std::strcmp(argv[1], "overwrite") != 0 &&
                      std::strcmp(argv[1], "test") != 0 && std::strcmp(argv[1], "link") != 0)) {
        std::fprintf(stderr, "usage: erase_card erase|overwrite|test|link DEVICE\n");
        return 2;
    }
    if (std::strcmp(argv[1], "link") == 0) {
        std::printf("%g\n", platform::ReaderLinkMbps(argv[2]));
        return 0;
    }
    res::InstallResources();
    const std::string mode = argv[1];
    CScsiDevice device;
    device.SetPath(CString::FromUtf8(argv[2]));
    // The sweeps read past the system's cache, as the capacity check does.
    const auto open = [&](DWORD flags) {
        return CreateFileW(device.m_strPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    };
    device.m_hDevice = open(mode == "erase" ? 0 : FILE_FLAG_NO_BUFFERING);
    // A file system without uncached access (tmpfs) holds an image that has no cache in front of it.
    if (device.m_hDevice == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) device.m_hDevice = open(0);
    if (device.m_hDevice == INVALID_HANDLE_VALUE)
        return Failed(ReasonForOpenError(GetLastError(), device.m_strPath, platform::LastRefusal()));

    int status = 0;
    if (mode == "erase") {
        CEraseJob job(device);
        if (job.Check() != 1) {
            Say(FailureReasonText(job.m_reason));
            return CannotErase(job.m_reason) ? 4 : 1;
        }
        std::printf("method: %s, %u blocks a command\n", job.m_plan.method == ErasePlan::Method::Unmap ? "UNMAP" : "WRITE SAME(16)",
                    static_cast<unsigned>(job.m_plan.dwBlocksPerCommand));
        if (job.Run() != 1) return Failed(job.m_reason);
        Say(EraseResultText(job.m_plan));
    } else if (mode == "overwrite") {
        CCardSweepJob job(device);
        OverwriteResult result;
        if (job.RunOverwrite(&result) != 1) return Failed(job.m_reason);
        Say(OverwriteResultText());
        std::printf("write: %.1f MB/s\n", result.writeMBps);
    } else {
        CCardSweepJob job(device);
        SurfaceResult result;
        if (job.RunSurfaceTest(NewCapacityRunValue(), &result) != 1) return Failed(job.m_reason);
        Say(SurfaceResultText(result, ReaderLinkMBps(device.m_strPath)));
        if (!result.capacity.IsGood()) status = 3;
    }
    if (device.Close() != 1) return Failed(ReasonForSystemError(GetLastError()));
    return status;
}
