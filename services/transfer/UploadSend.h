// The send loop of every upload: one buffer goes out whole, or the result
// says why it did not. Each upload picks how long a buffer may take.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/http/CHttpClient.h"

namespace gafren {

enum EUploadSend : int32_t {
    UPLOAD_SEND_OK = 0,
    UPLOAD_SEND_FAILED = -1,     // the connection broke
    UPLOAD_SEND_TIMED_OUT = -2,  // the bound ran out with bytes left
    UPLOAD_SEND_STOPPED = -3,    // the stop flag was set
};

enum EUploadSendBound {
    UPLOAD_BOUND_WHOLE,  // the whole buffer within the wait
    UPLOAD_BOUND_STALL,  // each call within the wait; a call that sends nothing ends the loop
    UPLOAD_BOUND_NONE,   // a call that sends nothing is repeated until the stop
};

struct UploadSendRule {
    uint32_t uWaitMs;
    EUploadSendBound eBound;
    const std::atomic<bool>* pStop = nullptr;
    const char* szTimeoutLog = nullptr;  // written for each call that sent nothing
};

// Sends uLen bytes by the rule; *pSent (when given) gets the bytes that went
// out. A call that sends nothing stores GF_ERROR_NETWORK_SEND_TIMEOUT; the
// other results store nothing.
int32_t SendWhole(CHttpClient& client, const void* pData, uint64_t uLen, const UploadSendRule& rule,
                  uint64_t* pSent = nullptr);

}  // namespace gafren
