#include "play/sources/CStreamTVRMgr.h"

#include "core/libs/CLibUnit.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/sources/StreamClientResult.h"

namespace {

TVR_API g_TvrApi;

enum : uint32_t { TVR_UNLOAD_PAUSE_MS = 100 };
enum : int32_t { TVR_TIMEOUT_MS = 5000, TVR_TRANSMIT_MODE = 0, TVR_TRANSMIT_FLAG = 0, TVR_CREATE_FLAG = 0 };

const LIB_UNIT_TEXTS kTvrTexts = {
    "CStreamTVRMgr::LoadStreamTVRLib dll(Tesvar.dll) Already Load, m_iInitCount = %d",
    "CStreamTVRMgr::LoadStreamTVRLib Load Succ, m_iInitCount = %d",
    "CStreamTVRMgr::UnloadStreamTVRLib Not Load, m_iInitCount = %d",
    "CStreamTVRMgr::UnloadStreamTVRLib, m_iInitCount = %d",
    "Load Tesvar failed[syserr: %d]",
};

CTableLibUnit<TVR_API>& Unit() {
    static CTableLibUnit<TVR_API> s_unit(kTvrTexts, GF_ERROR_LOADSTREAMLIB_ERROR, TVR_UNLOAD_PAUSE_MS, g_TvrApi,
                                         LIB_UNIT_RESOLVER(TVR_API, TVR_API_LIST));
    return s_unit;
}

int32_t Result(const char* pszOperation, int32_t nResult) {
    return StreamClientResult("CStreamTVRMgr", pszOperation, nResult);
}

}  // namespace

#define TVR_ENTER(fn)                                                          \
    PFN_##fn pfn = g_TvrApi.p##fn;                                             \
    if (!pfn) {                                                                \
        SetSDKLastError(static_cast<uint32_t>(GF_ERROR_STREAMLIB_PROC_ERROR)); \
        return 0;                                                              \
    }

bool CStreamTVRMgr::LoadStreamTVRLib(const char* pszPath) { return Unit().Load(pszPath); }
bool CStreamTVRMgr::UnloadStreamTVRLib() { return Unit().Unload(); }
bool CStreamTVRMgr::IsLoaded() { return Unit().IsLoaded(); }
int32_t CStreamTVRMgr::GetInitCount() { return Unit().GetInitCount(); }

int32_t CStreamTVRMgr::Create(const char* pszUrl) {
    TVR_ENTER(TVR_Create)
    int32_t nHandle = pfn(pszUrl, TVR_CREATE_FLAG);
    return nHandle >= 0 ? nHandle : Result("Create", nHandle);
}

int32_t CStreamTVRMgr::Destroy(int32_t nHandle) {
    TVR_ENTER(TVR_Destroy)
    return Result("Destroy", pfn(nHandle));
}

int32_t CStreamTVRMgr::SetTransmitMode(int32_t nHandle) {
    TVR_ENTER(TVR_SetTransmitMode)
    return Result("SetTransmitMode", pfn(nHandle, TVR_TRANSMIT_MODE, TVR_TRANSMIT_FLAG));
}

int32_t CStreamTVRMgr::SetTimeout(int32_t nHandle) {
    TVR_ENTER(TVR_SetTimeout)
    return Result("SetTimeout", pfn(nHandle, TVR_TIMEOUT_MS));
}

int32_t CStreamTVRMgr::SetInfoV1(int32_t nHandle, const void* pInfo) {
    TVR_ENTER(TVR_SetInfoV1)
    return Result("SetInfoV1", pfn(nHandle, pInfo));
}

int32_t CStreamTVRMgr::SetMsgCallBack(int32_t nHandle, void* pUser) {
    TVR_ENTER(TVR_SetMsgCallBack)
    return Result("SetMsgCallBack", pfn(nHandle, IgnoreStreamClientMessage, pUser));
}

int32_t CStreamTVRMgr::Open(int32_t nHandle, StreamClientDataCB pfnData, void* pUser) {
    TVR_ENTER(TVR_Open)
    return Result("Open", pfn(nHandle, pfnData, pUser));
}

int32_t CStreamTVRMgr::Close(int32_t nHandle) {
    TVR_ENTER(TVR_Close)
    return Result("Close", pfn(nHandle));
}
