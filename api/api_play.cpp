// Exports of the play ports: live and playback starts, the stop, and the
// playback controls by play index.
#include <memory>

#include "api/ExportBarrier.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/ports/CGafrenMgr.h"

using namespace gafren;

namespace {

// The page passes an empty text for an absent time.
const char* TimeOrNull(const char* pszTime) { return pszTime && pszTime[0] ? pszTime : nullptr; }

std::shared_ptr<CGafren> Port(int32_t iIndex) { return CGafrenMgr::GetInstance().Lookup(iIndex); }

}  // namespace

extern "C" {

GF_API int32_t GF_Play(const char* szUrl, const char* szCredential, int32_t iLinkType, GF_HWND hWnd,
                       const char* szStartTime, const char* szEndTime, int32_t iMode,
                       const GF_TRANSCODE_PARAM* pTransParam, const GF_SR_PARAM* pSrParam, int32_t iSycGroup,
                       void* hWaveform) try {
    return CGafrenMgr::GetInstance().Play(szUrl, szCredential, iLinkType, hWnd, TimeOrNull(szStartTime),
                                          TimeOrNull(szEndTime), iMode, pTransParam, pSrParam, iSycGroup, hWaveform);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ReversePlay(const char* szUrl, const char* szCredential, int32_t iLinkType, GF_HWND hWnd,
                              const char* szStartTime, const char* szEndTime) try {
    return CGafrenMgr::GetInstance().ReversePlay(szUrl, szCredential, iLinkType, hWnd, TimeOrNull(szStartTime),
                                                 TimeOrNull(szEndTime));
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Play_V20(GF_HWND hWnd, const char* szStreamParamXml) try {
    return CGafrenMgr::GetInstance().Play_V20(hWnd, szStreamParamXml);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Stop(int32_t iIndex) try { return CGafrenMgr::GetInstance().Stop(iIndex); }
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetEngineSupport(int32_t iEngine) try { return CGafrenMgr::GetInstance().GetEngineSupport(iEngine); }
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ResetPlayWnd(int32_t iIndex, GF_HWND hWnd) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->ResetPlayWnd(hWnd) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Pause(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->Pause() : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Resume(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->Resume() : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Fast(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    if (!pPort) {
        WriteDebugLog("CGafrenMgr::iIndex iIndex=%d failed!\n", iIndex);
        return -1;
    }
    return pPort->Fast();
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Slow(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->Slow() : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FrameForward(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->FrameForward() : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetTime(int32_t iIndex, const char* szStartTime, const char* szEndTime) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SetTime(szStartTime, szEndTime) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ChangeRange(int32_t iIndex, const char* szStartTime, const char* szEndTime) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->ChangeRange(TimeOrNull(szStartTime), TimeOrNull(szEndTime)) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_RefreshPlay(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->RefreshPlay() : -1;
}
GF_EXPORT_CATCH(-1)

GF_API float GF_GetScale(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->GetScale() : 0.0f;
}
GF_EXPORT_CATCH(-1.0f)

GF_API int32_t GF_GetPlayedTime(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->GetPlayedTime() : 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetPlayedTimeEx(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->GetPlayedTimeEx() : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetOSDTime(int32_t iIndex, GF_OSD_TIME* pTime, int32_t iValue) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->GetOSDTime(pTime, iValue) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetSystemTime(int32_t iIndex, GF_SYSTEM_TIME* pTime) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->GetSystemTime(pTime) : 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetDelayPlayTime(int32_t iIndex, int32_t iDelay) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SetDelayPlayTime(iDelay) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetReconnectInfo(int32_t iIndex, const char* szCredential) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SetReconnectInfo(szCredential) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetAudioFormat(int32_t iIndex, uint32_t* pFormat) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    if (!pPort) return -1;
    if (!pFormat) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    *pFormat = pPort->GetAudioFormat();
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_JPEGCapture(int32_t iIndex, const char* szFile) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->JPEGCapture(szFile) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_BMPCapture(int32_t iIndex, const char* szFile) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->BMPCapture(szFile) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_D3DCapture(int32_t iIndex, const char* szFile, int32_t iFormat) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->D3DCapture(szFile, iFormat, 0, 0) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_D3DCaptureWithWH(int32_t iIndex, const char* szFile, int32_t iFormat, int32_t iWidth,
                                   int32_t iHeight) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->D3DCapture(szFile, iFormat, iWidth, iHeight) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_CaptureUpload(int32_t iIndex, int32_t iFormat, char** ppText, int32_t* pLength) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->CapturePictureUpload(iFormat, ppText, pLength) : -1;
}
GF_EXPORT_CATCH(-1)

// The second argument is not used by the player.
GF_API int32_t GF_ConvertToJpegFile(const char* szInputFile, void* /*pReserved*/, int32_t iValue1, int32_t iValue2,
                                    int32_t iValue3, void* pValue) try {
    return CGafrenMgr::GetInstance().ConvertToJpegFile(szInputFile, iValue1, iValue2, iValue3,
                                                       static_cast<const char*>(pValue));
}
GF_EXPORT_CATCH(-1)

// The fourth argument is reserved.
GF_API int32_t GF_StartSave(int32_t iIndex, const char* szFile, int32_t iTargetType, int32_t /*iReserved*/) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->StartSave(szFile, iTargetType) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SwitchFile(int32_t iIndex, const char* szFile) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SwitchFile(szFile) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopSave(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->StopSave() : -1;
}
GF_EXPORT_CATCH(-1)

GF_API uint32_t GF_GetRecordFileSize(int32_t iIndex) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->GetRecordedBytes() : 0;
}
GF_EXPORT_CATCH(0)

}  // extern "C"
