// Exports of the page's own HTTP requests to devices.
#include <memory>

#include "api/ExportBarrier.h"
#include "core/engine/EngineManagers.h"
#include "core/device/CHttpRequestSession.h"
#include "core/state/DebugLog.h"
#include "gafren.h"

extern "C" {

GF_API int32_t GF_SubmitHttpRequest(int32_t iMethod, const char* szUrl, const char* szCredential,
                                    const char* szBody, int32_t iTimeoutMs)
try {
    CHttpRequestSession::ReapFinishedWorkers();
    int32_t iId = -1;
    if (g_HttpRequestMgr.AllocSession<CHttpRequestSession>(&iId) != 0)
        return -1;
    std::shared_ptr<CHttpRequestSession> pSession = g_HttpRequestMgr.GetSessionAs<CHttpRequestSession>(iId);
    if (!pSession || pSession->SubmitRequest(iMethod, szUrl, szCredential, szBody, iTimeoutMs) != 0) {
        pSession.reset();
        g_HttpRequestMgr.FreeSession(iId);
        return -1;
    }
    return iId;
} GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopHttpRequest(int32_t iSessionId)
try {
    auto claim = g_HttpRequestMgr.ClaimSession(iSessionId);
    if (!claim) {
        CHttpRequestSession::ReapFinishedWorkers();
        return -1;
    }
    claim->StopSession();
    WriteDebugLog("Free session id: %d", iSessionId);
    claim.Release();
    CHttpRequestSession::ReapFinishedWorkers();
    return 0;
} GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SendHttpSynRequest(int32_t iMethod, const char* szUrl, const char* szCredential,
                                     const char* szBody, int32_t iTimeoutMs, char** ppResult)
try {
    if (ppResult)
        *ppResult = nullptr;
    int32_t iId = -1;
    if (g_HttpRequestMgr.AllocSession<CHttpRequestSession>(&iId) != 0)
        return -1;
    std::shared_ptr<CHttpRequestSession> pSession = g_HttpRequestMgr.GetSessionAs<CHttpRequestSession>(iId);
    if (!pSession) {
        g_HttpRequestMgr.FreeSession(iId);
        return -1;
    }
    const int32_t iResult = pSession->SendSynRequest(iMethod, szUrl, szCredential, szBody, iTimeoutMs, ppResult);
    pSession.reset();
    if (iResult != 0) {
        g_HttpRequestMgr.FreeSession(iId);
        return -1;
    }
    GF_StopHttpRequest(iId);
    return 0;
} GF_EXPORT_CATCH(-1)

}  // extern "C"
