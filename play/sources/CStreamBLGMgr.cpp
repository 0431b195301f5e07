/*
 * Forwards login, live and playback calls to a gateway client library through one shared table of
 * entry points. Login yields a handle, the two start calls take it and yield a stream number, and
 * the matching stop call needs both. Failures are judged by -1 alone and stored as one fixed
 * error, so the client's own reason is not kept in the last error.
 */
#include "play/sources/CStreamBLGMgr.h"

#include "core/libs/CLibUnit.h"
#include "core/libs/ResultPolicies.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace gafren {

namespace {

enum : uint32_t { BLG_UNLOAD_PAUSE_MS = 100 };

const LIB_UNIT_TEXTS kBlgTexts = {
    "CStreamBLGMgr::LoadStreamBLGLib dll(Brontel.dll) Already Load, m_iInitCount = %d",
    "CStreamBLGMgr::LoadStreamBLGLib Load Succ, m_iInitCount = %d",
    "CStreamBLGMgr::UnloadStreamBLGLib Not Load, m_iInitCount = %d",
    "CStreamBLGMgr::UnloadStreamBLGLib, m_iInitCount = %d",
    "Load Brontel failed[syserr: %d]",
};

// The wrappers test only the entry: a call while not loaded reports -5 and
// fails, so a missing login is never taken for handle 0.
const LIB_CALL_TEXTS kBlgCallTexts = {nullptr, nullptr, false};

// No start and finish functions are passed here, unlike in the Sabrelle unit. Nothing in this code
// calls Init or Destroy by itself, so whoever loads the library has to call them.
CTableLibUnit<BRNT_API>& Unit() {
    static CTableLibUnit<BRNT_API> s_unit(kBlgTexts, kBlgCallTexts, GF_ERROR_LOADGATEWAYCLIENT_ERROR,
                                          static_cast<uint32_t>(GF_ERROR_STREAMLIB_PROC_ERROR), BLG_UNLOAD_PAUSE_MS,
                                          LIB_UNIT_RESOLVER(BRNT_API, BRNT_API_LIST));
    return s_unit;
}

// Only -1 fails (and stores -1); handles and other results pass through.
MinusOneIsFailurePassOthers<StoreError> HandleRule(const char* pszLogName) {
    // A result of 7 comes back as 7, and so does -3, with no error stored. Callers must therefore
    // compare with -1 and not test for a negative value.
    return MinusOneIsFailurePassOthers<StoreError>(StoreError(GF_ERROR_STREAMLIB_CALL_ERROR, pszLogName));
}
// The same test for the calls without a handle: 0 or -1.
MinusOneIsFailure<StoreError> Rule(const char* pszLogName) {
    return MinusOneIsFailure<StoreError>(StoreError(GF_ERROR_STREAMLIB_CALL_ERROR, pszLogName));
}

}  // namespace

bool CStreamBLGMgr::LoadStreamBLGLib(const char* pszPath) { return Unit().Load(pszPath); }
bool CStreamBLGMgr::UnloadStreamBLGLib() { return Unit().Unload(); }
bool CStreamBLGMgr::IsLoaded() { return Unit().IsLoaded(); }
int32_t CStreamBLGMgr::GetInitCount() { return Unit().GetInitCount(); }

int32_t CStreamBLGMgr::Init() { return Unit().Call(&BRNT_API::pBRNT_Init, "Init", Rule("CStreamBLGMgr::Init")); }

// Uses the handle rule, so a result other than -1 reaches the caller unchanged, unlike Init with
// its plain 0 or -1.
int32_t CStreamBLGMgr::Destroy() {
    return Unit().Call(&BRNT_API::pBRNT_Destroy, "Destroy", HandleRule("CStreamBLGMgr::Destroy"));
}

// The login data goes on as an untyped pointer, so the compiler cannot check it: the caller has to
// supply the structure the client expects.
int32_t CStreamBLGMgr::Login(const void* pLogin) {
    return Unit().Call(&BRNT_API::pBRNT_Login, "Login", HandleRule("CStreamBLGMgr::Login"), pLogin);
}

int32_t CStreamBLGMgr::StartRealStreamEx(int32_t nLogin, const void* pParam) {
    return Unit().Call(&BRNT_API::pBRNT_StartRealStreamEx, "StartRealStreamEx",
                       HandleRule("CStreamBLGMgr::StartRealStreamEx"), nLogin, pParam);
}

// The argument order is login first, stream second. Both are plain int32_t, so swapped values
// would still compile.
int32_t CStreamBLGMgr::StopRealStreamEx(int32_t nLogin, int32_t nStream) {
    return Unit().Call(&BRNT_API::pBRNT_StopRealStreamEx, "StopRealStreamEx", Rule("CStreamBLGMgr::StopRealStreamEx"),
                       nLogin, nStream);
}

int32_t CStreamBLGMgr::StartPlayBackEx(int32_t nLogin, const void* pParam) {
    return Unit().Call(&BRNT_API::pBRNT_StartPlayBackEx, "StartPlayBackEx",
                       HandleRule("CStreamBLGMgr::StartPlayBackEx"), nLogin, pParam);
}

int32_t CStreamBLGMgr::StopPlayBackEx(int32_t nLogin, int32_t nStream) {
    return Unit().Call(&BRNT_API::pBRNT_StopPlayBackEx, "StopPlayBackEx", Rule("CStreamBLGMgr::StopPlayBackEx"), nLogin,
                       nStream);
}

}  // namespace gafren
