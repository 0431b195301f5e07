/*
 * Forwards calls to a stream client library through a table of its entry points, held by one
 * shared library unit. The static methods keep no state of their own: each goes through Unit(),
 * names a table slot by member pointer and, where it makes a client call, adds a rule that turns
 * the raw result into a return value, a log line and a stored error. The number CreateSession
 * returns is the key that the callback, start, stop and destroy calls take.
 */
#include "play/sources/CSabrelleMgr.h"

#include "core/libs/CLibUnit.h"
#include "core/libs/ResultPolicies.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/sources/StreamClientMessage.h"

namespace gafren {

namespace {

enum : uint32_t { SABRELLE_UNLOAD_PAUSE_MS = 100 };
// Both PlayBackByTime and Start hand this name to the client, right after the URL.
const char* const kSabrelleName = "Sabrelle";

// Matched to the fields by position, and each text holds exactly one %d: the init count in the
// first four, the system error in the last. A changed text must keep that.
const LIB_UNIT_TEXTS kSabrelleTexts = {
    "CSabrelleMgr::LoadSabrelleLib dll(Sabrelle.dll) Already Load, m_iInitCount = %d",
    "CSabrelleMgr::LoadSabrelleLib Load Succ, m_iInitCount = %d",
    "CSabrelleMgr::UnloadSabrelleLib Not Load, m_iInitCount = %d",
    "CSabrelleMgr::UnloadSabrelleLib, m_iInitCount = %d",
    "Load Sabrelle failed[syserr: %d]",
};

// The wrappers test only the entry: a call while not loaded reports -5.
const LIB_CALL_TEXTS kSabrelleCallTexts = {nullptr, nullptr, false};

// The unit is built on the first call and shared by all the wrappers. The two lambdas come back
// through Unit(), so they may run only once s_unit is constructed; re-entering the initialization
// of a local static is undefined behaviour.
CTableLibUnit<DUNMARC_API>& Unit() {
    static CTableLibUnit<DUNMARC_API> s_unit(
        kSabrelleTexts, kSabrelleCallTexts, GF_ERROR_LOADSTREAMLIB_ERROR,
        static_cast<uint32_t>(GF_ERROR_STREAMLIB_PROC_ERROR), SABRELLE_UNLOAD_PAUSE_MS,
        LIB_UNIT_RESOLVER(DUNMARC_API, DUNMARC_API_LIST), [] { return CSabrelleMgr::InitLib() == 0; },
        [] { CSabrelleMgr::FiniLib(); });
    return s_unit;
}

// 0 is success; any other result is the client's code, logged and stored.
ZeroIsSuccess<ResultIsErrorCode> Rule(const char* pszLogName) {
    return ZeroIsSuccess<ResultIsErrorCode>(ResultIsErrorCode(pszLogName));
}

}  // namespace

bool CSabrelleMgr::LoadSabrelleLib(const char* pszPath) { return Unit().Load(pszPath); }
bool CSabrelleMgr::UnloadSabrelleLib() { return Unit().Unload(); }
bool CSabrelleMgr::IsLoaded() { return Unit().IsLoaded(); }
int32_t CSabrelleMgr::GetInitCount() { return Unit().GetInitCount(); }

int32_t CSabrelleMgr::InitLib() {
    return Unit().Call(&DUNMARC_API::pDunmarc_InitLib, "InitLib", Rule("CSabrelleMgr::InitLib"));
}

int32_t CSabrelleMgr::FiniLib() {
    // Tested ahead of Call so that finishing a library that is not loaded gives -1 and its own log
    // line, not the missing entry report (-5).
    if (!Unit().IsLoaded()) {
        WriteDebugLog("CSabrelleMgr::FiniLib dll(Dunmarc.dll) Not Load");
        return -1;
    }
    return Unit().Call(&DUNMARC_API::pDunmarc_FiniLib, "FiniLib", Rule("CSabrelleMgr::FiniLib"));
}

// A negative session number is the client's code, answered as it is.
int32_t CSabrelleMgr::CreateSession() {
    const int32_t nSession =
        Unit().Call(&DUNMARC_API::pDunmarc_CreateSession, "CreateSession", ResultAsIs<int32_t>(LIB_RESULT_FAILED));
    // Zero is a session number too; only negative values fail.
    if (nSession < 0) {
        // A negative value may be the client's code or the LIB_RESULT_FAILED that stands for a
        // call that was not made. Only with the entry present is it logged and stored as the
        // client's code.
        if (Unit().Has(&DUNMARC_API::pDunmarc_CreateSession))
            ResultIsErrorCode("CSabrelleMgr::CreateSession")(nSession);
        return nSession;
    }
    WriteDebugLog("CSabrelleMgr::CreateSession success ,iError=%d", nSession);
    return nSession;
}

int32_t CSabrelleMgr::DestroySession(int32_t nSession) {
    return Unit().Call(&DUNMARC_API::pDunmarc_DestroySession, "DestroySession", Rule("CSabrelleMgr::DestroySession"),
                       nSession);
}

int32_t CSabrelleMgr::SetMsgCallBack(int32_t nSession, void* pUser) {
    return Unit().Call(&DUNMARC_API::pDunmarc_SetMsgCallBack, "SetMsgCallBack", Rule("CSabrelleMgr::SetMsgCallBack"),
                       nSession, IgnoreStreamClientMessage, pUser);
}

int32_t CSabrelleMgr::SetDataCallBack(int32_t nSession, StreamClientDataCB pfnData, void* pUser) {
    return Unit().Call(&DUNMARC_API::pDunmarc_SetDataCallBack, "SetDataCallBack", Rule("CSabrelleMgr::SetDataCallBack"),
                       nSession, pfnData, pUser);
}

namespace {
// The playback start's failure line names the session too.
struct PlayBackError {
    // The same result is logged signed and stored unsigned: -3 is printed as -3 and stored as
    // 4294967293.
    void operator()(int64_t nResult) const {
        WriteDebugLog("CSabrelleMgr::PlayBackByTime failed,iError=%d session=%d", static_cast<int32_t>(nResult),
                      nSession);
        SetSDKLastError(static_cast<uint32_t>(nResult));
    }
    int32_t nSession;
};
}  // namespace

int32_t CSabrelleMgr::PlayBackByTime(int32_t nSession, const char* pszUrl, const char* pszUser, const char* pszPassword,
                                     const DUNMARC_TIME* pStart, const DUNMARC_TIME* pEnd) {
    // Reach comes first so that the begin line is written only when the entry can be called;
    // otherwise the method ends here with -1.
    if (!Unit().Reach(&DUNMARC_API::pDunmarc_PlayBackByTime, "PlayBackByTime")) return -1;
    WriteDebugLog("CSabrelleMgr::PlayBackByTime begin session=%d", nSession);
    return Unit().Call(&DUNMARC_API::pDunmarc_PlayBackByTime, "PlayBackByTime",
                       ZeroIsSuccess<PlayBackError>(PlayBackError{nSession}), nSession, pszUrl, kSabrelleName,
                       DUNMARC_PLAYBACK, pszUser, pszPassword, pStart, pEnd);
}

// Takes the same leading arguments as PlayBackByTime, but asks for DUNMARC_LIVE and has no time
// range.
int32_t CSabrelleMgr::Start(int32_t nSession, const char* pszUrl, const char* pszUser, const char* pszPassword) {
    return Unit().Call(&DUNMARC_API::pDunmarc_Start, "Start", Rule("CSabrelleMgr::Start"), nSession, pszUrl,
                       kSabrelleName, DUNMARC_LIVE, pszUser, pszPassword);
}

int32_t CSabrelleMgr::Stop(int32_t nSession) {
    return Unit().Call(&DUNMARC_API::pDunmarc_Stop, "Stop", Rule("CSabrelleMgr::Stop"), nSession);
}

}  // namespace gafren
