// Exports of voice talk over HTTP, saved audio, audio stream playback and
// voice talk over RTSP.
#include <memory>

#include "api/ExportBarrier.h"
#include "api/ExportCall.h"
#include "audio/CAudioTalkInstance.h"
#include "audio/CAudioTalkSession.h"
#include "audio/CVoiceTrans.h"
#include "core/engine/EngineManagers.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

using namespace gafren;

namespace {

// A new talk session of the given kind; -1 for a full table (error 7 when
// bFullIsError).
int32_t AllocTalk(ETalkSessionKind eKind, bool bFullIsError, std::shared_ptr<CAudioTalkSession>* ppSession) {
    // Stays -1 unless the manager hands out a slot.
    int32_t iId = -1;
    const ESessionAlloc eAlloc = g_VoiceTalkMgr.TryAllocSession<CAudioTalkSession>(&iId);
    if (eAlloc != SESSION_ALLOC_OK) {
        // With bFullIsError false, a full table returns -1 without storing an error here, so the
        // last error may still belong to an earlier call; SESSION_ALLOC_FAILED stores the error
        // either way.
        if (bFullIsError || eAlloc == SESSION_ALLOC_FAILED) SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    *ppSession = g_VoiceTalkMgr.GetSessionAs<CAudioTalkSession>(iId);
    // The slot is already taken at this point. Without giving it back it would stay used, since
    // the caller gets -1 and has no id to stop it with.
    if (!*ppSession) {
        g_VoiceTalkMgr.FreeSession(iId);
        return -1;
    }
    (*ppSession)->SetKind(eKind);
    // The kind is set before the id leaves, so the start methods called next already see it.
    return iId;
}

// The session of a used id below 32, else null.
std::shared_ptr<CAudioTalkSession> TalkSession(int32_t iSessionId) {
    // The returned shared pointer keeps the object alive for the length of a call, even if another
    // thread frees the slot meanwhile.
    return g_VoiceTalkMgr.GetSessionAs<CAudioTalkSession>(iSessionId);
}

// Stops and frees the session by the engine's rule; the stop's own result
// does not keep the slot. 0, or -1 for an id that names no session.
int32_t StopTalkSession(int32_t iSessionId) {
    // Only a missing session gives -1. A stop that fails on an existing session still answers 0,
    // so the result does not tell of that failure.
    if (g_VoiceTalkMgr.StopAndFreeSession(iSessionId, STOP_FAILURE_FREES_SLOT) == SESSION_NOT_FOUND) return -1;
    return 0;
}

}  // namespace

extern "C" {

GF_API int32_t GF_StartVoiceTalk(const char* szOpenUrl, const char* szCloseUrl, const char* szDataUrl,
                                 const char* szCredential, int32_t iEncodeIndex, int32_t iBitRate, int32_t iSampleRate,
                                 int32_t iPlayChannels, int32_t iCaptureChannels, int32_t iTalkMode) try {
    WriteDebugLog("GF_StartVoiceTalk encode %d, bit rate %d, rate %d, channels %d/%d, mode %d", iEncodeIndex, iBitRate,
                  iSampleRate, iPlayChannels, iCaptureChannels, iTalkMode);
    // Only the three URLs are required; a null credential goes on to StartTalk as it is.
    if (!szOpenUrl || !szCloseUrl || !szDataUrl) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::shared_ptr<CAudioTalkSession> pSession;
    const int32_t iId = AllocTalk(TALK_KIND_VOICE, false, &pSession);
    if (iId < 0) return -1;
    if (pSession->StartTalk(szOpenUrl, szCloseUrl, szDataUrl, szCredential, iEncodeIndex, iBitRate, iSampleRate,
                            iPlayChannels, iCaptureChannels, iTalkMode) != 0) {
        // A failed start must free the slot here, because the caller receives -1 and cannot name
        // the session later.
        g_VoiceTalkMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}
// Supplies the handler that the function-level try needs. Its argument is this export's failure
// value and must suit the return type: -1 here, -1.0f in GF_GetAudioVolume.
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopVoiceTalk(int32_t iSessionId) try {
    WriteDebugLog("GF_StopVoiceTalk %d", iSessionId);
    // Voice talk, saved audio and audio play share one session table and one stop path. The kind
    // is not compared, so an id from any of those three starts is accepted here.
    return StopTalkSession(iSessionId);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StartSaveAudio(int32_t iEncodeIndex, int32_t iBitRate, int32_t iSampleRate, int32_t iChannels) try {
    WriteDebugLog("GF_StartSaveAudio encode %d, bit rate %d, rate %d, channels %d", iEncodeIndex, iBitRate, iSampleRate,
                  iChannels);
    std::shared_ptr<CAudioTalkSession> pSession;
    const int32_t iId = AllocTalk(TALK_KIND_SAVE, false, &pSession);
    if (iId < 0) return -1;
    if (pSession->StartSaveVideo(iEncodeIndex, iBitRate, iSampleRate, iChannels) != 0) {
        g_VoiceTalkMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopSaveAudio(int32_t iSessionId) try {
    WriteDebugLog("GF_StopSaveAudio %d", iSessionId);
    return StopTalkSession(iSessionId);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetSaveAudio(char* pBuffer) try {
    WriteDebugLog("GF_GetSaveAudio");
    // Takes no session id: the data comes from a static method, and its result is passed through
    // unchanged.
    return CVoiceTrans::GetAudioData(pBuffer);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StartAudioPlay(const char* szUrl, const char* szCredential, void* pReserved, int32_t iType,
                                 int32_t iSoundFlag) try {
    (void)pReserved;
    WriteDebugLog("GF_StartAudioPlay type %d, sound %d", iType, iSoundFlag);
    // Unlike GF_StartVoiceTalk, this start also insists on a credential.
    if (!szUrl || !szCredential) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::shared_ptr<CAudioTalkSession> pSession;
    // Passing true makes a full table an error here, so a -1 for lack of slots comes with
    // GF_ERROR_ALLOC_ERROR.
    const int32_t iId = AllocTalk(TALK_KIND_PLAY, true, &pSession);
    if (iId < 0) return -1;
    // Only the low byte counts: 257 becomes 1 and 256 becomes 0. It is set before the start so
    // that playback begins with it.
    pSession->SetSoundFlag(static_cast<uint8_t>(iSoundFlag & 0xFF));
    if (pSession->StartAudioPlay(szUrl, szCredential, iType) != 0) {
        g_VoiceTalkMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopAudioPlay(int32_t iSessionId) try {
    WriteDebugLog("GF_StopAudioPlay %d", iSessionId);
    return StopTalkSession(iSessionId);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StartAudioRecord(const char* szWavFile, int32_t iSessionId) try {
    return CallOn(TalkSession(iSessionId), -1, &CAudioTalkSession::startSaveAudio, szWavFile);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopAudioRecord(int32_t iSessionId) try {
    return CallOn(TalkSession(iSessionId), -1, &CAudioTalkSession::stopSaveAudio);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetAudioPlayStatus(int32_t iSessionId, uint8_t byStatus) try {
    return CallOn(TalkSession(iSessionId), -1, &CAudioTalkSession::SetAudioPlayStatus, byStatus);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetAudioPlayedTime(int32_t iSessionId) try {
    return CallOn(TalkSession(iSessionId), -1, &CAudioTalkSession::GetAudioPlayedTime);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_AudioPlayPasue(int32_t iSessionId) try {
    return CallOn(TalkSession(iSessionId), -1, &CAudioTalkSession::AudioPlayPause);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_AudioPlayResume(int32_t iSessionId) try {
    return CallOn(TalkSession(iSessionId), -1, &CAudioTalkSession::AudioPlayResume);
}
GF_EXPORT_CATCH(-1)

GF_API float GF_GetAudioVolume(int32_t iSessionId) try {
    // The fallback is written as a float to match the return type of GetAudioVolume.
    return CallOn(TalkSession(iSessionId), -1.0f, &CAudioTalkSession::GetAudioVolume);
}
GF_EXPORT_CATCH(-1.0f)

GF_API int32_t GF_SetAudioVolume(int32_t iSessionId, float fVolume) try {
    return CallOn(TalkSession(iSessionId), -1, &CAudioTalkSession::SetAudioVolume, fVolume);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StartRtspVoiceTalk(const char* szUrl, const char* szCredential, int32_t iMode) try {
    WriteDebugLog("===== GF_StartRtspVoiceTalk\n");
    if (!szUrl || !szCredential) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    int32_t iId = -1;
    // RTSP talks live in their own manager, so their ids are separate from the voice talk ids: the
    // same number can name a session in both tables. Stop them with GF_StopRtspVoiceTalk. Any
    // result but OK, a full table included, stores the error.
    if (g_RtspTalkMgr.TryAllocSession<CAudioTalkInstance>(&iId) != SESSION_ALLOC_OK) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    std::shared_ptr<CAudioTalkInstance> pSession = g_RtspTalkMgr.GetSessionAs<CAudioTalkInstance>(iId);
    if (!pSession || pSession->StartTalk(szUrl, szCredential, iMode) != 0) {
        // Covers both failures: the pointer is null when the lookup failed and names the session
        // when its start failed.
        g_RtspTalkMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopRtspVoiceTalk(int32_t iSessionId) try {
    WriteDebugLog("===== GF_StopRtspVoiceTalk\n");
    if (g_RtspTalkMgr.StopAndFreeSession(iSessionId, STOP_FAILURE_FREES_SLOT) == SESSION_NOT_FOUND) return -1;
    return 0;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"
