#include "play/players/CRovexCtrlUnitMgr.h"

#include "core/libs/CLibUnit.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/players/CKinemodUnitMgr.h"
#include "siblings/abi/RovexApi.h"

namespace {

ROVEX_API g_RovexApi;

enum : int32_t { ROVEX_FAILED = -1 };
enum : uint32_t { ROVEX_UNLOAD_PAUSE_MS = 100 };

const LIB_UNIT_TEXTS kRovexTexts = {
    "CRovexCtrlUnitMgr::LoadRovexLib dll(rovix_kinemod.dll) Already Load, m_iInitCount = %d",
    "CRovexCtrlUnitMgr::LoadRovexLib Load Succ, m_iInitCount = %d",
    "CRovexCtrlUnitMgr::UnloadRovexLib Not Load, m_iInitCount = %d",
    "CRovexCtrlUnitMgr::UnloadRovexLib, m_iInitCount = %d",
    "Load Rovex failed[syserr: %d]",
};

bool InitRovex() {
    if (!g_RovexApi.pROVEX_Init) {
        SetSDKLastError(GF_ERROR_LOADPLAYERSDKPROC_ERROR);
        return false;
    }
    return g_RovexApi.pROVEX_Init() != ROVEX_FAILED;
}

void FiniRovex() {
    if (!g_RovexApi.pROVEX_Fini) {
        SetSDKLastError(GF_ERROR_LOADPLAYERSDKPROC_ERROR);
        return;
    }
    g_RovexApi.pROVEX_Fini();
}

CTableLibUnit<ROVEX_API>& Unit() {
    static CTableLibUnit<ROVEX_API> s_unit(kRovexTexts, GF_ERROR_LOADSECONDPLAYER_ERROR, ROVEX_UNLOAD_PAUSE_MS,
                                           g_RovexApi, LIB_UNIT_RESOLVER(ROVEX_API, ROVEX_API_LIST), InitRovex,
                                           FiniRovex);
    return s_unit;
}

bool CheckLoaded(const char* pszOperation) {
    if (Unit().IsLoaded())
        return true;
    WriteDebugLog("CRovexCtrlUnitMgr::%s dll(rovix_kinemod.dll) Not Load\n", pszOperation);
    return false;
}

// The library's error code; a missing entry counts as -1 (so 99 is stored).
int32_t RovexError() {
    return g_RovexApi.pROVEX_GetLastError ? g_RovexApi.pROVEX_GetLastError() : ROVEX_FAILED;
}

// Rule R: anything but -1 is success; -1 stores 100 + the library's code.
int32_t ResultR(int32_t nResult) {
    if (nResult != ROVEX_FAILED)
        return 0;
    SetSDKLastError(static_cast<uint32_t>(GF_ERROR_PLAYER_BASE + RovexError()));
    return -1;
}

// The picture calls succeed only with 0.
int32_t ResultPicture(int32_t nResult) {
    if (nResult == 0)
        return 0;
    SetSDKLastError(static_cast<uint32_t>(GF_ERROR_PLAYER_BASE + RovexError()));
    return -1;
}

}  // namespace

#define RV_ENTER(op, fn)                                    \
    if (!CheckLoaded(op))                                   \
        return -1;                                          \
    PFN_##fn pfn = g_RovexApi.p##fn;                        \
    if (!pfn) {                                             \
        SetSDKLastError(GF_ERROR_LOADPLAYERSDKPROC_ERROR);  \
        return -1;                                          \
    }

bool CRovexCtrlUnitMgr::LoadRovexLib(const char* pszPath) { return Unit().Load(pszPath); }
bool CRovexCtrlUnitMgr::UnloadRovexLib() { return Unit().Unload(); }
bool CRovexCtrlUnitMgr::IsLoaded() { return Unit().IsLoaded(); }
int32_t CRovexCtrlUnitMgr::GetInitCount() { return Unit().GetInitCount(); }

CRovexCtrlUnitMgr* GetRovexCtrlUnitMgr() {
    static CRovexCtrlUnitMgr s_mgr;
    return &s_mgr;
}

CKinemodMgr* GetKinemodMgr(int32_t iType) {
    if (iType == KINEMOD_TYPE_ROVEX)
        return GetRovexCtrlUnitMgr();
    return GetKinemodUnitMgr();
}

int32_t CRovexCtrlUnitMgr::OpenStream(int32_t nPort, const uint8_t* pHeader, uint32_t nLen, uint32_t nBufSize) {
    RV_ENTER("OpenStream", ROVEX_OpenStream)
    return ResultR(pfn(nPort, pHeader, nLen, nBufSize));
}

int32_t CRovexCtrlUnitMgr::CloseStream(int32_t) { return 0; }

int32_t CRovexCtrlUnitMgr::Play(int32_t nPort, void* hWnd) {
    RV_ENTER("Play", ROVEX_Play)
    return ResultR(pfn(nPort, hWnd));
}

int32_t CRovexCtrlUnitMgr::InputData(int32_t nPort, const uint8_t* pBuf, uint32_t nSize) {
    RV_ENTER("InputData", ROVEX_InputStreamData)
    return pfn(nPort, pBuf, nSize) == ROVEX_FAILED ? -1 : 0;
}

int32_t CRovexCtrlUnitMgr::Stop(int32_t nPort) {
    RV_ENTER("Stop", ROVEX_Stop)
    return ResultR(pfn(nPort));
}

int32_t CRovexCtrlUnitMgr::SetDisplayBuf(int32_t nPort, uint32_t nNum) {
    RV_ENTER("SetDisplayBuf", ROVEX_SetDisplayBuf)
    return ResultR(pfn(nPort, nNum));
}

int32_t CRovexCtrlUnitMgr::SetStreamOpenMode(int32_t nPort, uint32_t nMode) {
    RV_ENTER("SetStreamOpenMode", ROVEX_SetStreamOpenMode)
    return ResultR(pfn(nPort, nMode));
}

int32_t CRovexCtrlUnitMgr::RigisterDrawFun(int32_t nPort, KinevoDrawCB pfnDraw, int32_t nUser) {
    RV_ENTER("RigisterDrawFun", ROVEX_SetDrawCallback)
    return ResultR(pfn(nPort, pfnDraw, nUser));
}

int32_t CRovexCtrlUnitMgr::GetPort(int32_t* pPort) {
    RV_ENTER("GetPort", ROVEX_GetPlayHandle)
    if (!pPort) {  // a handle taken here could never be handed out
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    int32_t nHandle = pfn(0);
    *pPort = nHandle;
    return nHandle >= 0 ? 0 : -1;
}

// The library has no port release; the close path ignores this result.
int32_t CRovexCtrlUnitMgr::FreePort(int32_t) {
    if (!CheckLoaded("FreePort"))
        return -1;
    SetSDKLastError(GF_ERROR_LOADPLAYERSDKPROC_ERROR);
    return -1;
}

int32_t CRovexCtrlUnitMgr::GetLastError(int32_t) {
    RV_ENTER("GetLastError", ROVEX_GetLastError)
    return pfn();
}

int32_t CRovexCtrlUnitMgr::GetJPEG(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) {
    RV_ENTER("GetJPEG", ROVEX_GetJPEG)
    return ResultPicture(pfn(nPort, pBuf, nSize, pOut));
}

int32_t CRovexCtrlUnitMgr::GetBMP(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) {
    RV_ENTER("GetBMP", ROVEX_GetBMP)
    return ResultPicture(pfn(nPort, pBuf, nSize, pOut));
}

int32_t CRovexCtrlUnitMgr::GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight) {
    RV_ENTER("GetPictureSize", ROVEX_GetPictureSize)
    return pfn(nPort, pWidth, pHeight);
}
