/*
 * Routes calls to an audio library loaded at run time through one table of entry points, held in a
 * single static unit. Each wrapper names a table entry and a result rule; the rule turns the
 * library's answer into the wrapper's result and records the error. Calls without a handle store a
 * fixed error, while calls on a handle make a second call to fetch the library's own number.
 * LoadAudioMdLib has to succeed first, because wrappers fail while the library is not loaded. The
 * unit is shared by the whole process, so an unload affects every user of the module.
 */
#include "audio/CAudioModule.h"

#include <optional>

#include "core/libs/CLibUnit.h"
#include "core/libs/ResultPolicies.h"
#include "core/libs/LibraryPathTable.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace gafren {

namespace {

// The texts are matched to the fields of LIB_UNIT_TEXTS by position, so their order matters. Each
// holds exactly one %d, and a reworded text must keep that.
const LIB_UNIT_TEXTS kAudioTexts = {
    "CAudioModule::LoadAudioMdLib Already Load, m_iInitCount = %d",
    "CAudioModule::LoadAudioMdLib Load Succ, m_iInitCount = %d",
    "CAudioModule::UnloadSonmereLib Not Load, m_iInitCount = %d",
    "CAudioModule::UnloadSonmereLib, m_iInitCount = %d",
    "Load AudioMdLib failed[syserr: %d]",
};

// The wrappers test only the entry: a call while not loaded reports 600.
const LIB_CALL_TEXTS kAudioCallTexts = {nullptr, nullptr, false};

// Built on the first call and shared by the static methods and the wrappers. The language makes
// the first construction of a local static thread-safe, so two threads may arrive here together.
CTableLibUnit<SONMR_API>& Unit() {
    static CTableLibUnit<SONMR_API> s_unit(kAudioTexts, kAudioCallTexts, GF_ERROR_LOADSDK_ERROR,
                                           GF_ERROR_AUDIOSDK_ERROR, 0, LIB_UNIT_RESOLVER(SONMR_API, SONMR_API_LIST));
    return s_unit;
}

// Family A: 1 is success, anything else stores 600.
OneIsSuccess<StoreError> RuleA() { return OneIsSuccess<StoreError>(StoreError(GF_ERROR_AUDIOSDK_ERROR)); }

// The failure action of the calls on a handle: the library's own number for
// the handle becomes the last error (600 when it cannot say); with a name,
// the stored number is logged too.
struct AudioErrorOfHandle {
    // The handle is the one whose error is asked for, which need not be the subject of the failed
    // call: CreateInterComHandle passes its capture handle. Without pszOp nothing is logged.
    explicit AudioErrorOfHandle(uint32_t nHandleIn, const char* pszOp = nullptr)
        : nHandle(nHandleIn), pszOperation(pszOp) {}
    void operator()(int64_t) const {
        // The optional separates "the library answered" from "the call never reached it". A plain
        // integer could not, since any number may be a library error.
        const std::optional<int32_t> nCode =
            Unit().Call(&SONMR_API::pSONMR_GetLastError, "GetLastError", ResultIfReached<int32_t>(), nHandle);
        // With no answer nothing is stored here, and the error left by the attempted call stands.
        if (nCode) SetSDKLastError(static_cast<uint32_t>(*nCode));
        // Logged after the store, so the message shows the number just fetched from the library.
        if (pszOperation)
            WriteDebugLog("CAudioModule::%s failed, GetSDKLastError: %d", pszOperation,
                          static_cast<int32_t>(GetSDKLastError()));
    }
    uint32_t nHandle;
    const char* pszOperation;
};

// Family B: 1 is success, anything else stores the library's number.
OneIsSuccess<AudioErrorOfHandle> RuleB(uint32_t nHandle, const char* pszLogged = nullptr) {
    // Building the rule does not touch the library. The error lookup sits in the action and runs
    // only when the call has failed, so a successful call costs one library call, not two.
    return OneIsSuccess<AudioErrorOfHandle>(AudioErrorOfHandle(nHandle, pszLogged));
}

}  // namespace

// The path is looked up again on each load call rather than kept from the first.
bool CAudioModule::LoadAudioMdLib() { return Unit().Load(GetLibraryPathLogged(LIB_ROW_AUDIO)); }
bool CAudioModule::UnloadSonmereLib() { return Unit().Unload(); }
bool CAudioModule::IsLoaded() { return Unit().IsLoaded(); }
int32_t CAudioModule::GetInitCount() { return Unit().GetInitCount(); }

CAudioModule* GetAudioModule() {
    // The class has no fields; all state sits in Unit(). This object only gives callers something
    // to invoke the wrappers on.
    static CAudioModule s_module;
    return &s_module;
}

int32_t CAudioModule::GetSoundCardNum(uint32_t* pNum) {
    // The pattern of the wrappers below: table entry, its name, the result rule, then the
    // arguments for the library in its own order. A new wrapper needs its entry in SONMR_API
    // first.
    return Unit().Call(&SONMR_API::pSONMR_GetSoundCardNum, "GetSoundCardNum", RuleA(), pNum);
}
int32_t CAudioModule::GetOneSoundCardInfo(uint32_t nIndex, void* pInfo) {
    return Unit().Call(&SONMR_API::pSONMR_GetOneSoundCardInfo, "GetOneSoundCardInfo", RuleA(), nIndex, pInfo);
}
int32_t CAudioModule::GetCaptureDeviceNum(uint32_t* pNum) {
    return Unit().Call(&SONMR_API::pSONMR_GetCaptureDeviceNum, "GetCaptureDeviceNum", RuleA(), pNum);
}
int32_t CAudioModule::GetOneCaptureDeviceName(uint32_t nIndex, char* pszName, uint32_t nSize) {
    return Unit().Call(&SONMR_API::pSONMR_GetOneCaptureDeviceName, "GetOneCaptureDeviceName", RuleA(), nIndex, pszName,
                       nSize);
}
int32_t CAudioModule::GetPlayDeviceNum(uint32_t* pNum) {
    return Unit().Call(&SONMR_API::pSONMR_GetPlayDeviceNum, "GetPlayDeviceNum", RuleA(), pNum);
}
int32_t CAudioModule::GetOnePlayDeviceName(uint32_t nIndex, char* pszName, uint32_t nSize) {
    return Unit().Call(&SONMR_API::pSONMR_GetOnePlayDeviceName, "GetOnePlayDeviceName", RuleA(), nIndex, pszName,
                       nSize);
}
int32_t CAudioModule::CreateCaptureHandle(uint32_t* pHandle, const char* pszDevice) {
    // Although it yields a handle, this follows rule A: before it succeeds there is no handle
    // whose error could be asked for.
    return Unit().Call(&SONMR_API::pSONMR_CreateCaptureHandle, "CreateCaptureHandle", RuleA(), pHandle, pszDevice);
}
int32_t CAudioModule::LoadAudioDLL(const char* pszPath) {
    return Unit().Call(&SONMR_API::pSONMR_LoadAudioDLL, "LoadAudioDLL", RuleA(), pszPath);
}
int32_t CAudioModule::UnLoadAudioDLL() {
    return Unit().Call(&SONMR_API::pSONMR_UnLoadAudioDLL, "UnLoadAudioDLL", RuleA());
}
int32_t CAudioModule::LoadAuRenderDLL(const char* pszPath) {
    return Unit().Call(&SONMR_API::pSONMR_LoadAuRenderDLL, "LoadAuRenderDLL", RuleA(), pszPath);
}
int32_t CAudioModule::UnLoadAuRenderDLL() {
    return Unit().Call(&SONMR_API::pSONMR_UnLoadAuRenderDLL, "UnLoadAuRenderDLL", RuleA());
}
int32_t CAudioModule::LoadAPMDLL(const char* pszPath, void** ppModule) {
    return Unit().Call(&SONMR_API::pSONMR_LoadAPMDLL, "LoadAPMDLL", RuleA(), pszPath, ppModule);
}
int32_t CAudioModule::UnLoadAPMDLL(void* pModule) {
    return Unit().Call(&SONMR_API::pSONMR_UnLoadAPMDLL, "UnLoadAPMDLL", RuleA(), pModule);
}
int32_t CAudioModule::SetPlayEngine() {
    // The engine is a fixed constant, so callers cannot choose another one.
    return Unit().Call(&SONMR_API::pSONMR_SetPlayEngine, "SetPlayEngine", RuleA(), SONMR_PLAY_ENGINE);
}

int32_t CAudioModule::RegisterOutputDataCallBackEx(uint32_t nHandle, const AUDIO_PARAM* pParam, SonmrDataExCB pfnData,
                                                   void* pUser) {
    // The handle appears twice on purpose: inside RuleB it selects whose error to fetch after a
    // failure, and after the rule it is the library's first argument.
    return Unit().Call(&SONMR_API::pSONMR_RegisterOutputDataCallBackEx, "RegisterOutputDataCallBackEx", RuleB(nHandle),
                       nHandle, pParam, pfnData, pUser);
}
int32_t CAudioModule::RegisterDecodeDataCallBackEx(uint32_t nHandle, SonmrDataExCB pfnData, void* pUser) {
    return Unit().Call(&SONMR_API::pSONMR_RegisterDecodeDataCallBackEx, "RegisterDecodeDataCallBackEx", RuleB(nHandle),
                       nHandle, pfnData, pUser);
}
int32_t CAudioModule::StartCapture(uint32_t nHandle) {
    // The name given to RuleB makes a failure show in the log as well; most handle calls leave it
    // out and only store the number.
    return Unit().Call(&SONMR_API::pSONMR_StartCapture, "StartCapture", RuleB(nHandle, "StartCapture"), nHandle);
}
int32_t CAudioModule::StopCapture(uint32_t nHandle) {
    return Unit().Call(&SONMR_API::pSONMR_StopCapture, "StopCapture", RuleB(nHandle), nHandle);
}
int32_t CAudioModule::ReleaseCaptureHandle(uint32_t nHandle) {
    return Unit().Call(&SONMR_API::pSONMR_ReleaseCaptureHandle, "ReleaseCaptureHandle", RuleB(nHandle), nHandle);
}
int32_t CAudioModule::OpenStream(uint32_t nHandle, const AUDIO_PARAM* pParam) {
    return Unit().Call(&SONMR_API::pSONMR_OpenStream, "OpenStream", RuleB(nHandle), nHandle, pParam);
}
int32_t CAudioModule::OpenStreamEx(uint32_t nHandle, const AUDIO_PARAM* pParam) {
    return Unit().Call(&SONMR_API::pSONMR_OpenStreamEx, "OpenStreamEx", RuleB(nHandle), nHandle, pParam);
}
int32_t CAudioModule::InputStreamData(uint32_t nHandle, const uint8_t* pData, uint32_t nLen) {
    return Unit().Call(&SONMR_API::pSONMR_InputStreamData, "InputStreamData", RuleB(nHandle), nHandle, pData, nLen);
}
int32_t CAudioModule::StartPlay(uint32_t nHandle) {
    return Unit().Call(&SONMR_API::pSONMR_StartPlay, "StartPlay", RuleB(nHandle), nHandle);
}
int32_t CAudioModule::StopPlay(uint32_t nHandle) {
    return Unit().Call(&SONMR_API::pSONMR_StopPlay, "StopPlay", RuleB(nHandle), nHandle);
}
int32_t CAudioModule::ReleasePlayHandle(uint32_t nHandle) {
    return Unit().Call(&SONMR_API::pSONMR_ReleasePlayHandle, "ReleasePlayHandle", RuleB(nHandle), nHandle);
}
int32_t CAudioModule::RegisterAudioPlayDBCallBack(uint32_t nHandle, SonmrLevelCB pfnLevel, void* pUser) {
    return Unit().Call(&SONMR_API::pSONMR_RegisterAudioPlayDBCallBack, "RegisterAudioPlayDBCallBack", RuleB(nHandle),
                       nHandle, pfnLevel, pUser);
}
int32_t CAudioModule::RegisterAdditionDataCallBack(uint32_t nHandle, SonmrAdditionCB pfnData, void* pUser) {
    return Unit().Call(&SONMR_API::pSONMR_RegisterAdditionDataCallBack, "RegisterAdditionDataCallBack", RuleB(nHandle),
                       nHandle, pfnData, pUser);
}
int32_t CAudioModule::SetPlayStatus(uint32_t nHandle, int32_t nStatus) {
    return Unit().Call(&SONMR_API::pSONMR_SetPlayStatus, "SetPlayStatus", RuleB(nHandle), nHandle, nStatus);
}
int32_t CAudioModule::GetMuxGlobalSystemTime(uint32_t nHandle, void* pTime) {
    return Unit().Call(&SONMR_API::pSONMR_GetMuxGlobalSystemTime, "GetMuxGlobalSystemTime", RuleB(nHandle), nHandle,
                       pTime);
}
int32_t CAudioModule::SetVolume(uint32_t nHandle, uint32_t nLevel) {
    // When this step fails the volume is left alone, and the last error is the one ControlSound
    // stored.
    if (ControlSound(nHandle, 0) != 0) return -1;
    return Unit().Call(&SONMR_API::pSONMR_SetVolume, "SetVolume", RuleB(nHandle), nHandle, nLevel);
}
int32_t CAudioModule::GetVolume(uint32_t nHandle, uint32_t* pLevel) {
    return Unit().Call(&SONMR_API::pSONMR_GetVolume, "GetVolume", RuleB(nHandle), nHandle, pLevel);
}
int32_t CAudioModule::ControlSound(uint32_t nHandle, int32_t bOn) {
    return Unit().Call(&SONMR_API::pSONMR_ControlSound, "ControlSound", RuleB(nHandle), nHandle, bOn);
}
int32_t CAudioModule::OpenQORAEC(uint32_t nHandle, int32_t bEnable) {
    return Unit().Call(&SONMR_API::pSONMR_OpenQORAEC, "OpenQORAEC", RuleB(nHandle, "OpenQORAEC"), nHandle, bEnable);
}
int32_t CAudioModule::CreateInterComHandle(uint32_t nCapture, uint32_t nPlay, uint32_t* pHandle) {
    // The intercom handle does not exist yet when creation fails, so the error is read from the
    // capture handle.
    return Unit().Call(&SONMR_API::pSONMR_CreateInterComHandle, "CreateInterComHandle",
                       RuleB(nCapture, "CreateInterComHandle"), nCapture, nPlay, pHandle);
}
int32_t CAudioModule::ReleaseInterComHandle(uint32_t nHandle) {
    return Unit().Call(&SONMR_API::pSONMR_ReleaseInterComHandle, "ReleaseInterComHandle",
                       RuleB(nHandle, "ReleaseInterComHandle"), nHandle);
}

int32_t CAudioModule::CreatePlayHandle(uint32_t* pHandle, const char* pszDevice) {
    // Does not use rule A because a failure here is also logged with the library's number, the
    // handle value and the device name.
    const std::optional<int32_t> nResult = Unit().Call(&SONMR_API::pSONMR_CreatePlayHandle, "CreatePlayHandle",
                                                       ResultIfReached<int32_t>(), pHandle, pszDevice);
    // The library was not reached, so asking it for an error number would be pointless.
    if (!nResult) return -1;
    if (*nResult == SONMR_SUCCESS) return 0;
    // Asks with handle 0, as no play handle was created. The number is only logged; the last error
    // becomes the fixed 600 below.
    const int32_t nLibraryError =
        Unit().Call(&SONMR_API::pSONMR_GetLastError, "GetLastError", ResultAsIs<int32_t>(LIB_LIBRARY_FAILED), 0);
    // Null arguments are replaced before formatting: a null pHandle prints -1 and a null device an
    // empty text, because %s with a null pointer is undefined.
    WriteDebugLog("CreatePlayHandle GetSDKLastError: %d, %d, %s", nLibraryError,
                  pHandle ? static_cast<int32_t>(*pHandle) : -1, pszDevice ? pszDevice : "");
    SetSDKLastError(GF_ERROR_AUDIOSDK_ERROR);
    return -1;
}

int32_t CAudioModule::GetLastError(uint32_t nHandle) {
    // The result has three forms: -1 when the library was not reached, 0 when it answers 1, and
    // 600 for any other answer. The library's own number is therefore not passed on: an answer of
    // 7 gives 600.
    const std::optional<int32_t> nResult =
        Unit().Call(&SONMR_API::pSONMR_GetLastError, "GetLastError", ResultIfReached<int32_t>(), nHandle);
    if (!nResult) return -1;
    return *nResult == SONMR_SUCCESS ? 0 : static_cast<int32_t>(GF_ERROR_AUDIOSDK_ERROR);
}

}  // namespace gafren
