// Playback stream client stand-in: library start and stop, sessions with
// their callbacks and live/playback state, and the client's error codes. A
// started session takes its stream from the simulator (siblings/common's
// source stream protocol) and hands it out on its own thread.
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "siblings/abi/StreamClientApi.h"
#include "siblings/common/SourceStreamClient.h"
#include "siblings/common/StandinFrame.h"

namespace {

// Keeps a table of numbered sessions, each with its callbacks and, once started, a stream client
// that feeds the data callback. Every entry takes the global lock, and most go through Check,
// which logs the call and picks the error code. The order for a caller is library start, session,
// data callback, then live or playback start. Entries that end a session or the library detach the
// stream under the lock and stop it after the lock is released.
const char* const kLib = "Dunmarc";
// The error codes are negative, so Dunmarc_CreateSession can return either a session number from 0
// up or a code in the same value.
enum : int32_t {
    DUNMARC_NOT_INIT = -2,
    DUNMARC_BAD_SESSION = -3,
    DUNMARC_BAD_PARAM = -4,
    DUNMARC_ORDER = -6,
    DUNMARC_CONNECT = -8,
    DUNMARC_INJECTED = -9,
    DUNMARC_MAX_SESSIONS = 256
};

// The client's own data types.
enum : int32_t { DUNMARC_DATA_HEADER = 1, DUNMARC_DATA_STREAM = 2, DUNMARC_DATA_OTHER = 3 };

// A session as the table holds it. pStream is set only between a successful start and the stop;
// the callbacks outlive a stop, so the session can be started again.
struct Session {
    StreamClientMsgCB pfnMsg = nullptr;
    StreamClientDataCB pfnData = nullptr;
    void* pDataUser = nullptr;
    int32_t nType = 0;
    std::shared_ptr<standin::CSourceStreamClient> pStream;
    bool bStarted = false;
};

// Guards g_start and g_sessions, neither of which locks for itself. It is not recursive, so Check
// and StartSession expect it held and must not take it.
std::mutex g_lock;
standin::CStartCount g_start;
std::map<int32_t, Session> g_sessions;

// 0 when the call may go on; else the code to answer.
int32_t Check(const char* pszEntry, int32_t nSession, bool bNeedSession) {
    // An injected failure comes before the real checks, so it shows even without a library start
    // or a valid session. Logging happens in the same call, so refused calls appear in the log
    // too.
    int32_t nCode = DUNMARC_INJECTED;
    if (standin::CallFails(kLib, pszEntry, DUNMARC_INJECTED, &nCode, "%d", nSession)) return nCode;
    if (!g_start.IsStarted()) return DUNMARC_NOT_INIT;
    // Callers index g_sessions with [] after this check. Without it, an unknown number would
    // silently create a new session.
    if (bNeedSession && g_sessions.find(nSession) == g_sessions.end()) return DUNMARC_BAD_SESSION;
    return 0;
}

// Fixed-width fields with leading zeros, so hour 7 becomes "07". The text holds no blank and stays
// one word in the request line.
std::string TimeText(const DUNMARC_TIME& t) {
    char sz[64];
    std::snprintf(sz, sizeof(sz), "%04u-%02u-%02uT%02u:%02u:%02u", t.nYear, t.nMonth, t.nDay, t.nHour, t.nMinute,
                  t.nSecond);
    return sz;
}

// Opens the session's stream: "DUNMARC LIVE <path> <user> <password>" or
// "DUNMARC PLAYBACK <path> <user> <start> <end> <password>".
int32_t StartSession(const char* pszEntry, int32_t nSession, const char* pszUrl, const char* pszName, int32_t nType,
                     int32_t nExpected, const char* pszUser, const char* pszPassword, const DUNMARC_TIME* pStart,
                     const DUNMARC_TIME* pEnd) {
    // Runs with g_lock held by the calling entry.
    int32_t nCode = Check(pszEntry, nSession, true);
    if (nCode) return nCode;
    if (!pszUrl || !pszName || nType != nExpected) return DUNMARC_BAD_PARAM;
    Session& s = g_sessions[nSession];
    // A data callback must be set before the start, and a running session must be stopped before
    // it can be started again.
    if (s.bStarted || !s.pfnData) return DUNMARC_ORDER;
    std::string strHost, strPath;
    uint16_t uPort = 0;
    if (!standin::SplitStreamUrl(pszUrl, &strHost, &uPort, &strPath)) return DUNMARC_BAD_PARAM;
    // Fields are separated by blanks, so a missing or empty user or password is sent as "-" to
    // keep the later fields in place. A live request with neither reads "DUNMARC LIVE <path> - -".
    std::string strLine = std::string("DUNMARC ") + (pStart ? "PLAYBACK " : "LIVE ") + strPath + " " +
                          (pszUser && *pszUser ? pszUser : "-");
    // pStart alone marks playback, and pEnd is then dereferenced as well, so callers pass both or
    // neither.
    if (pStart) strLine += " " + TimeText(*pStart) + " " + TimeText(*pEnd);
    strLine += std::string(" ") + (pszPassword && *pszPassword ? pszPassword : "-");
    auto pStream = std::make_shared<standin::CSourceStreamClient>();
    nCode = pStream->Open(strHost, uPort, strLine, DUNMARC_CONNECT);
    // The session has not been changed yet, so after a failed open the caller may simply start
    // again.
    if (nCode) return nCode;
    // Copies go into the delivery function, which therefore needs neither the lock nor the map
    // entry that Dunmarc_DestroySession may erase. A callback set while the stream runs takes
    // effect at the next start.
    const StreamClientDataCB pfn = s.pfnData;
    void* pUser = s.pDataUser;
    pStream->Run([nSession, pfn, pUser](uint8_t byKind, const uint8_t* pData, uint32_t nLength) {
        // 'H' is delivered as type 1, 'D' as type 2 and any other kind as type 3.
        const int32_t nDataType =
            byKind == 'H' ? DUNMARC_DATA_HEADER : (byKind == 'D' ? DUNMARC_DATA_STREAM : DUNMARC_DATA_OTHER);
        pfn(nSession, nDataType, pData, nLength, pUser);
    });
    s.pStream = pStream;
    s.nType = nType;
    s.bStarted = true;
    return 0;
}

// Ends a session's stream outside the lock: the stream's thread may be
// inside the library's callback, which may call in here.
void EndStream(std::shared_ptr<standin::CSourceStreamClient> pStream) {
    // Sessions that were never started, or are already stopped, have no stream.
    if (pStream) pStream->Stop();
}

}  // namespace

// Starts are counted: a second one also returns 0 and calls for a second Dunmarc_FiniLib.
STANDIN_EXPORT int32_t Dunmarc_InitLib(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = DUNMARC_INJECTED;
    return g_start.Start(kLib, "Dunmarc_InitLib", DUNMARC_INJECTED, &nCode) ? 0 : nCode;
}
STANDIN_EXPORT int32_t Dunmarc_FiniLib(void) {
    // Declared outside the locked block, so the sessions moved into it live on after the lock is
    // released.
    std::map<int32_t, Session> ended;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        bool bLast = false;
        if (!g_start.Stop(kLib, "Dunmarc_FiniLib", &bLast)) return DUNMARC_NOT_INIT;
        // Only the last stop ends the sessions. The swap empties the table while the lock is held,
        // so no other call can find a session whose stream is about to stop.
        if (bLast) ended.swap(g_sessions);
    }
    for (auto& e : ended)
        EndStream(e.second.pStream);
    return 0;
}
// Numbers are reused: with 0, 1 and 2 in use, destroying 1 makes the next call return 1. With all
// 256 taken the answer is DUNMARC_BAD_PARAM. The -1 passed to Check is only logged.
STANDIN_EXPORT int32_t Dunmarc_CreateSession(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("Dunmarc_CreateSession", -1, false);
    if (nCode) return nCode;
    const int32_t n = standin::LowestFreeKey(g_sessions, DUNMARC_MAX_SESSIONS);
    if (n < 0) return DUNMARC_BAD_PARAM;
    g_sessions[n] = Session();
    return n;
}
STANDIN_EXPORT int32_t Dunmarc_DestroySession(int32_t nSession) {
    std::shared_ptr<standin::CSourceStreamClient> pStream;
    int32_t nCode = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        nCode = Check("Dunmarc_DestroySession", nSession, true);
        if (!nCode) {
            // This reference keeps the stream client alive once the session is erased, so it can
            // be stopped outside the lock. A running session may be destroyed without a stop
            // first.
            pStream = g_sessions[nSession].pStream;
            g_sessions.erase(nSession);
        }
    }
    EndStream(pStream);
    return nCode;
}
STANDIN_EXPORT int32_t Dunmarc_SetMsgCallBack(int32_t nSession, StreamClientMsgCB pfn, void*) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("Dunmarc_SetMsgCallBack", nSession, true);
    // Null is accepted here and clears the callback, unlike the data callback below.
    if (!nCode) g_sessions[nSession].pfnMsg = pfn;
    return nCode;
}
STANDIN_EXPORT int32_t Dunmarc_SetDataCallBack(int32_t nSession, StreamClientDataCB pfn, void* pUser) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("Dunmarc_SetDataCallBack", nSession, true);
    // Tested after Check, so an unknown session is reported ahead of a null callback.
    if (!nCode && !pfn) return DUNMARC_BAD_PARAM;
    if (!nCode) {
        g_sessions[nSession].pfnData = pfn;
        g_sessions[nSession].pDataUser = pUser;
    }
    return nCode;
}
STANDIN_EXPORT int32_t Dunmarc_Start(int32_t nSession, const char* pszUrl, const char* pszName, int32_t nType,
                                     const char* pszUser, const char* pszPassword) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The null times select a live request in StartSession.
    return StartSession("Dunmarc_Start", nSession, pszUrl, pszName, nType, DUNMARC_LIVE, pszUser, pszPassword, nullptr,
                        nullptr);
}
STANDIN_EXPORT int32_t Dunmarc_PlayBackByTime(int32_t nSession, const char* pszUrl, const char* pszName, int32_t nType,
                                              const char* pszUser, const char* pszPassword, const DUNMARC_TIME* pStart,
                                              const DUNMARC_TIME* pEnd) {
    std::lock_guard<std::mutex> guard(g_lock);
    // StartSession would take a null pStart for a live request and would read through a null pEnd,
    // so both are refused here.
    if (!pStart || !pEnd) return DUNMARC_BAD_PARAM;
    return StartSession("Dunmarc_PlayBackByTime", nSession, pszUrl, pszName, nType, DUNMARC_PLAYBACK, pszUser,
                        pszPassword, pStart, pEnd);
}
// Returns after the session's last delivery (unless called from a delivery).
STANDIN_EXPORT int32_t Dunmarc_Stop(int32_t nSession) {
    std::shared_ptr<standin::CSourceStreamClient> pStream;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        int32_t nCode = Check("Dunmarc_Stop", nSession, true);
        if (nCode) return nCode;
        Session& s = g_sessions[nSession];
        if (!s.bStarted) return DUNMARC_ORDER;
        // Clearing the flag and taking the stream under one lock means that of two stops at once,
        // one gets the stream and the other DUNMARC_ORDER.
        s.bStarted = false;
        pStream.swap(s.pStream);
    }
    EndStream(pStream);
    return 0;
}

// Compares each entry's type with the PFN_ type declared for it, so a signature that drifts from
// the API header fails to compile instead of misreading arguments at run time.
#define DUNMARC_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
DUNMARC_API_LIST(DUNMARC_CHECK)
#undef DUNMARC_CHECK

STANDIN_LIBRARY("Dunmarc")
