#include "audio/CAudioModule.h"

#include "core/libs/CLibUnit.h"
#include "core/libs/LibraryPathTable.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace {

SONMR_API g_SonmrApi;

const LIB_UNIT_TEXTS kAudioTexts = {
    "CAudioModule::LoadAudioMdLib Already Load, m_iInitCount = %d",
    "CAudioModule::LoadAudioMdLib Load Succ, m_iInitCount = %d",
    "CAudioModule::UnloadSonmereLib Not Load, m_iInitCount = %d",
    "CAudioModule::UnloadSonmereLib, m_iInitCount = %d",
    "Load AudioMdLib failed[syserr: %d]",
};

CTableLibUnit<SONMR_API>& Unit() {
    static CTableLibUnit<SONMR_API> s_unit(kAudioTexts, GF_ERROR_LOADSDK_ERROR, 0, g_SonmrApi,
                                           LIB_UNIT_RESOLVER(SONMR_API, SONMR_API_LIST));
    return s_unit;
}

int32_t ResultA(int32_t nResult) {
    if (nResult == SONMR_SUCCESS)
        return 0;
    SetSDKLastError(GF_ERROR_AUDIOSDK_ERROR);
    return -1;
}

// The library's own number for the handle; 600 when it cannot say.
void StoreLibraryError(uint32_t nHandle) {
    if (!g_SonmrApi.pSONMR_GetLastError) {
        SetSDKLastError(GF_ERROR_AUDIOSDK_ERROR);
        return;
    }
    SetSDKLastError(static_cast<uint32_t>(g_SonmrApi.pSONMR_GetLastError(nHandle)));
}

int32_t ResultB(uint32_t nHandle, int32_t nResult) {
    if (nResult == SONMR_SUCCESS)
        return 0;
    StoreLibraryError(nHandle);
    return -1;
}

// B-family calls that also log the library's error.
int32_t ResultBLogged(const char* pszOperation, uint32_t nHandle, int32_t nResult) {
    if (nResult == SONMR_SUCCESS)
        return 0;
    StoreLibraryError(nHandle);
    WriteDebugLog("CAudioModule::%s failed, GetSDKLastError: %d", pszOperation, static_cast<int32_t>(GetSDKLastError()));
    return -1;
}

}  // namespace

#define AM_ENTER(fn)                                    \
    PFN_##fn pfn = g_SonmrApi.p##fn;                    \
    if (!pfn) {                                         \
        SetSDKLastError(GF_ERROR_AUDIOSDK_ERROR);       \
        return -1;                                      \
    }
#define AM_A(fn, ...)                      \
    {                                      \
        AM_ENTER(fn)                       \
        return ResultA(pfn(__VA_ARGS__));  \
    }
#define AM_B(fn, ...)                               \
    {                                               \
        AM_ENTER(fn)                                \
        return ResultB(nHandle, pfn(__VA_ARGS__));  \
    }

bool CAudioModule::LoadAudioMdLib() { return Unit().Load(GetLibraryPathLogged(LIB_ROW_AUDIO)); }
bool CAudioModule::UnloadSonmereLib() { return Unit().Unload(); }
bool CAudioModule::IsLoaded() { return Unit().IsLoaded(); }
int32_t CAudioModule::GetInitCount() { return Unit().GetInitCount(); }

CAudioModule* GetAudioModule() {
    static CAudioModule s_module;
    return &s_module;
}

SONMR_API* GetAudioModuleAPI() { return &g_SonmrApi; }

int32_t CAudioModule::GetSoundCardNum(uint32_t* pNum) AM_A(SONMR_GetSoundCardNum, pNum)
int32_t CAudioModule::GetOneSoundCardInfo(uint32_t nIndex, void* pInfo)
    AM_A(SONMR_GetOneSoundCardInfo, nIndex, pInfo)
int32_t CAudioModule::GetCaptureDeviceNum(uint32_t* pNum) AM_A(SONMR_GetCaptureDeviceNum, pNum)
int32_t CAudioModule::GetOneCaptureDeviceName(uint32_t nIndex, char* pszName, uint32_t nSize)
    AM_A(SONMR_GetOneCaptureDeviceName, nIndex, pszName, nSize)
int32_t CAudioModule::GetPlayDeviceNum(uint32_t* pNum) AM_A(SONMR_GetPlayDeviceNum, pNum)
int32_t CAudioModule::GetOnePlayDeviceName(uint32_t nIndex, char* pszName, uint32_t nSize)
    AM_A(SONMR_GetOnePlayDeviceName, nIndex, pszName, nSize)
int32_t CAudioModule::CreateCaptureHandle(uint32_t* pHandle, const char* pszDevice)
    AM_A(SONMR_CreateCaptureHandle, pHandle, pszDevice)
int32_t CAudioModule::LoadAudioDLL(const char* pszPath) AM_A(SONMR_LoadAudioDLL, pszPath)
int32_t CAudioModule::UnLoadAudioDLL() AM_A(SONMR_UnLoadAudioDLL)
int32_t CAudioModule::LoadAuRenderDLL(const char* pszPath) AM_A(SONMR_LoadAuRenderDLL, pszPath)
int32_t CAudioModule::UnLoadAuRenderDLL() AM_A(SONMR_UnLoadAuRenderDLL)
int32_t CAudioModule::LoadAPMDLL(const char* pszPath, void** ppModule) AM_A(SONMR_LoadAPMDLL, pszPath, ppModule)
int32_t CAudioModule::UnLoadAPMDLL(void* pModule) AM_A(SONMR_UnLoadAPMDLL, pModule)
int32_t CAudioModule::SetPlayEngine() AM_A(SONMR_SetPlayEngine, SONMR_PLAY_ENGINE)

int32_t CAudioModule::RegisterOutputDataCallBackEx(uint32_t nHandle, SonmrDataExCB pfnData, void* pUser)
    AM_B(SONMR_RegisterOutputDataCallBackEx, nHandle, pfnData, pUser)
int32_t CAudioModule::RegisterDecodeDataCallBackEx(uint32_t nHandle, SonmrDataExCB pfnData, void* pUser)
    AM_B(SONMR_RegisterDecodeDataCallBackEx, nHandle, pfnData, pUser)
int32_t CAudioModule::StartCapture(uint32_t nHandle) {
    AM_ENTER(SONMR_StartCapture)
    return ResultBLogged("StartCapture", nHandle, pfn(nHandle));
}
int32_t CAudioModule::StopCapture(uint32_t nHandle) AM_B(SONMR_StopCapture, nHandle)
int32_t CAudioModule::ReleaseCaptureHandle(uint32_t nHandle) AM_B(SONMR_ReleaseCaptureHandle, nHandle)
int32_t CAudioModule::OpenStream(uint32_t nHandle, const AUDIO_PARAM* pParam) AM_B(SONMR_OpenStream, nHandle, pParam)
int32_t CAudioModule::OpenStreamEx(uint32_t nHandle, const AUDIO_PARAM* pParam)
    AM_B(SONMR_OpenStreamEx, nHandle, pParam)
int32_t CAudioModule::InputStreamData(uint32_t nHandle, const uint8_t* pData, uint32_t nLen)
    AM_B(SONMR_InputStreamData, nHandle, pData, nLen)
int32_t CAudioModule::StartPlay(uint32_t nHandle) AM_B(SONMR_StartPlay, nHandle)
int32_t CAudioModule::StopPlay(uint32_t nHandle) AM_B(SONMR_StopPlay, nHandle)
int32_t CAudioModule::ReleasePlayHandle(uint32_t nHandle) AM_B(SONMR_ReleasePlayHandle, nHandle)
int32_t CAudioModule::RegisterAudioPlayDBCallBack(uint32_t nHandle, SonmrLevelCB pfnLevel, void* pUser)
    AM_B(SONMR_RegisterAudioPlayDBCallBack, nHandle, pfnLevel, pUser)
int32_t CAudioModule::RegisterAdditionDataCallBack(uint32_t nHandle, SonmrAdditionCB pfnData, void* pUser)
    AM_B(SONMR_RegisterAdditionDataCallBack, nHandle, pfnData, pUser)
int32_t CAudioModule::SetPlayStatus(uint32_t nHandle, int32_t nStatus) AM_B(SONMR_SetPlayStatus, nHandle, nStatus)
int32_t CAudioModule::GetMuxGlobalSystemTime(uint32_t nHandle, void* pTime)
    AM_B(SONMR_GetMuxGlobalSystemTime, nHandle, pTime)
int32_t CAudioModule::SetVolume(uint32_t nHandle, uint32_t nLevel) {
    if (ControlSound(nHandle, 0) != 0)
        return -1;
    AM_ENTER(SONMR_SetVolume)
    return ResultB(nHandle, pfn(nHandle, nLevel));
}
int32_t CAudioModule::GetVolume(uint32_t nHandle, uint32_t* pLevel) AM_B(SONMR_GetVolume, nHandle, pLevel)
int32_t CAudioModule::ControlSound(uint32_t nHandle, int32_t bOn) AM_B(SONMR_ControlSound, nHandle, bOn)
int32_t CAudioModule::OpenQORAEC(uint32_t nHandle, int32_t bEnable) {
    AM_ENTER(SONMR_OpenQORAEC)
    return ResultBLogged("OpenQORAEC", nHandle, pfn(nHandle, bEnable));
}
int32_t CAudioModule::CreateInterComHandle(uint32_t nCapture, uint32_t nPlay, uint32_t* pHandle) {
    AM_ENTER(SONMR_CreateInterComHandle)
    return ResultBLogged("CreateInterComHandle", nCapture, pfn(nCapture, nPlay, pHandle));
}
int32_t CAudioModule::ReleaseInterComHandle(uint32_t nHandle) {
    AM_ENTER(SONMR_ReleaseInterComHandle)
    return ResultBLogged("ReleaseInterComHandle", nHandle, pfn(nHandle));
}

int32_t CAudioModule::CreatePlayHandle(uint32_t* pHandle, const char* pszDevice) {
    AM_ENTER(SONMR_CreatePlayHandle)
    if (pfn(pHandle, pszDevice) == SONMR_SUCCESS)
        return 0;
    int32_t nLibraryError = g_SonmrApi.pSONMR_GetLastError ? g_SonmrApi.pSONMR_GetLastError(0) : -1;
    WriteDebugLog("CreatePlayHandle GetSDKLastError: %d, %d, %s", nLibraryError,
                  pHandle ? static_cast<int32_t>(*pHandle) : -1, pszDevice ? pszDevice : "");
    SetSDKLastError(GF_ERROR_AUDIOSDK_ERROR);
    return -1;
}

int32_t CAudioModule::GetLastError(uint32_t nHandle) {
    AM_ENTER(SONMR_GetLastError)
    return pfn(nHandle) == SONMR_SUCCESS ? 0 : static_cast<int32_t>(GF_ERROR_AUDIOSDK_ERROR);
}
