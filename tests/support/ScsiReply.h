// SPDX-License-Identifier: GPL-3.0-or-later
// How a stand-in device ends a pass-through request in CHECK CONDITION, for the tests of device/ and job/.
#pragma once

#include <cstring>

#include "platform/ScsiCodes.h"
#include "platform/ScsiPassThrough.h"

namespace testsupport {

// Fixed-format sense data with key and asc in the sense area behind the request (requestBytes is
// the request buffer the request lies at the start of); nothing moved. The call itself succeeds.
inline BOOL CheckConditionReply(SCSI_PASS_THROUGH_DIRECT& request, BYTE* requestBytes, BYTE key, BYTE asc)
{
    BYTE* sense = requestBytes + request.SenseInfoOffset;
    std::memset(sense, 0, 18);
    sense[0] = scsi::kSenseFixedCurrent;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    request.ScsiStatus = scsi::kStatusCheckCondition;
    request.SenseInfoLength = 18;
    request.DataTransferLength = 0;
    return TRUE;
}

}  // namespace testsupport
