/*
 * Wraps the network stream client's functions in static calls that go through one shared library
 * unit. Each wrapper picks a table entry by member pointer, gives the entry's name for the log
 * line, and passes a result policy followed by the library's arguments. Settings that callers
 * cannot choose, such as the timeout and the pull type, are filled in here from constants.
 * LoadTesvarUnitLib has to succeed before a wrapper can reach the library.
 */
#include "play/sources/CTesvarUnit.h"

#include "core/libs/CLibUnit.h"
#include "core/libs/LibraryPathTable.h"
#include "core/libs/ResultPolicies.h"
#include "core/state/DebugLog.h"
#include "gafren.h"

namespace gafren {

namespace {

enum : uint32_t { TESVAR_UNIT_LOAD_ERROR = 1, TESVAR_UNIT_UNLOAD_PAUSE_MS = 100 };
// Fixed arguments of the wrappers below, except TESVAR_CALL_FAILED, which is the answer when no
// library call could be made.
enum : int32_t {
    TESVAR_CREATE_FLAG = 0,
    TESVAR_PULL_STREAM_TYPE = 3,
    TESVAR_TRANSMIT_MODE = 0,
    TESVAR_TRANSMIT_FLAG = 0,
    TESVAR_TIMEOUT_MS = 5000,
    TESVAR_OPEN_EX_FLAG = 0,
    TESVAR_CALL_FAILED = -1,
};

const LIB_UNIT_TEXTS kTexts = {
    "CTesvarUnit::LoadTesvarUnitLib dll(Tesvar.dll) Already Load, m_iInitCount = %d",
    "CTesvarUnit::LoadTesvarUnitLib Load Succ, m_iInitCount = %d",
    "CTesvarUnit::UnloadTesvarUnitLib Not Load, m_iInitCount = %d",
    "CTesvarUnit::UnloadTesvarUnitLib, m_iInitCount = %d",
    "Load Tesvar failed[syserr: %d]",
};

// The %s takes the short name that a wrapper passes, so "Open" gives "CTesvarUnit::pTVR_Open Not
// Load" in the second text.
const LIB_CALL_TEXTS kCallTexts = {"CTesvarUnit::Tesvar_%s dll(Tesvar.dll) Not Load", "CTesvarUnit::pTVR_%s Not Load",
                                   true};

// Declared ahead because Unit() hands it to the constructor, while its body calls Unit() in turn.
bool ReportCreateEntry();

CTableLibUnit<TVR_LINK_API>& Unit() {
    // Built on the first call and shared from then on. ReportCreateEntry may only run once this
    // constructor has returned, since it calls Unit() and would otherwise re-enter the unfinished
    // initialisation.
    static CTableLibUnit<TVR_LINK_API> s_unit(kTexts, kCallTexts, TESVAR_UNIT_LOAD_ERROR,
                                              GF_ERROR_LOADTRANSSDKPROC_ERROR, TESVAR_UNIT_UNLOAD_PAUSE_MS,
                                              LIB_UNIT_RESOLVER(TVR_LINK_API, TVR_LINK_API_LIST), ReportCreateEntry);
    return s_unit;
}

// The load goes on without TVR_Create; the line tells which file lacks it.
bool ReportCreateEntry() {
    if (Unit().Has(&TVR_LINK_API::pTVR_Create))
        WriteDebugLog("pTVR_Create not null");
    else
        WriteDebugLog("pTVR_Create null err[%d]", LIB_SYSERR_UNKNOWN);
    return true;
}

// The number here is only the fallback. A library result of -1 is passed on as well, so the caller
// cannot tell the two apart by the value.
ResultAsIs<int32_t> AsIs() { return ResultAsIs<int32_t>(TESVAR_CALL_FAILED); }

}  // namespace

// The path is looked up before Load is entered, so this happens on repeated loads too.
bool CTesvarUnit::LoadTesvarUnitLib() { return Unit().Load(GetLibraryPathLogged(LIB_ROW_TESVAR_UNIT)); }
bool CTesvarUnit::UnloadTesvarUnitLib() { return Unit().Unload(); }
bool CTesvarUnit::IsLoaded() { return Unit().IsLoaded(); }
int32_t CTesvarUnit::GetInitCount() { return Unit().GetInitCount(); }

int32_t CTesvarUnit::Tesvar_Creat(const char* pszUrl) {
    return Unit().Call(&TVR_LINK_API::pTVR_Create, "Create", AsIs(), pszUrl, TESVAR_CREATE_FLAG);
}
int32_t CTesvarUnit::Tesvar_Destroy(int32_t h) {
    return Unit().Call(&TVR_LINK_API::pTVR_Destroy, "Destroy", AsIs(), h);
}
int32_t CTesvarUnit::Tesvar_SetPullStreamType(int32_t h) {
    // The type is fixed at 3; a caller that needs another one has to have the wrapper's signature
    // extended.
    return Unit().Call(&TVR_LINK_API::pTVR_SetPullStreamType, "SetPullStreamType", AsIs(), h, TESVAR_PULL_STREAM_TYPE);
}
int32_t CTesvarUnit::Tesvar_SetTransmitMode(int32_t h) {
    return Unit().Call(&TVR_LINK_API::pTVR_SetTransmitMode, "SetTransmitMode", AsIs(), h, TESVAR_TRANSMIT_MODE,
                       TESVAR_TRANSMIT_FLAG);
}
int32_t CTesvarUnit::Tesvar_SetTimeout(int32_t h) {
    return Unit().Call(&TVR_LINK_API::pTVR_SetTimeout, "SetTimeout", AsIs(), h, TESVAR_TIMEOUT_MS);
}
int32_t CTesvarUnit::Tesvar_SetUserAgent(int32_t h, const char* pszAgent) {
    return Unit().Call(&TVR_LINK_API::pTVR_SetUserAgent, "SetUserAgent", AsIs(), h, pszAgent);
}
int32_t CTesvarUnit::Tesvar_SetMsgCallBack(int32_t h, StreamClientMsgCB pfnMsg, void* pUser) {
    return Unit().Call(&TVR_LINK_API::pTVR_SetMsgCallBack, "SetMsgCallBack", AsIs(), h, pfnMsg, pUser);
}
int32_t CTesvarUnit::Tesvar_SetInfo(int32_t h, const void* pInfo) {
    return Unit().Call(&TVR_LINK_API::pTVR_SetInfo, "SetInfo", AsIs(), h, pInfo);
}
int32_t CTesvarUnit::Tesvar_SetInfoV1(int32_t h, const void* pInfo) {
    return Unit().Call(&TVR_LINK_API::pTVR_SetInfoV1, "SetInfoV1", AsIs(), h, pInfo);
}
int32_t CTesvarUnit::Tesvar_GetInfo(int32_t h, void* pInfo) {
    return Unit().Call(&TVR_LINK_API::pTVR_GetInfo, "GetInfo", AsIs(), h, pInfo);
}
int32_t CTesvarUnit::Tesvar_OpenEx(int32_t h, StreamClientDataCB pfnData, void* pUser) {
    // Takes one argument more than Open, a trailing flag that is fixed at 0.
    return Unit().Call(&TVR_LINK_API::pTVR_OpenEx, "OpenEx", AsIs(), h, pfnData, pUser, TESVAR_OPEN_EX_FLAG);
}
int32_t CTesvarUnit::Tesvar_Open(int32_t h, StreamClientDataCB pfnData, void* pUser) {
    return Unit().Call(&TVR_LINK_API::pTVR_Open, "Open", AsIs(), h, pfnData, pUser);
}
int32_t CTesvarUnit::Tesvar_Close(int32_t h) { return Unit().Call(&TVR_LINK_API::pTVR_Close, "Close", AsIs(), h); }
int32_t CTesvarUnit::Tesvar_ChangeScale(int32_t h, float fScale) {
    return Unit().Call(&TVR_LINK_API::pTVR_ChangeScale, "ChangeScale", AsIs(), h, fScale);
}
int32_t CTesvarUnit::Tesvar_ChangeStatus(int32_t h, const uint32_t* pStatus) {
    return Unit().Call(&TVR_LINK_API::pTVR_ChangeStatus, "ChangeStatus", AsIs(), h, pStatus);
}

}  // namespace gafren
