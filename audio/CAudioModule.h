// CAudioModule: the binding of the audio intercom library (which in turn
// loads the audio processing module). Wrappers answer 0 or -1; a failing
// call stores 600 or the library's own error number.
#pragma once

#include <cstdint>

#include "siblings/abi/SonmereApi.h"

namespace gafren {

class CAudioModule {
public:
    // Loads the library from its path-table row; error 1 when it does not load.
    static bool LoadAudioMdLib();
    static bool UnloadSonmereLib();
    static bool IsLoaded();
    static int32_t GetInitCount();

    // Family A: calls without a library handle.
    int32_t GetSoundCardNum(uint32_t* pNum);
    int32_t GetOneSoundCardInfo(uint32_t nIndex, void* pInfo);
    int32_t GetCaptureDeviceNum(uint32_t* pNum);
    int32_t GetOneCaptureDeviceName(uint32_t nIndex, char* pszName, uint32_t nSize);
    int32_t GetPlayDeviceNum(uint32_t* pNum);
    int32_t GetOnePlayDeviceName(uint32_t nIndex, char* pszName, uint32_t nSize);
    int32_t CreateCaptureHandle(uint32_t* pHandle, const char* pszDevice);
    int32_t LoadAudioDLL(const char* pszPath);
    int32_t UnLoadAudioDLL();
    int32_t LoadAuRenderDLL(const char* pszPath);
    int32_t UnLoadAuRenderDLL();
    int32_t LoadAPMDLL(const char* pszPath, void** ppModule);
    int32_t UnLoadAPMDLL(void* pModule);
    int32_t SetPlayEngine();
    // Family B: calls on a handle.
    int32_t RegisterOutputDataCallBackEx(uint32_t nHandle, const AUDIO_PARAM* pParam, SonmrDataExCB pfn, void* pUser);
    int32_t RegisterDecodeDataCallBackEx(uint32_t nHandle, SonmrDataExCB pfn, void* pUser);
    int32_t StartCapture(uint32_t nHandle);
    int32_t StopCapture(uint32_t nHandle);
    int32_t ReleaseCaptureHandle(uint32_t nHandle);
    int32_t OpenStream(uint32_t nHandle, const AUDIO_PARAM* pParam);
    int32_t OpenStreamEx(uint32_t nHandle, const AUDIO_PARAM* pParam);
    int32_t InputStreamData(uint32_t nHandle, const uint8_t* pData, uint32_t nLen);
    int32_t StartPlay(uint32_t nHandle);
    int32_t StopPlay(uint32_t nHandle);
    int32_t ReleasePlayHandle(uint32_t nHandle);
    int32_t RegisterAudioPlayDBCallBack(uint32_t nHandle, SonmrLevelCB pfn, void* pUser);
    int32_t RegisterAdditionDataCallBack(uint32_t nHandle, SonmrAdditionCB pfn, void* pUser);
    int32_t SetPlayStatus(uint32_t nHandle, int32_t nStatus);
    int32_t GetMuxGlobalSystemTime(uint32_t nHandle, void* pTime);
    int32_t SetVolume(uint32_t nHandle, uint32_t nLevel);  // ControlSound(handle, 0) first
    int32_t GetVolume(uint32_t nHandle, uint32_t* pLevel);
    int32_t ControlSound(uint32_t nHandle, int32_t bOn);
    int32_t OpenQORAEC(uint32_t nHandle, int32_t bEnable);
    int32_t CreateInterComHandle(uint32_t nCapture, uint32_t nPlay, uint32_t* pHandle);
    int32_t ReleaseInterComHandle(uint32_t nHandle);
    // Family C.
    int32_t CreatePlayHandle(uint32_t* pHandle, const char* pszDevice);
    // Family D: 0 when the library answers 1, else 600.
    int32_t GetLastError(uint32_t nHandle);
};

CAudioModule* GetAudioModule();

}  // namespace gafren
