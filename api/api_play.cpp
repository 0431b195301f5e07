// Exports of the play ports: live and playback starts, the stop, and the
// playback controls by play index.
#include <memory>

#include "api/ExportBarrier.h"
#include "api/ExportCall.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/ports/CGafrenMgr.h"

using namespace gafren;

namespace {

// The page passes an empty text for an absent time.
const char* TimeOrNull(const char* pszTime) { return pszTime && pszTime[0] ? pszTime : nullptr; }

// Null for an index that names no port. The pointer shares ownership, so a port stopped by another
// thread during a call is not destroyed under it.
std::shared_ptr<CGafren> Port(int32_t iIndex) { return CGafrenMgr::GetInstance().Lookup(iIndex); }

}  // namespace

extern "C" {

GF_API int32_t GF_Play(const char* szUrl, const char* szCredential, int32_t iLinkType, GF_HWND hWnd,
                       const char* szStartTime, const char* szEndTime, int32_t iMode,
                       const GF_TRANSCODE_PARAM* pTransParam, const GF_SR_PARAM* pSrParam, int32_t iSycGroup,
                       void* hWaveform) try {
    // Goes to the table and not through Port, since a start has no play index yet. Each time is
    // turned from empty text to null on its own, so a start time with an open end is passed as
    // text and null.
    return CGafrenMgr::GetInstance().Play(szUrl, szCredential, iLinkType, hWnd, TimeOrNull(szStartTime),
                                          TimeOrNull(szEndTime), iMode, pTransParam, pSrParam, iSycGroup, hWaveform);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ReversePlay(const char* szUrl, const char* szCredential, int32_t iLinkType, GF_HWND hWnd,
                              const char* szStartTime, const char* szEndTime) try {
    // Takes the same empty-to-null step for both times, but has no mode, transcode or
    // synchronisation arguments to pass.
    return CGafrenMgr::GetInstance().ReversePlay(szUrl, szCredential, iLinkType, hWnd, TimeOrNull(szStartTime),
                                                 TimeOrNull(szEndTime));
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Play_V20(GF_HWND hWnd, const char* szStreamParamXml) try {
    // The stream settings arrive as one XML text, which is not parsed or tested here.
    return CGafrenMgr::GetInstance().Play_V20(hWnd, szStreamParamXml);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Stop(int32_t iIndex) try { return CGafrenMgr::GetInstance().Stop(iIndex); }
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetEngineSupport(int32_t iEngine) try { return CGafrenMgr::GetInstance().GetEngineSupport(iEngine); }
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ResetPlayWnd(int32_t iIndex, GF_HWND hWnd) try {
    return CallOn(Port(iIndex), -1, &CGafren::ResetPlayWnd, hWnd);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Pause(int32_t iIndex) try { return CallOn(Port(iIndex), -1, &CGafren::Pause); }
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Resume(int32_t iIndex) try { return CallOn(Port(iIndex), -1, &CGafren::Resume); }
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Fast(int32_t iIndex) try {
    // Written out instead of using CallOn because an unknown index is also logged here. The result
    // is the same -1.
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    if (!pPort) {
        WriteDebugLog("CGafrenMgr::iIndex iIndex=%d failed!\n", iIndex);
        return -1;
    }
    // The local shared pointer keeps the port alive until Fast has returned.
    return pPort->Fast();
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Slow(int32_t iIndex) try { return CallOn(Port(iIndex), -1, &CGafren::Slow); }
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FrameForward(int32_t iIndex) try { return CallOn(Port(iIndex), -1, &CGafren::FrameForward); }
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetTime(int32_t iIndex, const char* szStartTime, const char* szEndTime) try {
    // The times go through as given, so an empty text reaches SetTime as an empty text and not as
    // null.
    return CallOn(Port(iIndex), -1, &CGafren::SetTime, szStartTime, szEndTime);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ChangeRange(int32_t iIndex, const char* szStartTime, const char* szEndTime) try {
    // Unlike GF_SetTime, empty texts become null here: a call with "" for the end passes null as
    // the second time.
    return CallOn(Port(iIndex), -1, &CGafren::ChangeRange, TimeOrNull(szStartTime), TimeOrNull(szEndTime));
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_RefreshPlay(int32_t iIndex) try { return CallOn(Port(iIndex), -1, &CGafren::RefreshPlay); }
GF_EXPORT_CATCH(-1)

GF_API float GF_GetScale(int32_t iIndex) try { return CallOn(Port(iIndex), 0.0f, &CGafren::GetScale); }
// An exception gives -1.0, while an unknown index gives 0.0. That failure value must stay a float
// literal: CallOn returns its type, so a plain 0 would make the result an int and cut a scale of
// 0.5 to 0.
GF_EXPORT_CATCH(-1.0f)

GF_API int32_t GF_GetPlayedTime(int32_t iIndex) try { return CallOn(Port(iIndex), 0, &CGafren::GetPlayedTime); }
// An unknown index gives 0 here, the same as a played time of zero; -1 from this handler means an
// exception.
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetPlayedTimeEx(int32_t iIndex) try { return CallOn(Port(iIndex), -1, &CGafren::GetPlayedTimeEx); }
// This variant gives -1 for an unknown index, where GF_GetPlayedTime gives 0.
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetOSDTime(int32_t iIndex, GF_OSD_TIME* pTime, int32_t iValue) try {
    return CallOn(Port(iIndex), -1, &CGafren::GetOSDTime, pTime, iValue);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetSystemTime(int32_t iIndex, GF_SYSTEM_TIME* pTime) try {
    // An unknown index gives 0, unlike the -1 of GF_GetOSDTime, and pTime is then left unwritten.
    return CallOn(Port(iIndex), 0, &CGafren::GetSystemTime, pTime);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetDelayPlayTime(int32_t iIndex, int32_t iDelay) try {
    return CallOn(Port(iIndex), -1, &CGafren::SetDelayPlayTime, iDelay);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetReconnectInfo(int32_t iIndex, const char* szCredential) try {
    return CallOn(Port(iIndex), -1, &CGafren::SetReconnectInfo, szCredential);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetAudioFormat(int32_t iIndex, uint32_t* pFormat) try {
    // Written out because the format goes back through the pointer while the return value carries
    // only the status.
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    // The port is tested before pFormat, so an unknown index with a null pointer returns here
    // without storing the parameter error.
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
    return CallOn(Port(iIndex), -1, &CGafren::JPEGCapture, szFile);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_BMPCapture(int32_t iIndex, const char* szFile) try {
    return CallOn(Port(iIndex), -1, &CGafren::BMPCapture, szFile);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_D3DCapture(int32_t iIndex, const char* szFile, int32_t iFormat) try {
    // The same method serves both D3D exports. Width and height are passed as explicit zeros,
    // since default arguments do not apply through a method pointer.
    return CallOn(Port(iIndex), -1, &CGafren::D3DCapture, szFile, iFormat, 0, 0);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_D3DCaptureWithWH(int32_t iIndex, const char* szFile, int32_t iFormat, int32_t iWidth,
                                   int32_t iHeight) try {
    // Differs from GF_D3DCapture only in passing the page's width and height, which are not
    // range-checked here.
    return CallOn(Port(iIndex), -1, &CGafren::D3DCapture, szFile, iFormat, iWidth, iHeight);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_CaptureUpload(int32_t iIndex, int32_t iFormat, char** ppText, int32_t* pLength) try {
    // The text comes back through ppText and its length through pLength. Buffers handed to the
    // page are released with GF_Data_Free.
    return CallOn(Port(iIndex), -1, &CGafren::CapturePictureUpload, iFormat, ppText, pLength);
}
GF_EXPORT_CATCH(-1)

// The second argument is not used by the player.
GF_API int32_t GF_ConvertToJpegFile(const char* szInputFile, void* /*pReserved*/, int32_t iValue1, int32_t iValue2,
                                    int32_t iValue3, void* pValue) try {
    // Needs no play index, so it is called on the table itself. pValue is declared void* but is
    // read as text, so the page must pass a character string or null.
    return CGafrenMgr::GetInstance().ConvertToJpegFile(szInputFile, iValue1, iValue2, iValue3,
                                                       static_cast<const char*>(pValue));
}
GF_EXPORT_CATCH(-1)

// The fourth argument is reserved.
GF_API int32_t GF_StartSave(int32_t iIndex, const char* szFile, int32_t iTargetType, int32_t /*iReserved*/) try {
    // The reserved argument is dropped here, so its value has no effect on the recording.
    return CallOn(Port(iIndex), -1, &CGafren::StartSave, szFile, iTargetType);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SwitchFile(int32_t iIndex, const char* szFile) try {
    return CallOn(Port(iIndex), -1, &CGafren::SwitchFile, szFile);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopSave(int32_t iIndex) try { return CallOn(Port(iIndex), -1, &CGafren::StopSave); }
GF_EXPORT_CATCH(-1)

GF_API uint32_t GF_GetRecordFileSize(int32_t iIndex) try { return CallOn(Port(iIndex), 0, &CGafren::GetRecordedBytes); }
// The literal 0 makes CallOn return an int, so the size passes through int and back: 3000000000
// becomes -1294967296 and then 3000000000 again. An unknown index and an exception both give 0,
// which looks the same as an empty recording.
GF_EXPORT_CATCH(0)

}  // extern "C"
