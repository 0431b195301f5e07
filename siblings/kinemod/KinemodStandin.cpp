// Player stand-in: hands out ports, keeps each port's stream and play state,
// counts the bytes it is fed and answers with the player's error codes.
// It does not decode; the settings it cannot act on are recorded per port.
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include "play/players/KinemodApi.h"
#include "siblings/common/StandinFrame.h"

namespace {

const char* const kLib = "Kinemod";

// The player's own error codes (what Kinevo_GetLastError returns).
enum EKinevoError : int32_t {
    KINEVO_NOERROR = 0,
    KINEVO_PARA_OVER = 1,
    KINEVO_ORDER_ERROR = 2,
    KINEVO_PORT_ERROR = 3,
    KINEVO_HEADER_ERROR = 4,
    KINEVO_BUF_OVER = 5,
    KINEVO_INJECTED = 6,
};

enum { kMaxPorts = 512, kHeaderSize = 40, kPictureWidth = 64, kPictureHeight = 48 };

struct Port {
    bool bOpen = false;
    bool bPlaying = false;
    bool bPaused = false;
    bool bSound = false;
    void* hWnd = nullptr;
    uint32_t nBufSize = 0;
    uint64_t nBytes = 0;
    uint32_t nBlocks = 0;
    int32_t nLastError = KINEVO_NOERROR;
    int32_t nNextSubPort = 1;
    std::map<std::string, std::string> settings;
};

std::mutex g_lock;
std::map<int32_t, Port> g_ports;
int32_t g_nLastFreeError = KINEVO_NOERROR;  // error of calls that name no valid port
uint16_t g_nVolume = 0x7fff;

bool Injected(const char* pszEntry, Port* pPort) {
    int32_t nCode = KINEVO_INJECTED;
    if (!standin::ShouldFail(pszEntry, KINEVO_INJECTED, &nCode))
        return false;
    if (pPort)
        pPort->nLastError = nCode;
    else
        g_nLastFreeError = nCode;
    return true;
}

// Common entry: log, find the port, apply injection. Null when the call fails.
Port* Enter(const char* pszEntry, int32_t nPort) {
    standin::LogCall(kLib, pszEntry, "%d", nPort);
    auto it = g_ports.find(nPort);
    if (it == g_ports.end()) {
        g_nLastFreeError = KINEVO_PORT_ERROR;
        return nullptr;
    }
    if (Injected(pszEntry, &it->second))
        return nullptr;
    it->second.nLastError = KINEVO_NOERROR;
    return &it->second;
}

int32_t Fail(Port* pPort, int32_t nCode) {
    pPort->nLastError = nCode;
    return 0;
}

int32_t Setting(const char* pszEntry, int32_t nPort, const std::string& strValue) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter(pszEntry, nPort);
    if (!pPort)
        return 0;
    pPort->settings[pszEntry] = strValue;
    return 1;
}

std::string Num(int64_t n) { return std::to_string(n); }

// The stand-in's picture: a complete 8x8 grey baseline JPEG.
const uint8_t kJpeg[] = {
#include "siblings/kinemod/grey8x8.jpg.inc"
};

}  // namespace

// Ports, streams and play state.

STANDIN_EXPORT int32_t Kinevo_GetPort(int32_t* pPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, "Kinevo_GetPort", "%s", pPort ? "out" : "null");
    if (!pPort) {
        g_nLastFreeError = KINEVO_PARA_OVER;
        return 0;
    }
    if (Injected("Kinevo_GetPort", nullptr))
        return 0;
    for (int32_t n = 0; n < kMaxPorts; ++n) {
        if (g_ports.find(n) == g_ports.end()) {
            g_ports[n] = Port();
            *pPort = n;
            return 1;
        }
    }
    g_nLastFreeError = KINEVO_BUF_OVER;
    return 0;
}

STANDIN_EXPORT int32_t Kinevo_FreePort(int32_t nPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!Enter("Kinevo_FreePort", nPort))
        return 0;
    g_ports.erase(nPort);
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_GetLastError(int32_t nPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, "Kinevo_GetLastError", "%d", nPort);
    auto it = g_ports.find(nPort);
    return it == g_ports.end() ? g_nLastFreeError : it->second.nLastError;
}

STANDIN_EXPORT int32_t Kinevo_SetMemoryLimit(int32_t nPort, uint32_t nLimit, uint32_t nFlags) {
    return Setting("Kinevo_SetMemoryLimit", nPort, Num(nLimit) + "," + Num(nFlags));
}

STANDIN_EXPORT int32_t Kinevo_OpenStream(int32_t nPort, const uint8_t* pHeader, uint32_t nHeadLen,
                                         uint32_t nBufSize) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_OpenStream", nPort);
    if (!pPort)
        return 0;
    if (pPort->bOpen)
        return Fail(pPort, KINEVO_ORDER_ERROR);
    // The stream opens with the 40-byte media header, magic "ZOWP".
    if (!pHeader || nHeadLen < kHeaderSize || std::memcmp(pHeader, "ZOWP", 4) != 0)
        return Fail(pPort, KINEVO_HEADER_ERROR);
    pPort->bOpen = true;
    pPort->nBufSize = nBufSize;
    pPort->nBytes = 0;
    pPort->nBlocks = 0;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_OpenStreamAdvanced(int32_t nPort, int32_t nProtocol, void* pSession,
                                                 uint32_t nBufSize) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_OpenStreamAdvanced", nPort);
    if (!pPort)
        return 0;
    if (pPort->bOpen)
        return Fail(pPort, KINEVO_ORDER_ERROR);
    if (!pSession || nProtocol != 1)
        return Fail(pPort, KINEVO_PARA_OVER);
    pPort->bOpen = true;
    pPort->nBufSize = nBufSize;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_CloseStream(int32_t nPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_CloseStream", nPort);
    if (!pPort)
        return 0;
    if (!pPort->bOpen)
        return Fail(pPort, KINEVO_ORDER_ERROR);
    pPort->bOpen = pPort->bPlaying = pPort->bPaused = false;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_InputData(int32_t nPort, const uint8_t* pBuf, uint32_t nSize) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_InputData", nPort);
    if (!pPort)
        return 0;
    if (!pPort->bOpen)
        return Fail(pPort, KINEVO_ORDER_ERROR);
    if (!pBuf && nSize)
        return Fail(pPort, KINEVO_PARA_OVER);
    pPort->nBytes += nSize;
    ++pPort->nBlocks;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_Play(int32_t nPort, void* hWnd) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_Play", nPort);
    if (!pPort)
        return 0;
    if (!pPort->bOpen)
        return Fail(pPort, KINEVO_ORDER_ERROR);
    pPort->hWnd = hWnd;
    pPort->bPlaying = true;
    pPort->bPaused = false;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_Stop(int32_t nPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_Stop", nPort);
    if (!pPort)
        return 0;
    pPort->bPlaying = pPort->bPaused = false;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_Pause(int32_t nPort, uint32_t nPause) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_Pause", nPort);
    if (!pPort)
        return 0;
    if (!pPort->bPlaying)
        return Fail(pPort, KINEVO_ORDER_ERROR);
    pPort->bPaused = nPause != 0;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_PlaySound(int32_t nPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_PlaySound", nPort);
    if (!pPort)
        return 0;
    for (auto& entry : g_ports)
        entry.second.bSound = false;  // one port plays sound at a time
    pPort->bSound = true;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_StopSound(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, "Kinevo_StopSound", "%s", "");
    if (Injected("Kinevo_StopSound", nullptr))
        return 0;
    for (auto& entry : g_ports)
        entry.second.bSound = false;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_SetVolume(int32_t nPort, uint16_t nVolume) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, "Kinevo_SetVolume", "%d,%u", nPort, nVolume);
    if (!Enter("Kinevo_SetVolume", nPort))
        return 0;
    g_nVolume = nVolume;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_GetVolume(int32_t nPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!Enter("Kinevo_GetVolume", nPort))
        return 0;
    return g_nVolume;
}

STANDIN_EXPORT int32_t Kinevo_GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_GetPictureSize", nPort);
    if (!pPort)
        return 0;
    if (!pWidth || !pHeight)
        return Fail(pPort, KINEVO_PARA_OVER);
    if (!pPort->bOpen)
        return Fail(pPort, KINEVO_ORDER_ERROR);
    *pWidth = kPictureWidth;
    *pHeight = kPictureHeight;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_GetSourceBufferRemain(int32_t nPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_GetSourceBufferRemain", nPort);
    return pPort ? static_cast<int32_t>(pPort->nBytes % (pPort->nBufSize ? pPort->nBufSize : 1)) : 0;
}

STANDIN_EXPORT int32_t Kinevo_ResetSourceBuffer(int32_t nPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_ResetSourceBuffer", nPort);
    if (!pPort)
        return 0;
    pPort->nBytes = 0;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_GetPlayedTime(int32_t nPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_GetPlayedTime", nPort);
    return pPort ? static_cast<int32_t>(pPort->nBlocks) : 0;
}

STANDIN_EXPORT int32_t Kinevo_GetPlayedTimeEx(int32_t nPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_GetPlayedTimeEx", nPort);
    return pPort ? static_cast<int32_t>(pPort->nBlocks) : 0;
}

STANDIN_EXPORT int32_t Kinevo_FEC_GetPort(int32_t nPort, int32_t* pSubPort, uint32_t nPlace,
                                          uint32_t nCorrect) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_FEC_GetPort", nPort);
    if (!pPort)
        return 0;
    if (!pSubPort)
        return Fail(pPort, KINEVO_PARA_OVER);
    *pSubPort = pPort->nNextSubPort++;
    pPort->settings["Kinevo_FEC_GetPort"] = Num(nPlace) + "," + Num(nCorrect);
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_SetStreamType(int32_t nPort, uint32_t nType) {
    return Setting("Kinevo_SetStreamType", nPort, Num(nType));
}

// A 24-bit BMP of the port's block counter (one grey level per block).
STANDIN_EXPORT int32_t Kinevo_GetBMP(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_GetBMP", nPort);
    if (!pPort)
        return 0;
    if (!pBuf || !pOut)
        return Fail(pPort, KINEVO_PARA_OVER);
    if (!pPort->bOpen)
        return Fail(pPort, KINEVO_ORDER_ERROR);
    const uint32_t nRow = kPictureWidth * 3;
    const uint32_t nImage = nRow * kPictureHeight;
    const uint32_t nTotal = 54 + nImage;
    if (nSize < nTotal)
        return Fail(pPort, KINEVO_BUF_OVER);
    std::memset(pBuf, 0, 54);
    auto put32 = [pBuf](uint32_t nAt, uint32_t n) {
        for (int i = 0; i < 4; ++i)
            pBuf[nAt + i] = static_cast<uint8_t>(n >> (8 * i));
    };
    pBuf[0] = 'B';
    pBuf[1] = 'M';
    put32(2, nTotal);
    put32(10, 54);
    put32(14, 40);
    put32(18, kPictureWidth);
    put32(22, kPictureHeight);
    pBuf[26] = 1;
    pBuf[28] = 24;
    put32(34, nImage);
    std::memset(pBuf + 54, static_cast<int>(pPort->nBlocks & 0xff), nImage);
    *pOut = nTotal;
    return 1;
}

// Settings the stand-in only records for the port.
#define SETTING0(name)                                                                        \
    STANDIN_EXPORT int32_t name(int32_t nPort) { return Setting(#name, nPort, "1"); }
#define SETTING1(name, T1)                                                                    \
    STANDIN_EXPORT int32_t name(int32_t nPort, T1 a) { return Setting(#name, nPort, Num(a)); }
#define SETTING2(name, T1, T2)                                                                \
    STANDIN_EXPORT int32_t name(int32_t nPort, T1 a, T2 b) {                                  \
        return Setting(#name, nPort, Num(a) + "," + Num(b));                                  \
    }
#define SETTING3(name, T1, T2, T3)                                                            \
    STANDIN_EXPORT int32_t name(int32_t nPort, T1 a, T2 b, T3 c) {                            \
        return Setting(#name, nPort, Num(a) + "," + Num(b) + "," + Num(c));                   \
    }
#define POINTER_SETTING(name)                                                                 \
    STANDIN_EXPORT int32_t name(int32_t nPort, void* p) {                                     \
        return p ? Setting(#name, nPort, "set") : Setting(#name, nPort, "null");              \
    }

SETTING1(Kinevo_SetDelayPlayTime, int32_t)
SETTING1(Kinevo_SetDisplayBuf, uint32_t)
SETTING1(Kinevo_SetStreamOpenMode, uint32_t)
SETTING1(Kinevo_FEC_DelPort, uint32_t)
SETTING1(Kinevo_FEC_SetCurrentPTZPort, uint32_t)
SETTING1(Kinevo_FEC_SetPTZOutLineShowMode, uint32_t)
SETTING1(Kinevo_SetTrackDurationTime, int32_t)
SETTING1(Kinevo_GetBufferValue, uint32_t)
SETTING1(Kinevo_SetDecodeFrameType, uint32_t)
SETTING1(Kinevo_EnablePOS, uint32_t)
SETTING1(Kinevo_SetDecodeEngineEx, uint32_t)
SETTING1(Kinevo_SetSycGroup, uint32_t)
SETTING1(Kinevo_SetDecodeERC, uint32_t)
SETTING1(Kinevo_SetAudioThreadModel, uint32_t)
SETTING1(Kinevo_AdjustWaveAudio, int32_t)
SETTING1(Kinevo_IgnoreHeaderAudioDefine, uint32_t)
SETTING1(Kinevo_ResetBuffer, uint32_t)
SETTING2(Kinevo_SetTimerType, uint32_t, uint32_t)
SETTING2(Kinevo_RenderPrivateData, uint32_t, uint32_t)
SETTING2(Kinevo_SetOverlayPriInfoFlag, uint32_t, uint32_t)
SETTING2(Kinevo_SetDecodeOrDisplayMode, int32_t, int32_t)
SETTING2(Kinevo_SetPanoramaDisplayEffect, uint32_t, uint32_t)
SETTING3(Kinevo_RenderPrivateDataEx, uint32_t, uint32_t, uint32_t)
SETTING3(Kinevo_SetRunTimeInfoCallbackType, int32_t, int32_t, int32_t)
SETTING3(Kinevo_IdleAutoRefreshEx, uint32_t, uint32_t, uint32_t)
SETTING3(Kinevo_SetPrivateFrameInterpolation, uint32_t, uint32_t, uint32_t)
SETTING0(Kinevo_FEC_Enable)
SETTING0(Kinevo_FEC_Disable)
SETTING0(Kinevo_Fast)
SETTING0(Kinevo_Slow)
SETTING0(Kinevo_OneByOne)
SETTING0(Kinevo_RefreshPlay)
SETTING0(Kinevo_ReversePlay)
SETTING0(Kinevo_PlaySoundShare)
SETTING0(Kinevo_StopSoundShare)
SETTING0(Kinevo_GetSpecialData)
POINTER_SETTING(Kinevo_SetPicOrRegionFillPara)
POINTER_SETTING(Kinevo_SR_Rotate)
POINTER_SETTING(Kinevo_GetEngineSupport)
POINTER_SETTING(Kinevo_GetSystemTime)

STANDIN_EXPORT int32_t Kinevo_SetDisplayCallBack(int32_t nPort, KinevoDisplayCB pfn) {
    return Setting("Kinevo_SetDisplayCallBack", nPort, pfn ? "set" : "null");
}
STANDIN_EXPORT int32_t Kinevo_RigisterDrawFun(int32_t nPort, KinevoDrawCB pfn, int32_t nUser) {
    return Setting("Kinevo_RigisterDrawFun", nPort, std::string(pfn ? "set," : "null,") + Num(nUser));
}
STANDIN_EXPORT int32_t Kinevo_SetAdditionDataCallBack(int32_t nPort, uint32_t nType,
                                                      KinevoAdditionDataCB pfn, int32_t nUser) {
    return Setting("Kinevo_SetAdditionDataCallBack", nPort,
                   Num(nType) + (pfn ? ",set," : ",null,") + Num(nUser));
}
STANDIN_EXPORT int32_t Kinevo_FEC_SetCallBack(int32_t nPort, uint32_t nSubPort, KinevoFecDrawCB pfn,
                                              void*) {
    return Setting("Kinevo_FEC_SetCallBack", nPort, Num(nSubPort) + (pfn ? ",set" : ",null"));
}
STANDIN_EXPORT int32_t Kinevo_SetEncryptTypeCallBack(int32_t nPort, uint32_t nType,
                                                     KinevoEncryptTypeCB pfn, int32_t nUser) {
    return Setting("Kinevo_SetEncryptTypeCallBack", nPort,
                   Num(nType) + (pfn ? ",set," : ",null,") + Num(nUser));
}
STANDIN_EXPORT int32_t Kinevo_SetRunTimeInfoCallBackEx(int32_t nPort, int32_t nModule,
                                                       KinevoRunTimeInfoCB pfn, void*) {
    return Setting("Kinevo_SetRunTimeInfoCallBackEx", nPort, Num(nModule) + (pfn ? ",set" : ",null"));
}
STANDIN_EXPORT int32_t Kinevo_RegisterAudioDrawFun(int32_t nPort, KinevoAudioDrawCB pfn, void*) {
    return Setting("Kinevo_RegisterAudioDrawFun", nPort, pfn ? "set" : "null");
}
STANDIN_EXPORT int32_t Kinevo_SetSecretKey(int32_t nPort, uint32_t nType, const char* pKey,
                                           uint32_t nKeyBits) {
    // The key itself never goes into the call log.
    return pKey ? Setting("Kinevo_SetSecretKey", nPort, Num(nType) + "," + Num(nKeyBits)) : 0;
}
STANDIN_EXPORT int32_t Kinevo_SelectIntelInfoFeatureToDraw(int32_t nPort, void* pList, int32_t bEnable,
                                                           int32_t nMode, uint64_t nValue) {
    if (!pList)
        return 0;
    return Setting("Kinevo_SelectIntelInfoFeatureToDraw", nPort,
                   Num(bEnable) + "," + Num(nMode) + "," + Num(static_cast<int64_t>(nValue)));
}
STANDIN_EXPORT int32_t Kinevo_FEC_SetWnd(int32_t nPort, uint32_t nSubPort, void* hWnd) {
    return Setting("Kinevo_FEC_SetWnd", nPort, Num(nSubPort) + (hWnd ? ",wnd" : ",null"));
}
STANDIN_EXPORT int32_t Kinevo_FEC_SetParam(int32_t nPort, uint32_t nSubPort, void* pParam) {
    return pParam ? Setting("Kinevo_FEC_SetParam", nPort, Num(nSubPort)) : 0;
}
STANDIN_EXPORT int32_t Kinevo_FEC_GetParam(int32_t nPort, uint32_t nSubPort, void* pParam) {
    return pParam ? Setting("Kinevo_FEC_GetParam", nPort, Num(nSubPort)) : 0;
}
STANDIN_EXPORT int32_t Kinevo_FEC_Scan(int32_t nPort, int32_t nMode, float fSpeed, int64_t nArg1,
                                       int64_t nArg2, int32_t nFlag) {
    return Setting("Kinevo_FEC_Scan", nPort,
                   Num(nMode) + "," + std::to_string(fSpeed) + "," + Num(nArg1) + "," + Num(nArg2) +
                       "," + Num(nFlag));
}
STANDIN_EXPORT int32_t Kinevo_FEC_GetCurrentPTZPort(int32_t nPort, float fX, float fY, int32_t* pOut) {
    if (!pOut)
        return 0;
    *pOut = 1;
    return Setting("Kinevo_FEC_GetCurrentPTZPort", nPort, std::to_string(fX) + "," + std::to_string(fY));
}
STANDIN_EXPORT int32_t Kinevo_FEC_Capture(int32_t nPort, uint32_t nSubPort, uint32_t nType, void* p) {
    return p ? Setting("Kinevo_FEC_Capture", nPort, Num(nSubPort) + "," + Num(nType)) : 0;
}
STANDIN_EXPORT int32_t Kinevo_FEC_PTZ2WindowEx(int32_t nPort, int32_t nPtz, int32_t nCur,
                                               KINEVO_FEC_POINT a, KINEVO_FEC_POINT, KINEVO_FEC_POINT,
                                               int64_t, int64_t) {
    return Setting("Kinevo_FEC_PTZ2WindowEx", nPort,
                   Num(nPtz) + "," + Num(nCur) + "," + std::to_string(a.fX) + "," + std::to_string(a.fY));
}
STANDIN_EXPORT int32_t Kinevo_FEC_GetViewParam(int32_t nPort, uint32_t nSubPort, uint32_t nKind,
                                               float* pValue) {
    if (!pValue)
        return 0;
    *pValue = 0.0f;
    return Setting("Kinevo_FEC_GetViewParam", nPort, Num(nSubPort) + "," + Num(nKind));
}
STANDIN_EXPORT int32_t Kinevo_FEC_SetViewParam(int32_t nPort, uint32_t nSubPort, uint32_t nKind,
                                               float fValue) {
    return Setting("Kinevo_FEC_SetViewParam", nPort,
                   Num(nSubPort) + "," + Num(nKind) + "," + std::to_string(fValue));
}
STANDIN_EXPORT int32_t Kinevo_FEC_SetDisplayRegion(int32_t nPort, uint32_t nSubPort, int32_t nA,
                                                   int32_t nB, int64_t nC, int64_t nD, int32_t nE) {
    return Setting("Kinevo_FEC_SetDisplayRegion", nPort,
                   Num(nSubPort) + "," + Num(nA) + "," + Num(nB) + "," + Num(nC) + "," + Num(nD) + "," +
                       Num(nE));
}
STANDIN_EXPORT int32_t Kinevo_FEC_SetCorrectEffect(int32_t nPort, uint32_t nSubPort, uint32_t nKind,
                                                   float fValue) {
    return Setting("Kinevo_FEC_SetCorrectEffect", nPort,
                   Num(nSubPort) + "," + Num(nKind) + "," + std::to_string(fValue));
}
STANDIN_EXPORT int32_t Kinevo_FEC_GetSpecialViewParam(int32_t nPort, uint32_t nSubPort, int32_t nA,
                                                      int32_t nB, int64_t nC) {
    return Setting("Kinevo_FEC_GetSpecialViewParam", nPort,
                   Num(nSubPort) + "," + Num(nA) + "," + Num(nB) + "," + Num(nC));
}
STANDIN_EXPORT int32_t Kinevo_FEC_Set3DModelParam(int32_t nPort, uint32_t nSubPort, int32_t nType,
                                                  void* pParam) {
    return pParam ? Setting("Kinevo_FEC_Set3DModelParam", nPort, Num(nSubPort) + "," + Num(nType)) : 0;
}
STANDIN_EXPORT int32_t Kinevo_GetD3DCapture(int32_t nPort, int32_t nType, void* pOut) {
    return pOut ? Setting("Kinevo_GetD3DCapture", nPort, Num(nType)) : 0;
}
STANDIN_EXPORT int32_t Kinevo_SR_SetConfig(int32_t nPort, uint32_t nType, void* pConfig) {
    return pConfig ? Setting("Kinevo_SR_SetConfig", nPort, Num(nType)) : 0;
}
STANDIN_EXPORT int32_t Kinevo_GetDecodeOrDisplayMode(int32_t nPort, int32_t* pDecodeType,
                                                     int32_t* pDisplayEngine) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_GetDecodeOrDisplayMode", nPort);
    if (!pPort || !pDecodeType || !pDisplayEngine)
        return 0;
    *pDecodeType = *pDisplayEngine = 0;
    return 1;
}
STANDIN_EXPORT int32_t Kinevo_OverlayPicture(int32_t nPort, void* pPicture, uint32_t nSize, uint8_t nFlag,
                                             int64_t nArg) {
    return pPicture ? Setting("Kinevo_OverlayPicture", nPort,
                              Num(nSize) + "," + Num(nFlag) + "," + Num(nArg))
                    : 0;
}
STANDIN_EXPORT int32_t Kinevo_SetVideoWindow(int32_t nPort, uint32_t nRegion, void* hWnd) {
    return Setting("Kinevo_SetVideoWindow", nPort, Num(nRegion) + (hWnd ? ",wnd" : ",null"));
}
STANDIN_EXPORT int32_t Kinevo_SetDisplayRegion(int32_t nPort, uint32_t nRegion, void* pRect, void* hWnd,
                                               uint8_t bEnable) {
    return Setting("Kinevo_SetDisplayRegion", nPort,
                   Num(nRegion) + (pRect ? ",rect" : ",null") + (hWnd ? ",wnd," : ",null,") + Num(bEnable));
}
STANDIN_EXPORT int32_t Kinevo_PlayAudioWaveform(int32_t nPort, void* pTarget, int64_t nArg) {
    return Setting("Kinevo_PlayAudioWaveform", nPort, std::string(pTarget ? "set," : "null,") + Num(nArg));
}
STANDIN_EXPORT int32_t Kinevo_GetPanoramaSphereViewParam(int32_t nPort, uint32_t nType, float* pValue,
                                                         uint32_t nArg) {
    if (!pValue)
        return 0;
    *pValue = 0.0f;
    return Setting("Kinevo_GetPanoramaSphereViewParam", nPort, Num(nType) + "," + Num(nArg));
}
STANDIN_EXPORT int32_t Kinevo_SetPanoramaSphereViewParam(int32_t nPort, uint32_t nType, float fValue,
                                                         uint32_t nArg) {
    return Setting("Kinevo_SetPanoramaSphereViewParam", nPort,
                   Num(nType) + "," + std::to_string(fValue) + "," + Num(nArg));
}
STANDIN_EXPORT int32_t Kinevo_GetJPEG(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) {
    std::lock_guard<std::mutex> guard(g_lock);
    Port* pPort = Enter("Kinevo_GetJPEG", nPort);
    if (!pPort)
        return 0;
    if (!pBuf || !pOut)
        return Fail(pPort, KINEVO_PARA_OVER);
    if (!pPort->bOpen)
        return Fail(pPort, KINEVO_ORDER_ERROR);
    if (nSize < sizeof(kJpeg))
        return Fail(pPort, KINEVO_BUF_OVER);
    std::memcpy(pBuf, kJpeg, sizeof(kJpeg));
    *pOut = sizeof(kJpeg);
    return 1;
}
STANDIN_EXPORT int32_t Kinevo_ConvertToJpegFile(void* pSrc, uint32_t nSize, uint32_t nWidth,
                                                uint32_t nHeight, uint32_t nType, const char* pPath) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, "Kinevo_ConvertToJpegFile", "%u,%u,%u,%u", nSize, nWidth, nHeight, nType);
    if (Injected("Kinevo_ConvertToJpegFile", nullptr))
        return 0;
    if (!pSrc || !pPath || !nSize) {
        g_nLastFreeError = KINEVO_PARA_OVER;
        return 0;
    }
    std::ofstream out(pPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(kJpeg), sizeof(kJpeg));
    if (!out) {
        g_nLastFreeError = KINEVO_BUF_OVER;
        return 0;
    }
    return 1;
}

// Every definition above has the type the library's table expects.
#define KINEVO_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
KINEVO_API_LIST(KINEVO_CHECK)
#undef KINEVO_CHECK

STANDIN_LIBRARY("Kinemod")
