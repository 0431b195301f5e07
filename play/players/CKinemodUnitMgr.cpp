#include "play/players/CKinemodUnitMgr.h"

#include <cstring>

#include "core/libs/CLibUnit.h"
#include "core/libs/LibraryPathTable.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace {

KINEMOD_API g_KinemodApi;

const LIB_UNIT_TEXTS kKinemodTexts = {
    "CKinemodUnitMgr::LoadKinemodLib dll(Kinemod.dll) Already Load, m_iInitCount = %d\n",
    "CKinemodUnitMgr::LoadKinemodLib Load Succ, m_iInitCount = %d\n",
    "CKinemodUnitMgr::UnloadKinemodLib Not Load, m_iInitCount = %d\n",
    "CKinemodUnitMgr::UnloadKinemodLib, m_iInitCount = %d\n",
    "Load Kinemod failed[syserr: %d]\n",
};

CTableLibUnit<KINEMOD_API>& Unit() {
    static CTableLibUnit<KINEMOD_API> s_unit(kKinemodTexts, GF_ERROR_LOADPLAYERSDK_ERROR, 0, g_KinemodApi,
                                             LIB_UNIT_RESOLVER(KINEMOD_API, KINEVO_API_LIST));
    return s_unit;
}

bool CheckLoaded(const char* pszOperation) {
    if (Unit().IsLoaded())
        return true;
    WriteDebugLog("CKinemodUnitMgr::%s dll(Kinemod.dll) Not Load\n", pszOperation);
    return false;
}

// Result rule S: the player's non-zero result is success; a zero result stores
// 100 + the player's code for the port (a code of -1 thus stores 99).
int32_t ResultS(int32_t nPort, int32_t nResult) {
    if (nResult != 0)
        return 0;
    SetSDKLastError(static_cast<uint32_t>(GF_ERROR_PLAYER_BASE + GetKinemodUnitMgr()->GetLastError(nPort)));
    return -1;
}

// Result rule T: non-zero is success; the last error is left alone.
int32_t ResultT(int32_t nResult) { return nResult != 0 ? 0 : -1; }

}  // namespace

// Not loaded: a line and -1, last error untouched. Entry missing: 27 and -1.
#define KM_ENTER(op, fn)                                             \
    if (!CheckLoaded(op))                                            \
        return -1;                                                   \
    PFN_##fn pfn = g_KinemodApi.p##fn;                               \
    if (!pfn) {                                                      \
        SetSDKLastError(GF_ERROR_LOADPLAYERSDKPROC_ERROR);           \
        return -1;                                                   \
    }

// Entry missing logged first, for the operations whose line names the error.
#define KM_ENTER_LOGGED(op, fn)                                                         \
    if (!CheckLoaded(op))                                                               \
        return -1;                                                                      \
    PFN_##fn pfn = g_KinemodApi.p##fn;                                                  \
    if (!pfn) {                                                                         \
        WriteDebugLog("CKinemodUnitMgr::%s GF_ERROR_LOADPLAYERSDKPROC_ERROR\n", op);    \
        SetSDKLastError(GF_ERROR_LOADPLAYERSDKPROC_ERROR);                              \
        return -1;                                                                      \
    }

#define KM_S(op, fn, ...)                        \
    {                                            \
        KM_ENTER(op, fn)                         \
        return ResultS(nPort, pfn(__VA_ARGS__)); \
    }
#define KM_T(op, fn, ...)                 \
    {                                     \
        KM_ENTER(op, fn)                  \
        return ResultT(pfn(__VA_ARGS__)); \
    }
#define KM_V(op, fn, ...)       \
    {                           \
        KM_ENTER(op, fn)        \
        return pfn(__VA_ARGS__); \
    }

bool CKinemodUnitMgr::LoadKinemodLib() {
    return Unit().Load(GetLibraryPathLogged(LIB_ROW_KINEMOD));
}

bool CKinemodUnitMgr::UnloadKinemodLib() { return Unit().Unload(); }
bool CKinemodUnitMgr::IsLoaded() { return Unit().IsLoaded(); }
int32_t CKinemodUnitMgr::GetInitCount() { return Unit().GetInitCount(); }

KINEMOD_API* GetKinemodAPI() { return &g_KinemodApi; }

CKinemodUnitMgr* GetKinemodUnitMgr() {
    static CKinemodUnitMgr s_mgr;
    return &s_mgr;
}

int32_t CKinemodUnitMgr::OpenStream(int32_t nPort, const uint8_t* pHeader, uint32_t nLen, uint32_t nBufSize) {
    KM_ENTER("OpenStream", Kinevo_OpenStream)
    WriteDebugLog("CKinemodUnitMgr::OpenStream nPort[%d] nLen[%u] nBufSize[%u]\n", nPort, nLen, nBufSize);
    return ResultS(nPort, pfn(nPort, pHeader, nLen, nBufSize));
}
int32_t CKinemodUnitMgr::OpenStreamAdvanced(int32_t nPort, int32_t nProtocol, void* pSession, uint32_t nBufSize)
    KM_S("OpenStreamAdvanced", Kinevo_OpenStreamAdvanced, nPort, nProtocol, pSession, nBufSize)
int32_t CKinemodUnitMgr::CloseStream(int32_t nPort) KM_S("CloseStream", Kinevo_CloseStream, nPort)
int32_t CKinemodUnitMgr::Play(int32_t nPort, void* hWnd) KM_S("Play", Kinevo_Play, nPort, hWnd)
int32_t CKinemodUnitMgr::SetDelayPlayTime(int32_t nPort, int32_t nMs)
    KM_S("SetDelayPlayTime", Kinevo_SetDelayPlayTime, nPort, nMs)

namespace {
// The feature list handed to the player: items, count, two reserved words.
struct KINEVO_INTEL_ITEM {
    uint32_t nId;
    uint32_t nType;
    uint32_t aReserved[6];
};
struct KINEVO_INTEL_LIST {
    KINEVO_INTEL_ITEM* pItems;
    uint32_t nCount;
    uint64_t aReserved[2];
};
}  // namespace

int32_t CKinemodUnitMgr::DrawIntelInfoFeature(int32_t nPort, int32_t nId, int32_t nStatus, int32_t nType) {
    KM_ENTER("DrawIntelInfoFeature", Kinevo_SelectIntelInfoFeatureToDraw)
    WriteDebugLog("CKinemodUnitMgr::DrawIntelInfoFeature----id=%d,status=%d,type=%d", nId, nStatus, nType);
    KINEVO_INTEL_ITEM item = {};
    item.nId = static_cast<uint32_t>(nId);
    item.nType = static_cast<uint32_t>(nType);
    KINEVO_INTEL_LIST list = {};
    list.pItems = &item;
    list.nCount = 1;
    if (pfn(nPort, &list, nStatus, 0, 0) != 0)
        return 0;
    int32_t nError = GetLastError(nPort);
    WriteDebugLog("GetKinemodAPI()->pKinevo_SelectIntelInfoFeatureToDraw failed,err=%d", nError);
    SetSDKLastError(static_cast<uint32_t>(GF_ERROR_PLAYER_BASE + nError));
    return -1;
}

int32_t CKinemodUnitMgr::SelectIntelInfoFeatureToDraw(int32_t nPort, void* pList, int32_t bEnable, int32_t nMode,
                                                      uint64_t nValue) {
    KM_ENTER("SelectIntelInfoFeatureToDraw", Kinevo_SelectIntelInfoFeatureToDraw)
    if (!pList)
        return -1;
    uint32_t nNodes = 0;
    std::memcpy(&nNodes, static_cast<const uint8_t*>(pList) + 2 * sizeof(uint32_t), sizeof(nNodes));
    WriteDebugLog("CKinemodUnitMgr::SelectIntelInfoFeatureToDraw----NodeNumber=%d,bTrue=%d,nMode=%d",
                  static_cast<int32_t>(nNodes), bEnable, nMode);
    if (pfn(nPort, pList, bEnable, nMode, nValue) != 0)
        return 0;
    int32_t nError = GetLastError(nPort);
    WriteDebugLog("GetKinemodAPI()->pKinevo_SelectIntelInfoFeatureToDraw failed,err=%d", nError);
    SetSDKLastError(static_cast<uint32_t>(GF_ERROR_PLAYER_BASE + nError));
    return -1;
}

int32_t CKinemodUnitMgr::InputData(int32_t nPort, const uint8_t* pBuf, uint32_t nSize)
    KM_T("InputData", Kinevo_InputData, nPort, pBuf, nSize)
int32_t CKinemodUnitMgr::Stop(int32_t nPort) KM_S("Stop", Kinevo_Stop, nPort)
int32_t CKinemodUnitMgr::SetDisplayBuf(int32_t nPort, uint32_t nNum) {
    KM_ENTER("SetDisplayBuf", Kinevo_SetDisplayBuf)
    WriteDebugLog("====Kinevo_RenderPrivateData   pKinevo_SetDisplayBuf nPort[%d] nNum[%d] dll(Kinemod.dll)\n",
                  nPort, static_cast<int32_t>(nNum));
    return ResultS(nPort, pfn(nPort, nNum));
}
int32_t CKinemodUnitMgr::SetStreamOpenMode(int32_t nPort, uint32_t nMode)
    KM_S("SetStreamOpenMode", Kinevo_SetStreamOpenMode, nPort, nMode)
int32_t CKinemodUnitMgr::RigisterDrawFun(int32_t nPort, KinevoDrawCB pfnDraw, int32_t nUser)
    KM_S("RigisterDrawFun", Kinevo_RigisterDrawFun, nPort, pfnDraw, nUser)

int32_t CKinemodUnitMgr::GetPort(int32_t* pPort) {
    KM_ENTER("GetPort", Kinevo_GetPort)
    if (!pPort) {  // the new port could be neither handed out nor freed again
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (pfn(pPort) == 0) {
        SetSDKLastError(static_cast<uint32_t>(GF_ERROR_PLAYER_BASE + GetLastError(-1)));
        return -1;
    }
    PFN_Kinevo_SetMemoryLimit pfnLimit = g_KinemodApi.pKinevo_SetMemoryLimit;
    if (pfnLimit) {
        if (pfnLimit(*pPort, 0, 0) != 0)
            WriteDebugLog("CKinemodUnitMgr::pKinevo_SetMemoryLimit success\n");
        else
            WriteDebugLog("CKinemodUnitMgr::pKinevo_SetMemoryLimit failed,errcode=%d", GetLastError(*pPort));
    }
    return 0;
}

int32_t CKinemodUnitMgr::FreePort(int32_t nPort) KM_S("FreePort", Kinevo_FreePort, nPort)
int32_t CKinemodUnitMgr::GetLastError(int32_t nPort) KM_V("GetLastError", Kinevo_GetLastError, nPort)

int32_t CKinemodUnitMgr::FEC_PTZ2WindowEx(int32_t nPort, int32_t nPtz, int32_t nCur, const KINEVO_FEC_POINT* pA,
                                          const KINEVO_FEC_POINT* pB, const KINEVO_FEC_POINT* pC, int64_t nArg1,
                                          int64_t nArg2) {
    KM_ENTER("FEC_PTZ2WindowEx", Kinevo_FEC_PTZ2WindowEx)
    if (!pA || !pB || !pC)
        return -1;
    WriteDebugLog("PTZ2WINDOWEX:: PTZ: %d, CUR: %d)", nPtz, nCur);
    return ResultT(pfn(nPort, nPtz, nCur, *pA, *pB, *pC, nArg1, nArg2));
}
int32_t CKinemodUnitMgr::FEC_SetParam(int32_t nPort, uint32_t nSubPort, void* pParam)
    KM_S("FEC_SetParam", Kinevo_FEC_SetParam, nPort, nSubPort, pParam)
int32_t CKinemodUnitMgr::FEC_GetParam(int32_t nPort, uint32_t nSubPort, void* pParam)
    KM_S("FEC_GetParam", Kinevo_FEC_GetParam, nPort, nSubPort, pParam)
int32_t CKinemodUnitMgr::FEC_Scan(int32_t nPort, int32_t nMode, float fSpeed, int64_t nArg1, int64_t nArg2,
                                  int32_t nFlag) {
    KM_ENTER("FEC_Scan", Kinevo_FEC_Scan)
    int32_t nResult = pfn(nPort, nMode, fSpeed, nArg1, nArg2, nFlag);
    WriteDebugLog("===SetTestScan  CKinemodUnitMgr::FEC_Scan %d", nResult);
    return ResultT(nResult);
}
int32_t CKinemodUnitMgr::FEC_SetWnd(int32_t nPort, uint32_t nSubPort, void* hWnd)
    KM_S("FEC_SetWnd", Kinevo_FEC_SetWnd, nPort, nSubPort, hWnd)
int32_t CKinemodUnitMgr::FEC_Enable(int32_t nPort) KM_S("FEC_Enable", Kinevo_FEC_Enable, nPort)
int32_t CKinemodUnitMgr::FEC_Disable(int32_t nPort) KM_S("FEC_Disable", Kinevo_FEC_Disable, nPort)
int32_t CKinemodUnitMgr::FEC_GetSubPort(int32_t nPort, uint32_t nPlace, uint32_t nCorrect) {
    KM_ENTER("FEC_GetSubPort", Kinevo_FEC_GetPort)
    int32_t nSubPort = -1;
    // Only exactly 1 is the player's success here.
    if (pfn(nPort, &nSubPort, nPlace, nCorrect) == 1)
        return nSubPort;
    return ResultS(nPort, 0);
}
int32_t CKinemodUnitMgr::FEC_DelSubPort(int32_t nPort, uint32_t nSubPort)
    KM_S("FEC_DelSubPort", Kinevo_FEC_DelPort, nPort, nSubPort)
int32_t CKinemodUnitMgr::FEC_GetCurrentPTZPort(int32_t nPort, float fX, float fY, int32_t* pOut) {
    KM_ENTER("FEC_GetCurrentPTZPort", Kinevo_FEC_GetCurrentPTZPort)
    if (pfn(nPort, fX, fY, pOut) != 0)
        return 0;
    WriteDebugLog("CKinemodUnitMgr::FEC_GetCurrentPTZPort failed\n");
    return ResultS(nPort, 0);
}
int32_t CKinemodUnitMgr::FEC_SetCurrentPTZPort(int32_t nPort, uint32_t nSubPort) {
    KM_ENTER("FEC_SetCurrentPTZPort", Kinevo_FEC_SetCurrentPTZPort)
    if (pfn(nPort, nSubPort) != 0) {
        WriteDebugLog("CKinemodUnitMgr::FEC_SetCurrentPTZPort %u success\n", nSubPort);
        return 0;
    }
    WriteDebugLog("CKinemodUnitMgr::FEC_SetCurrentPTZPort %u failed\n", nSubPort);
    return ResultS(nPort, 0);
}
int32_t CKinemodUnitMgr::FEC_Capture(int32_t nPort, uint32_t nSubPort, uint32_t nType, void* p)
    KM_S("FEC_Capture", Kinevo_FEC_Capture, nPort, nSubPort, nType, p)
int32_t CKinemodUnitMgr::FEC_SetPTZOutLineShowMode(int32_t nPort, uint32_t nMode)
    KM_S("FEC_SetPTZOutLineShowMode", Kinevo_FEC_SetPTZOutLineShowMode, nPort, nMode)
int32_t CKinemodUnitMgr::FEC_GetViewParam(int32_t nPort, uint32_t nSubPort, uint32_t nKind, float* pValue)
    KM_S("FEC_GetViewParam", Kinevo_FEC_GetViewParam, nPort, nSubPort, nKind, pValue)
int32_t CKinemodUnitMgr::FEC_SetViewParam(int32_t nPort, uint32_t nSubPort, uint32_t nKind, float fValue)
    KM_S("FEC_SetViewParam", Kinevo_FEC_SetViewParam, nPort, nSubPort, nKind, fValue)
int32_t CKinemodUnitMgr::FEC_SetDisplayRegion(int32_t nPort, uint32_t nSubPort, int32_t nA, int32_t nB, int64_t nC,
                                              int64_t nD, int32_t nE)
    KM_S("FEC_SetDisplayRegion", Kinevo_FEC_SetDisplayRegion, nPort, nSubPort, nA, nB, nC, nD, nE)
int32_t CKinemodUnitMgr::FEC_SetCorrectEffect(int32_t nPort, uint32_t nSubPort, uint32_t nKind, float fValue)
    KM_S("FEC_SetCorrectEffect", Kinevo_FEC_SetCorrectEffect, nPort, nSubPort, nKind, fValue)
int32_t CKinemodUnitMgr::FEC_GetSpecialViewParam(int32_t nPort, uint32_t nSubPort, int32_t nA, int32_t nB,
                                                 int64_t nC)
    KM_S("FEC_GetSpecialViewParam", Kinevo_FEC_GetSpecialViewParam, nPort, nSubPort, nA, nB, nC)
int32_t CKinemodUnitMgr::FEC_Set3DModelParam(int32_t nPort, uint32_t nSubPort, int32_t nType, void* pParam)
    KM_S("FEC_Set3DModelParam", Kinevo_FEC_Set3DModelParam, nPort, nSubPort, nType, pParam)
int32_t CKinemodUnitMgr::GetD3DCapture(int32_t nPort, int32_t nType, void* pOut)
    KM_S("GetD3DCapture", Kinevo_GetD3DCapture, nPort, nType, pOut)
int32_t CKinemodUnitMgr::GetEngineSupport(int32_t nPort, void* pOut)
    KM_S("GetEngineSupport", Kinevo_GetEngineSupport, nPort, pOut)
int32_t CKinemodUnitMgr::SetDecodeOrDisplayMode(int32_t nPort, int32_t nDecodeType, int32_t nDisplayEngine)
    KM_S("SetDecodeOrDisplayMode", Kinevo_SetDecodeOrDisplayMode, nPort, nDecodeType, nDisplayEngine)
int32_t CKinemodUnitMgr::SetRunTimeInfoCallBackEx(int32_t nPort, int32_t nModule, KinevoRunTimeInfoCB pfnInfo,
                                                  void* pUser)
    KM_S("SetRunTimeInfoCallBackEx", Kinevo_SetRunTimeInfoCallBackEx, nPort, nModule, pfnInfo, pUser)
int32_t CKinemodUnitMgr::SetRunTimeInfoCallbackType(int32_t nPort, int32_t nModule, int32_t nType, int32_t nFlag)
    KM_S("SetRunTimeInfoCallbackType", Kinevo_SetRunTimeInfoCallbackType, nPort, nModule, nType, nFlag)
int32_t CKinemodUnitMgr::SetTrackDurationTime(int32_t nPort, int32_t nMs)
    KM_S("SetTrackDurationTime", Kinevo_SetTrackDurationTime, nPort, nMs)
int32_t CKinemodUnitMgr::PlaySound(int32_t nPort) KM_S("PlaySound", Kinevo_PlaySound, nPort)
int32_t CKinemodUnitMgr::StopSound() {
    const int32_t nPort = -1;  // the error code is the player's for no port
    KM_ENTER("StopSound", Kinevo_StopSound)
    return ResultS(nPort, pfn());
}
int32_t CKinemodUnitMgr::GetVolume(int32_t nPort) KM_V("GetVolume", Kinevo_GetVolume, nPort)
int32_t CKinemodUnitMgr::SetVolume(int32_t nPort, uint32_t nVolume) {
    KM_ENTER("SetVolume", Kinevo_SetVolume)
    const uint16_t nLow = static_cast<uint16_t>(nVolume & 0xffffu);
    if (pfn(nPort, nLow) != 0) {
        WriteDebugLog("CKinemodUnitMgr::SetVolume %d success", nLow);
        return 0;
    }
    WriteDebugLog("CKinemodUnitMgr::SetVolume %d failed", nLow);
    return ResultS(nPort, 0);
}
int32_t CKinemodUnitMgr::GetJPEG(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut)
    KM_S("GetJPEG", Kinevo_GetJPEG, nPort, pBuf, nSize, pOut)
int32_t CKinemodUnitMgr::GetBMP(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut)
    KM_S("GetBMP", Kinevo_GetBMP, nPort, pBuf, nSize, pOut)
int32_t CKinemodUnitMgr::GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight)
    KM_S("GetPictureSize", Kinevo_GetPictureSize, nPort, pWidth, pHeight)
int32_t CKinemodUnitMgr::FECRigisterDrawFun(int32_t nPort, uint32_t nSubPort, KinevoFecDrawCB pfnDraw, void* pUser)
    KM_S("FECRigisterDrawFun", Kinevo_FEC_SetCallBack, nPort, nSubPort, pfnDraw, pUser)
int32_t CKinemodUnitMgr::RegisterAdditionDataCB(int32_t nPort, uint32_t nType, KinevoAdditionDataCB pfnData,
                                                int32_t nUser)
    KM_S("RegisterAdditionDataCB", Kinevo_SetAdditionDataCallBack, nPort, nType, pfnData, nUser)
int32_t CKinemodUnitMgr::Pause(int32_t nPort, uint32_t nPause) KM_S("Pause", Kinevo_Pause, nPort, nPause)
int32_t CKinemodUnitMgr::Fast(int32_t nPort) KM_S("Fast", Kinevo_Fast, nPort)
int32_t CKinemodUnitMgr::Slow(int32_t nPort) KM_S("Slow", Kinevo_Slow, nPort)
int32_t CKinemodUnitMgr::GetPlayedTime(int32_t nPort) KM_V("GetPlayedTime", Kinevo_GetPlayedTime, nPort)
int32_t CKinemodUnitMgr::GetSpecialData(int32_t nPort) KM_V("GetSpecialData", Kinevo_GetSpecialData, nPort)
int32_t CKinemodUnitMgr::ResetSourceBuffer(int32_t nPort)
    KM_S("ResetSourceBuffer", Kinevo_ResetSourceBuffer, nPort)
int32_t CKinemodUnitMgr::GetSourceBufferRemain(int32_t nPort)
    KM_V("GetSourceBufferRemain", Kinevo_GetSourceBufferRemain, nPort)
int32_t CKinemodUnitMgr::GetBufferValue(int32_t nPort, uint32_t nKind)
    KM_V("GetBufferValue", Kinevo_GetBufferValue, nPort, nKind)
int32_t CKinemodUnitMgr::OneByOne(int32_t nPort) KM_S("OneByOne", Kinevo_OneByOne, nPort)
int32_t CKinemodUnitMgr::RefreshPlay(int32_t nPort) KM_S("RefreshPlay", Kinevo_RefreshPlay, nPort)
int32_t CKinemodUnitMgr::SetDisplayCallBack(int32_t nPort, KinevoDisplayCB pfnDisplay)
    KM_S("SetDisplayCallBack", Kinevo_SetDisplayCallBack, nPort, pfnDisplay)
int32_t CKinemodUnitMgr::SetTimerType(int32_t nPort, uint32_t nType, uint32_t nFlags)
    KM_S("SetTimerType", Kinevo_SetTimerType, nPort, nType, nFlags)
int32_t CKinemodUnitMgr::ReversePlay(int32_t nPort) KM_S("ReversePlay", Kinevo_ReversePlay, nPort)
int32_t CKinemodUnitMgr::EnableIVS(int32_t nPort, uint32_t nType, uint32_t bEnable) {
    KM_ENTER("EnableIVS", Kinevo_RenderPrivateData)
    WriteDebugLog("====Kinevo_RenderPrivateData nPort[%d] iType[%d] bEnabled[%d] dll(Kinemod.dll)\n", nPort,
                  static_cast<int32_t>(nType), static_cast<int32_t>(bEnable));
    return ResultS(nPort, pfn(nPort, nType, bEnable));
}
int32_t CKinemodUnitMgr::SetPicOrReginFillPara(int32_t nPort, void* pParam)
    KM_S("SetPicOrReginFillPara", Kinevo_SetPicOrRegionFillPara, nPort, pParam)
int32_t CKinemodUnitMgr::RenderPrivateDataEx(int32_t nPort, uint32_t nIntelType, uint32_t nSubType,
                                             uint32_t bEnable) {
    KM_ENTER("RenderPrivateDataEx", Kinevo_RenderPrivateDataEx)
    WriteDebugLog(
        "====Kinevo_RenderPrivateDataEx  nPort[%d] nIntelType[%d] nSubType[%d] bEnabled[%d] dll(Kinemod.dll)\n",
        nPort, static_cast<int32_t>(nIntelType), static_cast<int32_t>(nSubType), static_cast<int32_t>(bEnable));
    return ResultS(nPort, pfn(nPort, nIntelType, nSubType, bEnable));
}
int32_t CKinemodUnitMgr::SetOverlayPriInfoFlag(int32_t nPort, uint32_t nType, uint32_t nFlag)
    KM_S("SetOverlayPriInfoFlag", Kinevo_SetOverlayPriInfoFlag, nPort, nType, nFlag)
int32_t CKinemodUnitMgr::SetAtmOsd(int32_t nPort, uint32_t bEnable) KM_S("SetAtmOsd", Kinevo_EnablePOS, nPort, bEnable)
int32_t CKinemodUnitMgr::SetSecreKey(int32_t nPort, uint32_t nType, const char* pKey, uint32_t nKeyBits)
    KM_S("SetSecreKey", Kinevo_SetSecretKey, nPort, nType, pKey, nKeyBits)
int32_t CKinemodUnitMgr::SetEncryptTypeCallBack(int32_t nPort, uint32_t nType, KinevoEncryptTypeCB pfnType,
                                                int32_t nUser)
    KM_S("SetEncryptTypeCallBack", Kinevo_SetEncryptTypeCallBack, nPort, nType, pfnType, nUser)
int32_t CKinemodUnitMgr::SR_Rotate(int32_t nPort, void* pParam) KM_S("SR_Rotate", Kinevo_SR_Rotate, nPort, pParam)
int32_t CKinemodUnitMgr::SR_SetConfig(int32_t nPort, uint32_t nType, void* pConfig)
    KM_S("SR_SetConfig", Kinevo_SR_SetConfig, nPort, nType, pConfig)
int32_t CKinemodUnitMgr::SetDecodeEngineEx(int32_t nPort, uint32_t nEngine)
    KM_S("SetDecodeEngineEx", Kinevo_SetDecodeEngineEx, nPort, nEngine)
int32_t CKinemodUnitMgr::SetSycGroup(int32_t nPort, uint32_t nGroup)
    KM_S("SetSycGroup", Kinevo_SetSycGroup, nPort, nGroup)
int32_t CKinemodUnitMgr::OverlayPicture(int32_t nPort, void* pPicture, uint32_t nSize, uint8_t nFlag, int64_t nArg) {
    KM_ENTER("OverlayPicture", Kinevo_OverlayPicture)
    if (pfn(nPort, pPicture, nSize, nFlag, nArg) != 0)
        return 0;
    WriteDebugLog("CKinemodUnitMgr::OverlayPicture failed, code=%d", GetLastError(nPort));
    return ResultS(nPort, 0);
}
int32_t CKinemodUnitMgr::SetPanoramaDisplayEffect(int32_t nPort, uint32_t nType) {
    KM_ENTER_LOGGED("SetPanoramaDisplayEffect", Kinevo_SetPanoramaDisplayEffect)
    if (nType != 1 && nType != 2 && nType != 3)
        nType = 0;
    WriteDebugLog("CKinemodUnitMgr::SetPanoramaDisplayEffect type = %d\n", static_cast<int32_t>(nType));
    if (pfn(nPort, nType, 0) != 0)
        return 0;
    WriteDebugLog("CKinemodUnitMgr::SetPanoramaDisplayEffect error code = %d\n", GetLastError(nPort));
    return ResultS(nPort, 0);
}
int32_t CKinemodUnitMgr::GetPanoramaSphereViewParam(int32_t nPort, uint32_t nType, float* pValue) {
    KM_ENTER_LOGGED("GetPanoramaSphereViewParam", Kinevo_GetPanoramaSphereViewParam)
    if (nType != 2 && nType != 3)
        nType = 1;
    if (pfn(nPort, nType, pValue, 0) != 0)
        return 0;
    WriteDebugLog("CKinemodUnitMgr::GetPanoramaSphereViewParam error code = %d\n", GetLastError(nPort));
    return ResultS(nPort, 0);
}
int32_t CKinemodUnitMgr::SetPanoramaSphereViewParam(int32_t nPort, uint32_t nType, float fValue) {
    KM_ENTER_LOGGED("SetPanoramaSphereViewParam", Kinevo_SetPanoramaSphereViewParam)
    if (nType != 2 && nType != 3)
        nType = 1;
    WriteDebugLog("CKinemodUnitMgr::pKinevo_SetPanoramaSphereViewParam type = %d fValue = %f\n",
                  static_cast<int32_t>(nType), static_cast<double>(fValue));
    if (pfn(nPort, nType, fValue, 0) != 0)
        return 0;
    WriteDebugLog("CKinemodUnitMgr::pKinevo_SetPanoramaSphereViewParam error code = %d\n", GetLastError(nPort));
    return ResultS(nPort, 0);
}
int32_t CKinemodUnitMgr::ConvertToJpegFile(void* pSrc, uint32_t nSize, uint32_t nWidth, uint32_t nHeight,
                                           uint32_t nType, const char* pPath) {
    KM_ENTER_LOGGED("ConvertToJpegFile", Kinevo_ConvertToJpegFile)
    if (pfn(pSrc, nSize, nWidth, nHeight, nType, pPath) != 0)
        return 0;
    WriteDebugLog("CKinemodUnitMgr::ConvertToJpegFile failed\n");
    return -1;
}
int32_t CKinemodUnitMgr::GetSystemTime(int32_t nPort, void* pTime) KM_V("GetSystemTime", Kinevo_GetSystemTime, nPort, pTime)
int32_t CKinemodUnitMgr::GetPlayedTimeEx(int32_t nPort) KM_V("GetPlayedTimeEx", Kinevo_GetPlayedTimeEx, nPort)
int32_t CKinemodUnitMgr::SetDecodeERC(int32_t nPort, uint32_t nValue)
    KM_S("SetDecodeERC", Kinevo_SetDecodeERC, nPort, nValue)
int32_t CKinemodUnitMgr::SetStreamType(int32_t nPort, uint32_t nType) {
    KM_ENTER("SetStreamType", Kinevo_SetStreamType)
    if (pfn(nPort, nType) == 1)  // only exactly 1 is success here
        return 0;
    WriteDebugLog("CKinemodUnitMgr::SetStreamType failed, code=%d", GetLastError(nPort));
    return ResultS(nPort, 0);
}
int32_t CKinemodUnitMgr::SetAudioThreadModel(int32_t nPort, uint32_t nModel) {
    KM_ENTER("SetAudioThreadModel", Kinevo_SetAudioThreadModel)
    if (pfn(nPort, nModel) != 0)
        return 0;
    WriteDebugLog("CKinemodUnitMgr::SetAudioThreadModel failed, code=%d", GetLastError(nPort));
    return ResultS(nPort, 0);
}
int32_t CKinemodUnitMgr::SetVideoWindow(int32_t nPort, uint32_t nRegion, void* hWnd)
    KM_S("SetVideoWindow", Kinevo_SetVideoWindow, nPort, nRegion, hWnd)
int32_t CKinemodUnitMgr::SetDisplayRegion(int32_t nPort, uint32_t nRegion, void* pRect, void* hWnd, uint8_t bEnable)
    KM_S("SetDisplayRegion", Kinevo_SetDisplayRegion, nPort, nRegion, pRect, hWnd, bEnable)
int32_t CKinemodUnitMgr::SetDecodeFrameType(int32_t nPort, uint32_t nType)
    KM_S("SetDecodeFrameType", Kinevo_SetDecodeFrameType, nPort, nType)
int32_t CKinemodUnitMgr::Reserved88() { return -1; }
int32_t CKinemodUnitMgr::RegisterAudioDrawFun(int32_t nPort, KinevoAudioDrawCB pfnDraw, void* pUser)
    KM_S("RegisterAudioDrawFun", Kinevo_RegisterAudioDrawFun, nPort, pfnDraw, pUser)
int32_t CKinemodUnitMgr::PlayAudioWaveform(int32_t nPort, void* pTarget, int64_t nArg)
    KM_S("PlayAudioWaveform", Kinevo_PlayAudioWaveform, nPort, pTarget, nArg)
int32_t CKinemodUnitMgr::PlaySoundShare(int32_t nPort) KM_S("PlaySoundShare", Kinevo_PlaySoundShare, nPort)
int32_t CKinemodUnitMgr::StopSoundShare(int32_t nPort) KM_S("StopSoundShare", Kinevo_StopSoundShare, nPort)
int32_t CKinemodUnitMgr::IdleAutoRefreshEx(int32_t nPort, uint32_t nA, uint32_t nB, uint32_t nC)
    KM_S("IdleAutoRefreshEx", Kinevo_IdleAutoRefreshEx, nPort, nA, nB, nC)
int32_t CKinemodUnitMgr::AdjustWaveAudio(int32_t nPort, int32_t nGain)
    KM_S("AdjustWaveAudio", Kinevo_AdjustWaveAudio, nPort, nGain)
int32_t CKinemodUnitMgr::IgnoreHeaderAudioDefine(int32_t nPort, uint32_t nValue) {
    KM_ENTER_LOGGED("IgnoreHeaderAudioDefine", Kinevo_IgnoreHeaderAudioDefine)
    if (pfn(nPort, nValue) != 0)
        return 0;
    WriteDebugLog("CKinemodUnitMgr::IgnoreHeaderAudioDefine failed\n");
    return -1;
}

int32_t CKinemodUnitMgr::SetMemoryLimit(int32_t nPort, uint32_t nLimit, uint32_t nFlags)
    KM_S("SetMemoryLimit", Kinevo_SetMemoryLimit, nPort, nLimit, nFlags)
int32_t CKinemodUnitMgr::SetPrivateFrameInterpolation(int32_t nPort, uint32_t nA, uint32_t nB, uint32_t nC) {
    KM_ENTER_LOGGED("pKinevo_SetPrivateFrameInterpolation", Kinevo_SetPrivateFrameInterpolation)
    if (pfn(nPort, nA, nB, nC) != 0)
        return 0;
    WriteDebugLog("CKinemodUnitMgr::pKinevo_SetPrivateFrameInterpolation error\n");
    return -1;
}
int32_t CKinemodUnitMgr::ResetBuffer(int32_t nPort, uint32_t nKind) {
    KM_ENTER_LOGGED("pKinevo_ResetBuffer", Kinevo_ResetBuffer)
    if (pfn(nPort, nKind) != 0)
        return 0;
    WriteDebugLog("CKinemodUnitMgr::pKinevo_ResetBuffer error\n");
    return -1;
}
