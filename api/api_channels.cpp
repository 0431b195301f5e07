// Exports of the device channels: the alarm channel, the fisheye-information
// listener and the real-time data session.
#include <memory>

#include "api/ExportBarrier.h"
#include "core/engine/EngineManagers.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "services/alarm/AlarmMultipart.h"
#include "services/alarm/CAlarmChanSession.h"
#include "services/channels/CFishInfoSession.h"
#include "services/channels/CRealTimeSession.h"

using namespace gafren;

namespace {

// The stop of one channel by the engine's rule: 0, or -1 when the id names
// no live session.
template <class Mgr>
int32_t StopAndFree(Mgr& mgr, int32_t iSessionId) {
    // Only SESSION_STOPPED maps to 0. An unknown id and a stop that fails both give -1, so the
    // page cannot tell them apart from the return value alone.
    return mgr.StopAndFreeSession(iSessionId, STOP_FAILURE_KEEPS_SESSION) == SESSION_STOPPED ? 0 : -1;
}

}  // namespace

extern "C" {

GF_API int32_t GF_StartAlarmChan(const char* szUrl, const char* szCredential, const char* szRequest,
                                 int32_t iProtoType) try {
    // Checked before a slot is taken, so this return has nothing to give back. The credential and
    // the request text go on to the session unchecked.
    if (!szUrl) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    int32_t iId = -1;
    // A failed allocation leaves no slot behind, so this path returns without FreeSession.
    if (g_AlarmChanMgr.AllocSession<CAlarmChanSession>(&iId) != 0) return -1;
    // The shared pointer keeps the session object alive through the whole start, even if a stop on
    // another thread drops the id meanwhile.
    std::shared_ptr<CAlarmChanSession> pSession = g_AlarmChanMgr.GetSessionAs<CAlarmChanSession>(iId);
    // The null test must come first: it skips the start and sends a failed lookup into the same
    // cleanup as a failed start.
    if (!pSession || pSession->StartAlarmChan(szUrl, szCredential, szRequest, iProtoType) != 0) {
        // The pointer names the session that this call started. Should the slot have been freed
        // and taken by a newer session, that one must stay.
        g_AlarmChanMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    // The id is the page's only handle on the channel, and GF_StopAlarmChan takes it back.
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopAlarmChan(int32_t iSessionId) try { return StopAndFree(g_AlarmChanMgr, iSessionId); }
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetLocalAlarmPicLoacation(int32_t iReserved, const char* szFolder) try {
    (void)iReserved;
    if (!szFolder) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // Any non-zero result is reported as a path that is too long; the null folder was already told
    // apart above with the parameter error.
    if (SetAlarmSaveFolder(szFolder) != 0) {
        SetSDKLastError(GF_ERROR_PATH_TOO_LONG_ERROR);
        return -1;
    }
    WriteDebugLog("GF_SetLocalAlarmPicLoacation: the local alarm pictures go to [%s]", szFolder);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StartFishListener(const char* szUrl, const char* szCredential, const char* szBody) try {
    if (!szUrl) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    int32_t iId = -1;
    if (g_FishInfoMgr.AllocSession<CFishInfoSession>(&iId) != 0) return -1;
    std::shared_ptr<CFishInfoSession> pSession = g_FishInfoMgr.GetSessionAs<CFishInfoSession>(iId);
    // Same start pattern as the alarm channel: a null session or a non-zero start both end in the
    // free below.
    if (!pSession || pSession->StartFishListener(szUrl, szCredential, szBody) != 0) {
        g_FishInfoMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopFishListener(int32_t iSessionId) try { return StopAndFree(g_FishInfoMgr, iSessionId); }
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StartRealTime(const char* szUrl, const char* szCredential, const char* szBody,
                                GF_RealTimeDataCallBack pfnData, void* pUser) try {
    if (!szUrl) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    int32_t iId = -1;
    if (g_RealTimeMgr.AllocSession<CRealTimeSession>(&iId) != 0) return -1;
    std::shared_ptr<CRealTimeSession> pSession = g_RealTimeMgr.GetSessionAs<CRealTimeSession>(iId);
    // Tested apart from the start, because the session is used once more before Start is called.
    if (!pSession) {
        // The lookup gave no session, so there is no pointer to limit the free with and the id
        // alone is passed.
        g_RealTimeMgr.FreeSession(iId);
        return -1;
    }
    // Set before Start, so that data arriving as soon as the channel runs already finds the
    // callback and its user pointer.
    pSession->SetCallBack(pfnData, pUser);
    if (pSession->Start(szUrl, szCredential, szBody) != 0) {
        g_RealTimeMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopRealTime(int32_t iSessionId) try { return StopAndFree(g_RealTimeMgr, iSessionId); }
GF_EXPORT_CATCH(-1)

}  // extern "C"
