#include "play/sources/CStreamBLGMgr.h"

#include "core/libs/CLibUnit.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace {

BRNT_API g_BrntApi;

enum : uint32_t { BLG_UNLOAD_PAUSE_MS = 100 };
enum : int32_t { BRNT_FAILED = -1 };

const LIB_UNIT_TEXTS kBlgTexts = {
    "CStreamBLGMgr::LoadStreamBLGLib dll(Brontel.dll) Already Load, m_iInitCount = %d",
    "CStreamBLGMgr::LoadStreamBLGLib Load Succ, m_iInitCount = %d",
    "CStreamBLGMgr::UnloadStreamBLGLib Not Load, m_iInitCount = %d",
    "CStreamBLGMgr::UnloadStreamBLGLib, m_iInitCount = %d",
    "Load Brontel failed[syserr: %d]",
};

CTableLibUnit<BRNT_API>& Unit() {
    static CTableLibUnit<BRNT_API> s_unit(kBlgTexts, GF_ERROR_LOADGATEWAYCLIENT_ERROR, BLG_UNLOAD_PAUSE_MS, g_BrntApi,
                                          LIB_UNIT_RESOLVER(BRNT_API, BRNT_API_LIST));
    return s_unit;
}

// Handles and other results pass through; only -1 fails.
int32_t Result(const char* pszOperation, int32_t nResult) {
    if (nResult != BRNT_FAILED)
        return nResult;
    WriteDebugLog("CStreamBLGMgr::%s failed,iError=%d", pszOperation, nResult);
    SetSDKLastError(static_cast<uint32_t>(GF_ERROR_STREAMLIB_CALL_ERROR));
    return -1;
}

}  // namespace

#define BLG_ENTER(fn)                                                          \
    PFN_##fn pfn = g_BrntApi.p##fn;                                            \
    if (!pfn) {                                                                \
        SetSDKLastError(static_cast<uint32_t>(GF_ERROR_STREAMLIB_PROC_ERROR)); \
        return 0;                                                              \
    }

bool CStreamBLGMgr::LoadStreamBLGLib(const char* pszPath) { return Unit().Load(pszPath); }
bool CStreamBLGMgr::UnloadStreamBLGLib() { return Unit().Unload(); }
bool CStreamBLGMgr::IsLoaded() { return Unit().IsLoaded(); }
int32_t CStreamBLGMgr::GetInitCount() { return Unit().GetInitCount(); }

int32_t CStreamBLGMgr::Init() {
    BLG_ENTER(BRNT_Init)
    return Result("Init", pfn()) == BRNT_FAILED ? -1 : 0;
}

int32_t CStreamBLGMgr::Destroy() {
    BLG_ENTER(BRNT_Destroy)
    return Result("Destroy", pfn());
}

int32_t CStreamBLGMgr::Login(const void* pLogin) {
    BLG_ENTER(BRNT_Login)
    return Result("Login", pfn(pLogin));
}

int32_t CStreamBLGMgr::StartRealStreamEx(int32_t nLogin, const void* pParam) {
    BLG_ENTER(BRNT_StartRealStreamEx)
    return Result("StartRealStreamEx", pfn(nLogin, pParam));
}

int32_t CStreamBLGMgr::StopRealStreamEx(int32_t nLogin, int32_t nStream) {
    BLG_ENTER(BRNT_StopRealStreamEx)
    return Result("StopRealStreamEx", pfn(nLogin, nStream)) == BRNT_FAILED ? -1 : 0;
}

int32_t CStreamBLGMgr::StartPlayBackEx(int32_t nLogin, const void* pParam) {
    BLG_ENTER(BRNT_StartPlayBackEx)
    return Result("StartPlayBackEx", pfn(nLogin, pParam));
}

int32_t CStreamBLGMgr::StopPlayBackEx(int32_t nLogin, int32_t nStream) {
    BLG_ENTER(BRNT_StopPlayBackEx)
    return Result("StopPlayBackEx", pfn(nLogin, nStream)) == BRNT_FAILED ? -1 : 0;
}
