/*
 * Forwards calls to a stream client library that works on handles, through one shared table of
 * entry points. Create turns a URL into a handle, the setters configure that handle, Open starts
 * it with the data callback, and Close and Destroy end it. Apart from Create, whose good result is
 * the handle itself, the client calls count only 0 as success, and a failing call stores the
 * client's own code.
 */
#include "play/sources/CStreamTVRMgr.h"

#include "core/libs/CLibUnit.h"
#include "core/libs/ResultPolicies.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/sources/StreamClientMessage.h"

namespace gafren {

namespace {

enum : uint32_t { TVR_UNLOAD_PAUSE_MS = 100 };
// Fixed for all handles: the wrappers below pass these values themselves, so callers cannot choose
// them. The timeout of 5000 ms is five seconds.
enum : int32_t { TVR_TIMEOUT_MS = 5000, TVR_TRANSMIT_MODE = 0, TVR_TRANSMIT_FLAG = 0, TVR_CREATE_FLAG = 0 };

const LIB_UNIT_TEXTS kTvrTexts = {
    "CStreamTVRMgr::LoadStreamTVRLib dll(Tesvar.dll) Already Load, m_iInitCount = %d",
    "CStreamTVRMgr::LoadStreamTVRLib Load Succ, m_iInitCount = %d",
    "CStreamTVRMgr::UnloadStreamTVRLib Not Load, m_iInitCount = %d",
    "CStreamTVRMgr::UnloadStreamTVRLib, m_iInitCount = %d",
    "Load Tesvar failed[syserr: %d]",
};

// The wrappers test only the entry: a call while not loaded reports -5 and
// fails, so the caller never takes a missing call for success.
const LIB_CALL_TEXTS kTvrCallTexts = {nullptr, nullptr, false};

// Built on the first call and then shared by all the wrappers, so the load state and the init
// count are common to the whole process. As no start or finish function is passed, the unit is
// given only the table resolver.
CTableLibUnit<TVR_API>& Unit() {
    static CTableLibUnit<TVR_API> s_unit(kTvrTexts, kTvrCallTexts, GF_ERROR_LOADSTREAMLIB_ERROR,
                                         static_cast<uint32_t>(GF_ERROR_STREAMLIB_PROC_ERROR), TVR_UNLOAD_PAUSE_MS,
                                         LIB_UNIT_RESOLVER(TVR_API, TVR_API_LIST));
    return s_unit;
}

// 0 is success; any other result is the client's code, logged and stored.
ZeroIsSuccess<ResultIsErrorCode> Rule(const char* pszLogName) {
    return ZeroIsSuccess<ResultIsErrorCode>(ResultIsErrorCode(pszLogName));
}

}  // namespace

bool CStreamTVRMgr::LoadStreamTVRLib(const char* pszPath) { return Unit().Load(pszPath); }
bool CStreamTVRMgr::UnloadStreamTVRLib() { return Unit().Unload(); }
bool CStreamTVRMgr::IsLoaded() { return Unit().IsLoaded(); }
int32_t CStreamTVRMgr::GetInitCount() { return Unit().GetInitCount(); }

// Needs another rule than the other calls because a good result is not just 0: 0 and 4 are both
// handles, while -2 is logged and stored as the client's code.
int32_t CStreamTVRMgr::Create(const char* pszUrl) {
    return Unit().Call(&TVR_API::pTVR_Create, "Create",
                       NonNegativeIsHandle<ResultIsErrorCode>(ResultIsErrorCode("CStreamTVRMgr::Create")), pszUrl,
                       TVR_CREATE_FLAG);
}

int32_t CStreamTVRMgr::Destroy(int32_t nHandle) {
    return Unit().Call(&TVR_API::pTVR_Destroy, "Destroy", Rule("CStreamTVRMgr::Destroy"), nHandle);
}

int32_t CStreamTVRMgr::SetTransmitMode(int32_t nHandle) {
    return Unit().Call(&TVR_API::pTVR_SetTransmitMode, "SetTransmitMode", Rule("CStreamTVRMgr::SetTransmitMode"),
                       nHandle, TVR_TRANSMIT_MODE, TVR_TRANSMIT_FLAG);
}

int32_t CStreamTVRMgr::SetTimeout(int32_t nHandle) {
    return Unit().Call(&TVR_API::pTVR_SetTimeout, "SetTimeout", Rule("CStreamTVRMgr::SetTimeout"), nHandle,
                       TVR_TIMEOUT_MS);
}

int32_t CStreamTVRMgr::SetInfoV1(int32_t nHandle, const void* pInfo) {
    return Unit().Call(&TVR_API::pTVR_SetInfoV1, "SetInfoV1", Rule("CStreamTVRMgr::SetInfoV1"), nHandle, pInfo);
}

// The client gets a handler that ignores its messages, so pUser has no effect on what happens to
// them.
int32_t CStreamTVRMgr::SetMsgCallBack(int32_t nHandle, void* pUser) {
    return Unit().Call(&TVR_API::pTVR_SetMsgCallBack, "SetMsgCallBack", Rule("CStreamTVRMgr::SetMsgCallBack"), nHandle,
                       IgnoreStreamClientMessage, pUser);
}

// The data callback is handed over in the opening call itself, with no separate setter as in the
// Sabrelle unit. pUser is a raw pointer that nothing here keeps alive, so its object must outlast
// the client's use of it.
int32_t CStreamTVRMgr::Open(int32_t nHandle, StreamClientDataCB pfnData, void* pUser) {
    return Unit().Call(&TVR_API::pTVR_Open, "Open", Rule("CStreamTVRMgr::Open"), nHandle, pfnData, pUser);
}

int32_t CStreamTVRMgr::Close(int32_t nHandle) {
    return Unit().Call(&TVR_API::pTVR_Close, "Close", Rule("CStreamTVRMgr::Close"), nHandle);
}

}  // namespace gafren
