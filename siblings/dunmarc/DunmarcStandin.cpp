// Playback stream client stand-in: library start and stop, sessions with
// their callbacks and live/playback state, and the client's error codes.
#include <map>
#include <mutex>
#include <type_traits>

#include "siblings/abi/StreamClientApi.h"
#include "siblings/common/StandinFrame.h"

namespace {

const char* const kLib = "Dunmarc";
enum : int32_t { DUNMARC_NOT_INIT = -2, DUNMARC_BAD_SESSION = -3, DUNMARC_BAD_PARAM = -4, DUNMARC_ORDER = -6,
                 DUNMARC_INJECTED = -9, DUNMARC_MAX_SESSIONS = 256 };

struct Session {
    StreamClientMsgCB pfnMsg = nullptr;
    StreamClientDataCB pfnData = nullptr;
    int32_t nType = 0;
    bool bStarted = false;
};

std::mutex g_lock;
standin::CStartCount g_start;
std::map<int32_t, Session> g_sessions;

// 0 when the call may go on; else the code to answer.
int32_t Check(const char* pszEntry, int32_t nSession, bool bNeedSession) {
    int32_t nCode = DUNMARC_INJECTED;
    if (standin::CallFails(kLib, pszEntry, DUNMARC_INJECTED, &nCode, "%d", nSession))
        return nCode;
    if (!g_start.IsStarted())
        return DUNMARC_NOT_INIT;
    if (bNeedSession && g_sessions.find(nSession) == g_sessions.end())
        return DUNMARC_BAD_SESSION;
    return 0;
}

int32_t StartSession(const char* pszEntry, int32_t nSession, const char* pszUrl, const char* pszName, int32_t nType,
                     int32_t nExpected) {
    int32_t nCode = Check(pszEntry, nSession, true);
    if (nCode)
        return nCode;
    if (!pszUrl || !pszName || nType != nExpected)
        return DUNMARC_BAD_PARAM;
    Session& s = g_sessions[nSession];
    if (s.bStarted || !s.pfnData)
        return DUNMARC_ORDER;
    s.nType = nType;
    s.bStarted = true;
    return 0;
}

}  // namespace

STANDIN_EXPORT int32_t Dunmarc_InitLib(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = DUNMARC_INJECTED;
    return g_start.Start(kLib, "Dunmarc_InitLib", DUNMARC_INJECTED, &nCode) ? 0 : nCode;
}
STANDIN_EXPORT int32_t Dunmarc_FiniLib(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    bool bLast = false;
    if (!g_start.Stop(kLib, "Dunmarc_FiniLib", &bLast))
        return DUNMARC_NOT_INIT;
    if (bLast)
        g_sessions.clear();
    return 0;
}
STANDIN_EXPORT int32_t Dunmarc_CreateSession(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("Dunmarc_CreateSession", -1, false);
    if (nCode)
        return nCode;
    const int32_t n = standin::LowestFreeKey(g_sessions, DUNMARC_MAX_SESSIONS);
    if (n < 0)
        return DUNMARC_BAD_PARAM;
    g_sessions[n] = Session();
    return n;
}
STANDIN_EXPORT int32_t Dunmarc_DestroySession(int32_t nSession) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("Dunmarc_DestroySession", nSession, true);
    if (!nCode)
        g_sessions.erase(nSession);
    return nCode;
}
STANDIN_EXPORT int32_t Dunmarc_SetMsgCallBack(int32_t nSession, StreamClientMsgCB pfn, void*) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("Dunmarc_SetMsgCallBack", nSession, true);
    if (!nCode)
        g_sessions[nSession].pfnMsg = pfn;
    return nCode;
}
STANDIN_EXPORT int32_t Dunmarc_SetDataCallBack(int32_t nSession, StreamClientDataCB pfn, void*) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("Dunmarc_SetDataCallBack", nSession, true);
    if (!nCode && !pfn)
        return DUNMARC_BAD_PARAM;
    if (!nCode)
        g_sessions[nSession].pfnData = pfn;
    return nCode;
}
STANDIN_EXPORT int32_t Dunmarc_Start(int32_t nSession, const char* pszUrl, const char* pszName, int32_t nType,
                                     const char*, const char*) {
    std::lock_guard<std::mutex> guard(g_lock);
    return StartSession("Dunmarc_Start", nSession, pszUrl, pszName, nType, DUNMARC_LIVE);
}
STANDIN_EXPORT int32_t Dunmarc_PlayBackByTime(int32_t nSession, const char* pszUrl, const char* pszName,
                                              int32_t nType, const char*, const char*, const DUNMARC_TIME* pStart,
                                              const DUNMARC_TIME* pEnd) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!pStart || !pEnd)
        return DUNMARC_BAD_PARAM;
    return StartSession("Dunmarc_PlayBackByTime", nSession, pszUrl, pszName, nType, DUNMARC_PLAYBACK);
}
STANDIN_EXPORT int32_t Dunmarc_Stop(int32_t nSession) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("Dunmarc_Stop", nSession, true);
    if (nCode)
        return nCode;
    if (!g_sessions[nSession].bStarted)
        return DUNMARC_ORDER;
    g_sessions[nSession].bStarted = false;
    return 0;
}

#define DUNMARC_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
DUNMARC_API_LIST(DUNMARC_CHECK)
#undef DUNMARC_CHECK

STANDIN_LIBRARY("Dunmarc")
