/*
 * Pushes one buffer through the client in pieces until all of it is out or the rule ends the loop.
 * Each round checks the stop flag, works out the wait, sends one piece and moves on by what was
 * accepted. The sent count is reported on failure and stop too.
 */
#include "services/transfer/UploadSend.h"

#include <algorithm>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "runtime/mox.h"

namespace gafren {

namespace {
enum : uint32_t { UPLOAD_SEND_CALL_MAX = 1u << 20 };  // bytes handed to one send call
}

int32_t SendWhole(CHttpClient& client, const void* pData, uint64_t uLen, const UploadSendRule& rule, uint64_t* pSent) {
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    const uint64_t uDeadline = MOX_GetTickMs() + rule.uWaitMs;
    uint64_t uDone = 0;
    int32_t iResult = UPLOAD_SEND_OK;
    while (uDone < uLen) {
        if (rule.pStop != nullptr && rule.pStop->load()) {
            iResult = UPLOAD_SEND_STOPPED;
            break;
        }
        uint32_t uWait = rule.uWaitMs;
        // The deadline is fixed before the first call, so later calls get only the rest: with a
        // wait of 5000 ms and 1200 ms gone, the next call may take 3800.
        if (rule.eBound == UPLOAD_BOUND_WHOLE) {
            const uint64_t uNow = MOX_GetTickMs();
            if (uNow >= uDeadline) {
                SetSDKLastError(GF_ERROR_NETWORK_SEND_TIMEOUT);
                iResult = UPLOAD_SEND_TIMED_OUT;
                break;
            }
            uWait = static_cast<uint32_t>(uDeadline - uNow);
        }
        const uint32_t uPart = static_cast<uint32_t>(std::min<uint64_t>(uLen - uDone, UPLOAD_SEND_CALL_MAX));
        const int32_t n = client.Send(p + uDone, uPart, uWait);
        if (n > 0) {
            uDone += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0) {
            // The flag is read again here, so that a send that breaks off during a stop is
            // reported as the stop.
            iResult = rule.pStop != nullptr && rule.pStop->load() ? UPLOAD_SEND_STOPPED : UPLOAD_SEND_FAILED;
            break;
        }
        SetSDKLastError(GF_ERROR_NETWORK_SEND_TIMEOUT);
        if (rule.szTimeoutLog != nullptr) WriteDebugLog("%s", rule.szTimeoutLog);
        if (rule.eBound != UPLOAD_BOUND_NONE) {
            iResult = UPLOAD_SEND_TIMED_OUT;
            break;
        }
    }
    if (pSent != nullptr) *pSent = uDone;
    return iResult;
}

}  // namespace gafren
