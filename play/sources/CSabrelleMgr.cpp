#include "play/sources/CSabrelleMgr.h"

#include "core/libs/CLibUnit.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/sources/StreamClientResult.h"

namespace {

DUNMARC_API g_DunmarcApi;

enum : uint32_t { SABRELLE_UNLOAD_PAUSE_MS = 100 };
const char* const kSabrelleName = "Sabrelle";

const LIB_UNIT_TEXTS kSabrelleTexts = {
    "CSabrelleMgr::LoadSabrelleLib dll(Sabrelle.dll) Already Load, m_iInitCount = %d",
    "CSabrelleMgr::LoadSabrelleLib Load Succ, m_iInitCount = %d",
    "CSabrelleMgr::UnloadSabrelleLib Not Load, m_iInitCount = %d",
    "CSabrelleMgr::UnloadSabrelleLib, m_iInitCount = %d",
    "Load Sabrelle failed[syserr: %d]",
};

CTableLibUnit<DUNMARC_API>& Unit() {
    static CTableLibUnit<DUNMARC_API> s_unit(
        kSabrelleTexts, GF_ERROR_LOADSTREAMLIB_ERROR, SABRELLE_UNLOAD_PAUSE_MS, g_DunmarcApi,
        LIB_UNIT_RESOLVER(DUNMARC_API, DUNMARC_API_LIST), [] { return CSabrelleMgr::InitLib() == 0; },
        [] { CSabrelleMgr::FiniLib(); });
    return s_unit;
}

int32_t Result(const char* pszOperation, int32_t nResult) {
    return StreamClientResult("CSabrelleMgr", pszOperation, nResult);
}

}  // namespace

#define SB_ENTER(fn)                                        \
    PFN_##fn pfn = g_DunmarcApi.p##fn;                      \
    if (!pfn) {                                             \
        SetSDKLastError(static_cast<uint32_t>(GF_ERROR_STREAMLIB_PROC_ERROR)); \
        return -1;                                          \
    }

bool CSabrelleMgr::LoadSabrelleLib(const char* pszPath) { return Unit().Load(pszPath); }
bool CSabrelleMgr::UnloadSabrelleLib() { return Unit().Unload(); }
bool CSabrelleMgr::IsLoaded() { return Unit().IsLoaded(); }
int32_t CSabrelleMgr::GetInitCount() { return Unit().GetInitCount(); }

int32_t CSabrelleMgr::InitLib() {
    SB_ENTER(Dunmarc_InitLib)
    return Result("InitLib", pfn());
}

int32_t CSabrelleMgr::FiniLib() {
    if (!Unit().IsLoaded()) {
        WriteDebugLog("CSabrelleMgr::FiniLib dll(Dunmarc.dll) Not Load");
        return -1;
    }
    SB_ENTER(Dunmarc_FiniLib)
    return Result("FiniLib", pfn());
}

int32_t CSabrelleMgr::CreateSession() {
    SB_ENTER(Dunmarc_CreateSession)
    int32_t nSession = pfn();
    if (nSession < 0) {
        Result("CreateSession", nSession);
        return nSession;  // the client's negative code itself
    }
    WriteDebugLog("CSabrelleMgr::CreateSession success ,iError=%d", nSession);
    return nSession;
}

int32_t CSabrelleMgr::DestroySession(int32_t nSession) {
    SB_ENTER(Dunmarc_DestroySession)
    return Result("DestroySession", pfn(nSession));
}

int32_t CSabrelleMgr::SetMsgCallBack(int32_t nSession, void* pUser) {
    SB_ENTER(Dunmarc_SetMsgCallBack)
    return Result("SetMsgCallBack", pfn(nSession, IgnoreStreamClientMessage, pUser));
}

int32_t CSabrelleMgr::SetDataCallBack(int32_t nSession, StreamClientDataCB pfnData, void* pUser) {
    SB_ENTER(Dunmarc_SetDataCallBack)
    return Result("SetDataCallBack", pfn(nSession, pfnData, pUser));
}

int32_t CSabrelleMgr::PlayBackByTime(int32_t nSession, const char* pszUrl, const char* pszUser,
                                     const char* pszPassword, const DUNMARC_TIME* pStart, const DUNMARC_TIME* pEnd) {
    SB_ENTER(Dunmarc_PlayBackByTime)
    WriteDebugLog("CSabrelleMgr::PlayBackByTime begin session=%d", nSession);
    int32_t nResult = pfn(nSession, pszUrl, kSabrelleName, DUNMARC_PLAYBACK, pszUser, pszPassword, pStart, pEnd);
    if (nResult == 0)
        return 0;
    WriteDebugLog("CSabrelleMgr::PlayBackByTime failed,iError=%d session=%d", nResult, nSession);
    SetSDKLastError(static_cast<uint32_t>(nResult));
    return -1;
}

int32_t CSabrelleMgr::Start(int32_t nSession, const char* pszUrl, const char* pszUser, const char* pszPassword) {
    SB_ENTER(Dunmarc_Start)
    return Result("Start", pfn(nSession, pszUrl, kSabrelleName, DUNMARC_LIVE, pszUser, pszPassword));
}

int32_t CSabrelleMgr::Stop(int32_t nSession) {
    SB_ENTER(Dunmarc_Stop)
    return Result("Stop", pfn(nSession));
}
