// Exports of the page's own HTTP requests to devices.
#include <memory>

#include "api/ExportBarrier.h"
#include "core/engine/EngineManagers.h"
#include "core/device/CHttpRequestSession.h"
#include "core/state/DebugLog.h"
#include "gafren.h"

using namespace gafren;

namespace {

// The stop of one request by the engine's rule; pOnly limits it to the
// session the caller started. 0, or -1 when the id names no live request.
int32_t StopRequest(int32_t iSessionId, const CEngineSession* pOnly) {
    if (g_HttpRequestMgr.StopAndFreeSession(iSessionId, STOP_FAILURE_KEEPS_SESSION, pOnly) != SESSION_STOPPED)
        return -1;
    WriteDebugLog("Free session id: %d", iSessionId);
    return 0;
}

}  // namespace

extern "C" {

GF_API int32_t GF_SubmitHttpRequest(int32_t iMethod, const char* szUrl, const char* szCredential, const char* szBody,
                                    int32_t iTimeoutMs) try {
    int32_t iId = -1;
    if (g_HttpRequestMgr.AllocSession<CHttpRequestSession>(&iId) != 0) return -1;
    std::shared_ptr<CHttpRequestSession> pSession = g_HttpRequestMgr.GetSessionAs<CHttpRequestSession>(iId);
    if (!pSession || pSession->SubmitRequest(iMethod, szUrl, szCredential, szBody, iTimeoutMs) != 0) {
        g_HttpRequestMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopHttpRequest(int32_t iSessionId) try { return StopRequest(iSessionId, nullptr); }
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SendHttpSynRequest(int32_t iMethod, const char* szUrl, const char* szCredential, const char* szBody,
                                     int32_t iTimeoutMs, char** ppResult) try {
    if (ppResult) *ppResult = nullptr;
    int32_t iId = -1;
    if (g_HttpRequestMgr.AllocSession<CHttpRequestSession>(&iId) != 0) return -1;
    std::shared_ptr<CHttpRequestSession> pSession = g_HttpRequestMgr.GetSessionAs<CHttpRequestSession>(iId);
    if (!pSession) {
        g_HttpRequestMgr.FreeSession(iId);
        return -1;
    }
    const int32_t iResult = pSession->SendSynRequest(iMethod, szUrl, szCredential, szBody, iTimeoutMs, ppResult);
    // A stop of this id from another thread may have freed the slot, and a
    // new request taken it: only this request's slot is freed.
    if (iResult != 0) {
        g_HttpRequestMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    StopRequest(iId, pSession.get());
    return 0;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"
