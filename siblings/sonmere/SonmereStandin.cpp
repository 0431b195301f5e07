// Audio intercom stand-in: devices, capture and play handles with their
// state, the audio processing module it loads, and its error numbers.
// Every function answers 1 for success.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include "siblings/abi/SonmereApi.h"
#include "siblings/common/StandinFrame.h"

namespace {

const char* const kLib = "Sonmere";
enum : int32_t { SONMR_OK = 1, SONMR_FAIL = 0 };
enum ESonmrError : int32_t { SONMR_ERR_NONE = 0, SONMR_ERR_PARAM = 2, SONMR_ERR_HANDLE = 3, SONMR_ERR_ORDER = 4,
                             SONMR_ERR_LOAD = 5, SONMR_ERR_INJECTED = 6 };
enum EHandleKind { HANDLE_CAPTURE, HANDLE_PLAY, HANDLE_INTERCOM };
enum : uint32_t { SONMR_DEVICES = 1, SONMR_FIRST_HANDLE = 1 };

struct Handle {
    EHandleKind eKind = HANDLE_CAPTURE;
    bool bRunning = false;
    bool bOpen = false;
    bool bSound = false;
    uint32_t nVolume = 50;
    uint64_t nBytes = 0;
};

std::mutex g_lock;
std::map<uint32_t, Handle> g_handles;
uint32_t g_nNextHandle = SONMR_FIRST_HANDLE;
int32_t g_nLastError = SONMR_ERR_NONE;
int32_t g_nEngine = 0;
void* g_hApm = nullptr;  // the processing module's library
void* g_pApmModule = nullptr;
using PfnSonfrClose = int32_t (*)(void*);

int32_t Fail(int32_t nCode) {
    g_nLastError = nCode;
    return SONMR_FAIL;
}

// Logs the call; true, with the library's error set, when it is told to fail.
template <typename... Args>
bool Injected(const char* pszEntry, const char* pszFormat, Args... args) {
    int32_t nCode = SONMR_ERR_INJECTED;
    if (!standin::CallFails(kLib, pszEntry, SONMR_ERR_INJECTED, &nCode, pszFormat, args...))
        return false;
    g_nLastError = nCode;
    return true;
}

Handle* Find(const char* pszEntry, uint32_t nHandle) {
    if (Injected(pszEntry, "%u", nHandle))
        return nullptr;
    auto it = g_handles.find(nHandle);
    if (it == g_handles.end()) {
        g_nLastError = SONMR_ERR_HANDLE;
        return nullptr;
    }
    return &it->second;
}

int32_t NewHandle(const char* pszEntry, uint32_t* pHandle, EHandleKind eKind) {
    if (Injected(pszEntry, "%s", pHandle ? "out" : "null"))
        return SONMR_FAIL;
    if (!pHandle)
        return Fail(SONMR_ERR_PARAM);
    Handle handle;
    handle.eKind = eKind;
    *pHandle = g_nNextHandle++;
    g_handles[*pHandle] = handle;
    return SONMR_OK;
}

int32_t Count(const char* pszEntry, uint32_t* pNum) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected(pszEntry, "%s", pNum ? "out" : "null"))
        return SONMR_FAIL;
    if (!pNum)
        return Fail(SONMR_ERR_PARAM);
    *pNum = SONMR_DEVICES;
    return SONMR_OK;
}

int32_t Name(const char* pszEntry, uint32_t nIndex, char* pszName, uint32_t nSize, const char* pszDevice) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected(pszEntry, "%u", nIndex))
        return SONMR_FAIL;
    if (!pszName || nIndex >= SONMR_DEVICES || nSize <= std::string(pszDevice).size())
        return Fail(SONMR_ERR_PARAM);
    std::snprintf(pszName, nSize, "%s", pszDevice);
    return SONMR_OK;
}

template <typename Fn>
int32_t OnHandle(const char* pszEntry, uint32_t nHandle, EHandleKind eKind, Fn fn) {
    std::lock_guard<std::mutex> guard(g_lock);
    Handle* p = Find(pszEntry, nHandle);
    if (!p)
        return SONMR_FAIL;
    if (p->eKind != eKind)
        return Fail(SONMR_ERR_HANDLE);
    return fn(*p) ? SONMR_OK : Fail(SONMR_ERR_ORDER);
}

int32_t Release(const char* pszEntry, uint32_t nHandle, EHandleKind eKind) {
    std::lock_guard<std::mutex> guard(g_lock);
    Handle* p = Find(pszEntry, nHandle);
    if (!p)
        return SONMR_FAIL;
    if (p->eKind != eKind)
        return Fail(SONMR_ERR_HANDLE);
    g_handles.erase(nHandle);
    return SONMR_OK;
}

int32_t PathCall(const char* pszEntry, const char* pszPath) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected(pszEntry, "%s", pszPath ? pszPath : "null"))
        return SONMR_FAIL;
    return pszPath ? SONMR_OK : Fail(SONMR_ERR_PARAM);
}

int32_t PlainCall(const char* pszEntry) {
    std::lock_guard<std::mutex> guard(g_lock);
    return Injected(pszEntry, "%s", "") ? SONMR_FAIL : SONMR_OK;
}

}  // namespace

STANDIN_EXPORT int32_t SONMR_GetSoundCardNum(uint32_t* pNum) { return Count("SONMR_GetSoundCardNum", pNum); }
STANDIN_EXPORT int32_t SONMR_GetOneSoundCardInfo(uint32_t nIndex, void* pInfo) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected("SONMR_GetOneSoundCardInfo", "%u", nIndex))
        return SONMR_FAIL;
    return pInfo && nIndex < SONMR_DEVICES ? SONMR_OK : Fail(SONMR_ERR_PARAM);
}
STANDIN_EXPORT int32_t SONMR_GetCaptureDeviceNum(uint32_t* pNum) { return Count("SONMR_GetCaptureDeviceNum", pNum); }
STANDIN_EXPORT int32_t SONMR_GetOneCaptureDeviceName(uint32_t nIndex, char* pszName, uint32_t nSize) {
    return Name("SONMR_GetOneCaptureDeviceName", nIndex, pszName, nSize, "standin-microphone");
}
STANDIN_EXPORT int32_t SONMR_GetPlayDeviceNum(uint32_t* pNum) { return Count("SONMR_GetPlayDeviceNum", pNum); }
STANDIN_EXPORT int32_t SONMR_GetOnePlayDeviceName(uint32_t nIndex, char* pszName, uint32_t nSize) {
    return Name("SONMR_GetOnePlayDeviceName", nIndex, pszName, nSize, "standin-speaker");
}
STANDIN_EXPORT int32_t SONMR_CreateCaptureHandle(uint32_t* pHandle, const char*) {
    std::lock_guard<std::mutex> guard(g_lock);
    return NewHandle("SONMR_CreateCaptureHandle", pHandle, HANDLE_CAPTURE);
}
STANDIN_EXPORT int32_t SONMR_CreatePlayHandle(uint32_t* pHandle, const char*) {
    std::lock_guard<std::mutex> guard(g_lock);
    return NewHandle("SONMR_CreatePlayHandle", pHandle, HANDLE_PLAY);
}
STANDIN_EXPORT int32_t SONMR_CreateInterComHandle(uint32_t nCapture, uint32_t nPlay, uint32_t* pHandle) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto itC = g_handles.find(nCapture);
    auto itP = g_handles.find(nPlay);
    if (itC == g_handles.end() || itP == g_handles.end() || itC->second.eKind != HANDLE_CAPTURE ||
        itP->second.eKind != HANDLE_PLAY)
        return Fail(SONMR_ERR_HANDLE);
    return NewHandle("SONMR_CreateInterComHandle", pHandle, HANDLE_INTERCOM);
}
STANDIN_EXPORT int32_t SONMR_ReleaseInterComHandle(uint32_t nHandle) {
    return Release("SONMR_ReleaseInterComHandle", nHandle, HANDLE_INTERCOM);
}
STANDIN_EXPORT int32_t SONMR_RegisterOutputDataCallBack(uint32_t nHandle, SonmrDataCB pfn, void*) {
    return OnHandle("SONMR_RegisterOutputDataCallBack", nHandle, HANDLE_CAPTURE, [pfn](Handle&) { return pfn != nullptr; });
}
STANDIN_EXPORT int32_t SONMR_RegisterOutputDataCallBackEx(uint32_t nHandle, SonmrDataExCB pfn, void*) {
    return OnHandle("SONMR_RegisterOutputDataCallBackEx", nHandle, HANDLE_CAPTURE, [pfn](Handle&) { return pfn != nullptr; });
}
STANDIN_EXPORT int32_t SONMR_RegisterDecodeDataCallBackEx(uint32_t nHandle, SonmrDataExCB pfn, void*) {
    return OnHandle("SONMR_RegisterDecodeDataCallBackEx", nHandle, HANDLE_PLAY, [pfn](Handle&) { return pfn != nullptr; });
}
namespace {
// Starts or stops a capture or play handle; refused when it already is so,
// and a play handle starts only with its stream open.
int32_t SetRunning(const char* pszEntry, uint32_t nHandle, EHandleKind eKind, bool bRun) {
    return OnHandle(pszEntry, nHandle, eKind, [eKind, bRun](Handle& h) {
        if (h.bRunning == bRun || (bRun && eKind == HANDLE_PLAY && !h.bOpen))
            return false;
        h.bRunning = bRun;
        return true;
    });
}
}  // namespace

STANDIN_EXPORT int32_t SONMR_StartCapture(uint32_t nHandle) {
    return SetRunning("SONMR_StartCapture", nHandle, HANDLE_CAPTURE, true);
}
STANDIN_EXPORT int32_t SONMR_StopCapture(uint32_t nHandle) {
    return SetRunning("SONMR_StopCapture", nHandle, HANDLE_CAPTURE, false);
}
STANDIN_EXPORT int32_t SONMR_ReleaseCaptureHandle(uint32_t nHandle) {
    return Release("SONMR_ReleaseCaptureHandle", nHandle, HANDLE_CAPTURE);
}
STANDIN_EXPORT int32_t SONMR_OpenStream(uint32_t nHandle, const AUDIO_PARAM* pParam) {
    return OnHandle("SONMR_OpenStream", nHandle, HANDLE_PLAY, [pParam](Handle& h) {
        if (!pParam || h.bOpen)
            return false;
        h.bOpen = true;
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_OpenStreamEx(uint32_t nHandle, const AUDIO_PARAM* pParam) {
    return OnHandle("SONMR_OpenStreamEx", nHandle, HANDLE_PLAY, [pParam](Handle& h) {
        if (!pParam || h.bOpen || !pParam->nChannels || !pParam->nSampleRate)
            return false;
        h.bOpen = true;
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_InputStreamData(uint32_t nHandle, const uint8_t* pData, uint32_t nLen) {
    return OnHandle("SONMR_InputStreamData", nHandle, HANDLE_PLAY, [pData, nLen](Handle& h) {
        if (!h.bOpen || (!pData && nLen))
            return false;
        h.nBytes += nLen;
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_StartPlay(uint32_t nHandle) {
    return SetRunning("SONMR_StartPlay", nHandle, HANDLE_PLAY, true);
}
STANDIN_EXPORT int32_t SONMR_StopPlay(uint32_t nHandle) {
    return SetRunning("SONMR_StopPlay", nHandle, HANDLE_PLAY, false);
}
STANDIN_EXPORT int32_t SONMR_ReleasePlayHandle(uint32_t nHandle) {
    return Release("SONMR_ReleasePlayHandle", nHandle, HANDLE_PLAY);
}
STANDIN_EXPORT int32_t SONMR_GetLastError(uint32_t) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_nLastError;
}
STANDIN_EXPORT int32_t SONMR_RegisterAudioPlayDBCallBack(uint32_t nHandle, SonmrLevelCB pfn, void*) {
    return OnHandle("SONMR_RegisterAudioPlayDBCallBack", nHandle, HANDLE_PLAY, [pfn](Handle&) { return pfn != nullptr; });
}
STANDIN_EXPORT int32_t SONMR_RegisterAdditionDataCallBack(uint32_t nHandle, SonmrAdditionCB pfn, void*) {
    return OnHandle("SONMR_RegisterAdditionDataCallBack", nHandle, HANDLE_PLAY, [pfn](Handle&) { return pfn != nullptr; });
}
STANDIN_EXPORT int32_t SONMR_LoadAudioDLL(const char* pszPath) { return PathCall("SONMR_LoadAudioDLL", pszPath); }
STANDIN_EXPORT int32_t SONMR_UnLoadAudioDLL(void) { return PlainCall("SONMR_UnLoadAudioDLL"); }
STANDIN_EXPORT int32_t SONMR_LoadAuRenderDLL(const char* pszPath) { return PathCall("SONMR_LoadAuRenderDLL", pszPath); }
STANDIN_EXPORT int32_t SONMR_UnLoadAuRenderDLL(void) { return PlainCall("SONMR_UnLoadAuRenderDLL"); }
STANDIN_EXPORT int32_t SONMR_SetPlayStatus(uint32_t nHandle, int32_t nStatus) {
    return OnHandle("SONMR_SetPlayStatus", nHandle, HANDLE_PLAY, [nStatus](Handle& h) {
        h.bRunning = nStatus != 0;
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_GetMuxGlobalSystemTime(uint32_t nHandle, void* pTime) {
    return OnHandle("SONMR_GetMuxGlobalSystemTime", nHandle, HANDLE_PLAY, [pTime](Handle&) { return pTime != nullptr; });
}
STANDIN_EXPORT int32_t SONMR_SetVolume(uint32_t nHandle, uint32_t nLevel) {
    return OnHandle("SONMR_SetVolume", nHandle, HANDLE_PLAY, [nLevel](Handle& h) {
        h.nVolume = nLevel;
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_GetVolume(uint32_t nHandle, uint32_t* pLevel) {
    return OnHandle("SONMR_GetVolume", nHandle, HANDLE_PLAY, [pLevel](Handle& h) {
        if (!pLevel)
            return false;
        *pLevel = h.nVolume;
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_ControlSound(uint32_t nHandle, int32_t bOn) {
    return OnHandle("SONMR_ControlSound", nHandle, HANDLE_PLAY, [bOn](Handle& h) {
        h.bSound = bOn != 0;
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_OpenQORAEC(uint32_t nHandle, int32_t) {
    return OnHandle("SONMR_OpenQORAEC", nHandle, HANDLE_CAPTURE, [](Handle&) { return true; });
}
STANDIN_EXPORT int32_t SONMR_SetPlayEngine(int32_t nEngine) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected("SONMR_SetPlayEngine", "%d", nEngine))
        return SONMR_FAIL;
    g_nEngine = nEngine;
    return SONMR_OK;
}

// The processing module is the library's own dependency, loaded from the
// path it is given.
STANDIN_EXPORT int32_t SONMR_LoadAPMDLL(const char* pszPath, void** ppModule) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected("SONMR_LoadAPMDLL", "%s", pszPath ? pszPath : "null"))
        return SONMR_FAIL;
    if (!pszPath || !ppModule)
        return Fail(SONMR_ERR_PARAM);
    if (g_hApm)
        return Fail(SONMR_ERR_ORDER);
    void* hApm = standin::OpenLibrary(pszPath);
    if (!hApm)
        return Fail(SONMR_ERR_LOAD);
    using PfnOpen = void* (*)();
    PfnOpen pfnOpen = reinterpret_cast<PfnOpen>(standin::LibrarySymbol(hApm, "SONFR_Open"));
    void* pModule = pfnOpen ? pfnOpen() : nullptr;
    if (!pModule) {
        standin::CloseLibrary(hApm);
        return Fail(SONMR_ERR_LOAD);
    }
    g_hApm = hApm;
    g_pApmModule = pModule;
    *ppModule = pModule;
    return SONMR_OK;
}

STANDIN_EXPORT int32_t SONMR_UnLoadAPMDLL(void* pModule) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected("SONMR_UnLoadAPMDLL", "%s", pModule ? "module" : "null"))
        return SONMR_FAIL;
    if (!g_hApm || pModule != g_pApmModule)
        return Fail(SONMR_ERR_HANDLE);
    PfnSonfrClose pfnClose = reinterpret_cast<PfnSonfrClose>(standin::LibrarySymbol(g_hApm, "SONFR_Close"));
    if (pfnClose)
        pfnClose(pModule);
    standin::CloseLibrary(g_hApm);
    g_hApm = nullptr;
    g_pApmModule = nullptr;
    return SONMR_OK;
}

#define SONMR_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
SONMR_API_LIST(SONMR_CHECK)
#undef SONMR_CHECK

STANDIN_LIBRARY("Sonmere")
