// Exports of the audio/video mix: start a mix of a video file with audio
// files, read its status and progress, stop it.
#include <memory>

#include "api/ExportBarrier.h"
#include "core/engine/EngineManagers.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "services/mix/CSycAudioVideoFile.h"

using namespace gafren;

extern "C" {

GF_API int32_t GF_SycVideoAndAudioFiles(const char* szVideoFile, const char** ppAudioFiles, int32_t iCount,
                                        const char* szOutputFile) try {
    // Clears the number left by earlier calls, so what the page reads after a failure comes from
    // this start.
    SetSDKLastError(GF_ERROR_NONE);
    int32_t iId = -1;
    // An allocation failure has no session to report for it, so the number is stored here.
    if (g_SycAudioVideoMgr.AllocSession<CSycAudioVideoFile>(&iId) != 0) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    std::shared_ptr<CSycAudioVideoFile> pSession = g_SycAudioVideoMgr.GetSessionAs<CSycAudioVideoFile>(iId);
    // ProcessMix returns true on success, the reverse of the zero-is-success starts of the
    // channels.
    if (!pSession || !pSession->ProcessMix(szVideoFile, ppAudioFiles, iCount, szOutputFile)) {
        // The session's own error stays through its end.
        const uint32_t uError = GetSDKLastError();
        // The free may run code that stores another error, which is why the number was read first.
        g_SycAudioVideoMgr.FreeSession(iId, pSession.get());
        // Dropped before the error is restored: if this is the last reference, the session's
        // destructor runs here and not after the restore.
        pSession.reset();
        SetSDKLastError(uError);
        return -1;
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopSycVAFiles(int32_t iSessionId) try {
    // Passes the other failure policy than the channel stops do, yet a failed stop is still
    // reported as -1.
    return g_SycAudioVideoMgr.StopAndFreeSession(iSessionId, STOP_FAILURE_FREES_SLOT) == SESSION_STOPPED ? 0 : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetSycVAStatus(int32_t iSessionId, uint32_t* pState, uint32_t* pProgress) try {
    std::shared_ptr<CSycAudioVideoFile> pSession = g_SycAudioVideoMgr.GetSessionAs<CSycAudioVideoFile>(iSessionId);
    if (!pSession) return -1;
    // Either pointer may be null when the page wants just one value. The two are read by separate
    // calls, so they can belong to slightly different moments of a running mix.
    if (pState) *pState = pSession->GetStatus();
    if (pProgress) *pProgress = pSession->GetProgress();
    return 0;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"
