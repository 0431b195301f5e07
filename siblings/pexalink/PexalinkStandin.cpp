// Stream transport stand-in: library start and stop, sessions, the TLS
// paths it is given and the library's error numbers. A started session is a
// real RTSP/1.0 client over TCP (PexalinkRtsp) that calls back on its own
// thread and never after its stop returns.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <type_traits>
#include <vector>

#include "siblings/abi/PexalinkApi.h"
#include "siblings/common/StandinFrame.h"
#include "siblings/pexalink/PexalinkRtsp.h"

namespace {

const char* const kLib = "Pexalink";

// The library's own error numbers.
enum EPexalinkError : int32_t {
    // Parameter and order errors have the same numbers as in ERtspError, and the other values do
    // not collide, so a client's error is stored as it is, without a mapping.
    PEXALINK_NOERROR = 0,
    PEXALINK_NOT_INIT = 2,
    PEXALINK_PARAM_ERROR = 3,
    PEXALINK_NO_SESSION = 4,
    PEXALINK_ORDER_ERROR = 5,
    PEXALINK_INJECTED = 9,
};

// Handles therefore run from 0 to 2399.
enum : int32_t { PEXALINK_MAX_SESSIONS = 2400 };

// One table entry per handle, created by Create and kept across stop and start. pRtsp is set while
// bStarted is true. bStarted says that a start was accepted, not that the connection is up: it
// stays true after the client's thread has ended, until the session is stopped.
struct Session {
    std::shared_ptr<pexalink::CPexalinkRtsp> pRtsp;
    PexalinkMsgCB pfnMsg = nullptr;
    PexalinkDataCB pfnData = nullptr;
    bool bStarted = false;
    bool bPaused = false;
    int32_t nMode = 0;
    float fRate = 1.0f;
    std::string strUrl;
    int32_t nLastError = PEXALINK_NOERROR;
};

// Guards all the state below. It is not recursive, and it must not be held while waiting for a
// client's answer or thread, because a callback on that thread may call into the library and need
// it.
std::mutex g_lock;
// Starts are counted: the library stays up until as many stops have been made.
int32_t g_nInitCount = 0;
std::map<int32_t, Session> g_sessions;
// The latest failure of any call that went through Fail; a later success does not clear it.
int32_t g_nLastError = PEXALINK_NOERROR;
std::string g_strSslPath[3];
PexalinkLogCB g_pfnLog = nullptr;

// Call with g_lock held. A handle with no entry, such as the -1 used where no session is involved,
// records the code globally only. The fixed -1 lets callers return the result directly.
int32_t Fail(int32_t nSession, int32_t nCode) {
    auto it = g_sessions.find(nSession);
    if (it != g_sessions.end()) it->second.nLastError = nCode;
    g_nLastError = nCode;
    return -1;
}

// Common checks: started library, injection, known session.
Session* Enter(const char* pszEntry, int32_t nSession, int32_t* pResult) {
    // Call with g_lock held; the returned pointer is good until the lock is released or the entry
    // erased. On nullptr, *pResult holds what the entry point must return.
    standin::LogCall(kLib, pszEntry, "%d", nSession);
    int32_t nCode = PEXALINK_INJECTED;
    if (g_nInitCount <= 0) {
        *pResult = Fail(nSession, PEXALINK_NOT_INIT);
        return nullptr;
    }
    // Injection comes before the lookup, so a forced failure also works with an unknown handle.
    if (standin::ShouldFail(pszEntry, PEXALINK_INJECTED, &nCode)) {
        *pResult = Fail(nSession, nCode);
        return nullptr;
    }
    auto it = g_sessions.find(nSession);
    if (it == g_sessions.end()) {
        *pResult = Fail(nSession, PEXALINK_NO_SESSION);
        return nullptr;
    }
    // Each accepted call starts with a clean error, so what is read afterwards belongs to this
    // call or to the client's thread.
    it->second.nLastError = PEXALINK_NOERROR;
    return &it->second;
}

int32_t Create(const char* pszEntry, PexalinkMsgCB pfnMsg, PexalinkDataCB pfnData) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, pszEntry, "%s,%s", pfnMsg ? "msg" : "null", pfnData ? "data" : "null");
    int32_t nCode = PEXALINK_INJECTED;
    if (g_nInitCount <= 0) return Fail(-1, PEXALINK_NOT_INIT);
    if (standin::ShouldFail(pszEntry, PEXALINK_INJECTED, &nCode)) return Fail(-1, nCode);
    if (!pfnMsg || !pfnData) return Fail(-1, PEXALINK_PARAM_ERROR);
    // The lowest free number is used: with 0, 1 and 2 open, destroying 1 makes the next session 1
    // again.
    for (int32_t n = 0; n < PEXALINK_MAX_SESSIONS; ++n) {
        if (g_sessions.find(n) == g_sessions.end()) {
            Session& session = g_sessions[n];
            session.pfnMsg = pfnMsg;
            session.pfnData = pfnData;
            return n;
        }
    }
    // A full table is reported with the parameter error.
    return Fail(-1, PEXALINK_PARAM_ERROR);
}

// Secrets never reach the call log in clear: a credential, and a token in
// the URL, appear as "#" and their std::hash, which a test can compute too.
std::string Hashed(const std::string& strSecret) { return "#" + std::to_string(std::hash<std::string>()(strSecret)); }

std::string MaskedUrl(const char* pszUrl) {
    std::string strUrl(pszUrl);
    std::string::size_type nAt = strUrl.find("token=");
    if (nAt == std::string::npos) return strUrl;
    nAt += 6;
    std::string::size_type nEnd = strUrl.find('&', nAt);
    if (nEnd == std::string::npos) nEnd = strUrl.size();
    return strUrl.substr(0, nAt) + Hashed(strUrl.substr(nAt, nEnd - nAt)) + strUrl.substr(nEnd);
}

int32_t Start(const char* pszEntry, int32_t nSession, const char* pszUrl, const char* pszPlayer, int32_t nMode,
              const char* pszCred) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Enter logs the handle again, so one start leaves two records: this one with the arguments
    // and a short one.
    standin::LogCall(kLib, pszEntry, "%d,%s,%s,%d,%s", nSession, pszUrl ? MaskedUrl(pszUrl).c_str() : "null",
                     pszPlayer ? pszPlayer : "null", nMode, pszCred ? Hashed(pszCred).c_str() : "null");
    int32_t nResult = 0;
    Session* pSession = Enter(pszEntry, nSession, &nResult);
    if (!pSession) return nResult;
    if (!pszUrl || strncasecmp(pszUrl, "rtsp://", 7) != 0) return Fail(nSession, PEXALINK_PARAM_ERROR);
    // A running session has to be stopped before it can start again, even if its connection has
    // already ended.
    if (pSession->bStarted) return Fail(nSession, PEXALINK_ORDER_ERROR);
    // Every start builds a new client, since a client's stop flag is not reset once set.
    std::shared_ptr<pexalink::CPexalinkRtsp> pRtsp =
        std::make_shared<pexalink::CPexalinkRtsp>(nSession, pSession->pfnMsg, pSession->pfnData);
    // Allowed under g_lock because it just parses and launches the thread. A callback that comes
    // early and calls the library waits until the fields below are set. Result 0 means accepted;
    // the outcome of the connection follows by message.
    const int32_t nError = pRtsp->Start(pszUrl, pszPlayer, nMode, pszCred);
    // The client is dropped and the session stays unstarted, so another start may follow.
    if (nError != pexalink::RTSP_OK) return Fail(nSession, nError);
    pSession->pRtsp = pRtsp;
    pSession->strUrl = pszUrl;
    pSession->nMode = nMode;
    pSession->bStarted = true;
    return 0;
}

// The session's client, taken out of (or read from) the table under the lock
// and stopped or driven outside it: its callbacks never wait for the lock.
std::shared_ptr<pexalink::CPexalinkRtsp> TakeClient(Session& s) {
    std::shared_ptr<pexalink::CPexalinkRtsp> p;
    // The swap empties the table's pointer, so of two concurrent stops just one receives the
    // client.
    p.swap(s.pRtsp);
    return p;
}

// Call without g_lock: Stop joins the session thread, which may at that moment be in a callback
// waiting for the lock. An empty pointer is accepted, for sessions that were not started.
void StopClient(std::shared_ptr<pexalink::CPexalinkRtsp> pRtsp) {
    if (pRtsp) pRtsp->Stop();
}

// Updates a session's state after a command, without a second call record.
template <typename Fn>
void Update(int32_t nSession, Fn fn) {
    // The session is looked up again because it may have been destroyed while the command ran
    // without the lock; then there is nothing to update.
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_sessions.find(nSession);
    if (it != g_sessions.end()) fn(it->second);
}

// Runs one RTSP command of a started session outside the lock.
template <typename Fn>
int32_t Drive(const char* pszEntry, int32_t nSession, Fn fn) {
    std::shared_ptr<pexalink::CPexalinkRtsp> pRtsp;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        int32_t nResult = 0;
        Session* pSession = Enter(pszEntry, nSession, &nResult);
        if (!pSession) return nResult;
        if (!pSession->bStarted || !pSession->pRtsp) return Fail(nSession, PEXALINK_ORDER_ERROR);
        // The copy keeps the client alive if another thread stops or destroys the session during
        // the command.
        pRtsp = pSession->pRtsp;
    }
    // May wait several seconds for the server, while calls on other sessions go on.
    const int32_t nError = fn(*pRtsp);
    if (nError == pexalink::RTSP_OK) return 0;
    // The client's error number is stored through a new lookup, as the pointer from Enter is no
    // longer valid here.
    std::lock_guard<std::mutex> guard(g_lock);
    return Fail(nSession, nError);
}

// fn runs with g_lock held: it may change the session and call Fail, but must not lock again or
// wait for the client.
template <typename Fn>
int32_t OnSession(const char* pszEntry, int32_t nSession, Fn fn) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nResult = 0;
    Session* pSession = Enter(pszEntry, nSession, &nResult);
    if (!pSession) return nResult;
    return fn(*pSession);
}

}  // namespace

STANDIN_EXPORT int32_t Pexalink_InitLib(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, "Pexalink_InitLib", "from=%s", standin::LoadedFrom(&g_nInitCount).c_str());
    int32_t nCode = 1;
    // Here the error code itself is returned instead of -1, and a failed start does not count.
    if (standin::ShouldFail("Pexalink_InitLib", 1, &nCode)) return nCode;
    ++g_nInitCount;
    return 0;
}

STANDIN_EXPORT int32_t Pexalink_FiniLib(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, "Pexalink_FiniLib", "%d", g_nInitCount);
    if (g_nInitCount <= 0) return Fail(-1, PEXALINK_NOT_INIT);
    if (--g_nInitCount == 0) {
        std::vector<std::shared_ptr<pexalink::CPexalinkRtsp>> clients;
        // The clients are collected first and stopped after the table is empty and the lock
        // released. With the count at 0, calls made from their callbacks meanwhile are refused as
        // not initialised.
        for (auto& entry : g_sessions)
            clients.push_back(TakeClient(entry.second));
        g_sessions.clear();
        g_lock.unlock();
        for (auto& p : clients)
            StopClient(p);
        // The guard unlocks when it goes out of scope, so the mutex must be locked again by then.
        g_lock.lock();
    }
    return 0;
}

// Unlike the other calls, this one returns 1 for success and 0 for failure, records no error and
// does not need a started library.
STANDIN_EXPORT int32_t Pexalink_SetSSLParam(int32_t nType, const PEXALINK_SSL_PARAM* pParam) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, "Pexalink_SetSSLParam", "%d,%s", nType,
                     pParam && pParam->pszPath ? pParam->pszPath : "null");
    if (standin::ShouldFail("Pexalink_SetSSLParam", 0, nullptr)) return 0;
    if (!pParam || !pParam->pszPath || (nType != PEXALINK_SSL_CRYPTO && nType != PEXALINK_SSL_SSL)) return 0;
    // The type test above also keeps the index within the array. The length comes from the caller,
    // and the path is copied, so the caller's buffer may go afterwards.
    g_strSslPath[nType] = std::string(pParam->pszPath, pParam->nPathLen);
    return 1;
}

STANDIN_EXPORT int32_t Pexalink_CreateSession(PexalinkMsgCB pfnMsg, PexalinkDataCB pfnData, void*) {
    return Create("Pexalink_CreateSession", pfnMsg, pfnData);
}
STANDIN_EXPORT int32_t Pexalink_CreateSessionEx(PexalinkMsgCB pfnMsg, PexalinkDataCB pfnData, void*) {
    return Create("Pexalink_CreateSessionEx", pfnMsg, pfnData);
}
STANDIN_EXPORT int32_t Pexalink_DestroySession(int32_t nSession) {
    std::shared_ptr<pexalink::CPexalinkRtsp> pRtsp;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        int32_t nResult = 0;
        Session* pSession = Enter("Pexalink_DestroySession", nSession, &nResult);
        if (!pSession) return nResult;
        // The handle is removed before the client is stopped, so callbacks still running get the
        // no-session error if they use it.
        pRtsp = TakeClient(*pSession);
        g_sessions.erase(nSession);
    }
    StopClient(pRtsp);
    return 0;
}
STANDIN_EXPORT int32_t Pexalink_Start(int32_t nSession, const char* pszUrl, const char* pszPlayer, int32_t nMode,
                                      const char* pszCred) {
    return Start("Pexalink_Start", nSession, pszUrl, pszPlayer, nMode, pszCred);
}
STANDIN_EXPORT int32_t Pexalink_StartEx(int32_t nSession, const char* pszUrl, const char* pszPlayer, int32_t nMode,
                                        const char* pszCred) {
    return Start("Pexalink_StartEx", nSession, pszUrl, pszPlayer, nMode, pszCred);
}
// The entry and its callbacks stay, so the handle can be started again. Stopping a session that
// was not started succeeds and does nothing more.
STANDIN_EXPORT int32_t Pexalink_Stop(int32_t nSession) {
    std::shared_ptr<pexalink::CPexalinkRtsp> pRtsp;
    const int32_t nResult = OnSession("Pexalink_Stop", nSession, [&pRtsp](Session& s) {
        s.bStarted = s.bPaused = false;
        pRtsp = TakeClient(s);
        return 0;
    });
    StopClient(pRtsp);
    return nResult;
}
// The value is ignored; the call checks the library, the injection and the handle.
STANDIN_EXPORT int32_t Pexalink_SetUDPRetrans(int32_t nSession, int32_t) {
    return OnSession("Pexalink_SetUDPRetrans", nSession, [](Session&) { return 0; });
}
STANDIN_EXPORT int32_t Pexalink_SetParams(int32_t nSession, const PEXALINK_PARAMS* pParams) {
    return OnSession("Pexalink_SetParams", nSession,
                     [nSession, pParams](Session&) { return pParams ? 0 : Fail(nSession, PEXALINK_PARAM_ERROR); });
}

namespace {
int32_t PauseResume(const char* pszEntry, int32_t nSession, bool bPause) {
    const int32_t nResult = Drive(
        pszEntry, nSession, [bPause](pexalink::CPexalinkRtsp& rtsp) { return bPause ? rtsp.Pause() : rtsp.Resume(); });
    // The flag follows the server's answer: a refused or timed-out command leaves it as it was.
    if (nResult == 0) Update(nSession, [bPause](Session& s) { s.bPaused = bPause; });
    return nResult;
}
int32_t Rate(const char* pszEntry, int32_t nSession, float fRate) {
    // The client would refuse this too, but a session that was not started has to report the order
    // error first. OnSession still logs the call and applies injection.
    if (!(fRate > 0.0f)) {
        return OnSession(pszEntry, nSession, [nSession](Session& s) {
            return Fail(nSession, s.bStarted ? PEXALINK_PARAM_ERROR : PEXALINK_ORDER_ERROR);
        });
    }
    const int32_t nResult =
        Drive(pszEntry, nSession, [fRate](pexalink::CPexalinkRtsp& rtsp) { return rtsp.ChangeRate(fRate); });
    if (nResult == 0)
        Update(nSession, [fRate](Session& s) {
            s.fRate = fRate;
            // A rate change is sent as PLAY, which also ends a pause.
            s.bPaused = false;
        });
    return nResult;
}
int32_t Seek(const char* pszEntry, int32_t nSession, const char* pszStart, const char* pszEnd) {
    // Checked before Drive for the same reason as a bad rate: the order error takes precedence
    // over the parameter error.
    if (!pszStart) {
        return OnSession(pszEntry, nSession, [nSession](Session& s) {
            return Fail(nSession, s.bStarted ? PEXALINK_PARAM_ERROR : PEXALINK_ORDER_ERROR);
        });
    }
    const int32_t nResult = Drive(
        pszEntry, nSession, [pszStart, pszEnd](pexalink::CPexalinkRtsp& rtsp) { return rtsp.Seek(pszStart, pszEnd); });
    // Seeking is a PLAY request, so the stream runs again afterwards.
    if (nResult == 0) Update(nSession, [](Session& s) { s.bPaused = false; });
    return nResult;
}
}  // namespace

STANDIN_EXPORT int32_t Pexalink_Pause(int32_t nSession) { return PauseResume("Pexalink_Pause", nSession, true); }
STANDIN_EXPORT int32_t Pexalink_Resume(int32_t nSession) { return PauseResume("Pexalink_Resume", nSession, false); }
STANDIN_EXPORT int32_t Pexalink_PauseEx(int32_t nSession) { return PauseResume("Pexalink_PauseEx", nSession, true); }
STANDIN_EXPORT int32_t Pexalink_ResumeEx(int32_t nSession) { return PauseResume("Pexalink_ResumeEx", nSession, false); }
STANDIN_EXPORT int32_t Pexalink_RandomPlay(int32_t nSession, const char* pszStart, const char* pszEnd) {
    return Seek("Pexalink_RandomPlay", nSession, pszStart, pszEnd);
}
STANDIN_EXPORT int32_t Pexalink_RandomPlayEx(int32_t nSession, const char* pszStart, const char* pszEnd) {
    return Seek("Pexalink_RandomPlayEx", nSession, pszStart, pszEnd);
}
// Unlike Seek, a null start is accepted and means that just the speed is sent. The last argument
// is ignored.
STANDIN_EXPORT int32_t Pexalink_PlayEx(int32_t nSession, const char* pszStart, const char* pszEnd, float fRate,
                                       int32_t) {
    if (!(fRate > 0.0f)) {
        return OnSession("Pexalink_PlayEx", nSession, [nSession](Session& s) {
            return Fail(nSession, s.bStarted ? PEXALINK_PARAM_ERROR : PEXALINK_ORDER_ERROR);
        });
    }
    const int32_t nResult =
        Drive("Pexalink_PlayEx", nSession,
              [pszStart, pszEnd, fRate](pexalink::CPexalinkRtsp& rtsp) { return rtsp.Play(pszStart, pszEnd, fRate); });
    if (nResult == 0)
        Update(nSession, [fRate](Session& s) {
            s.fRate = fRate;
            s.bPaused = false;
        });
    return nResult;
}
STANDIN_EXPORT int32_t Pexalink_ChangeRate(int32_t nSession, float fRate) {
    return Rate("Pexalink_ChangeRate", nSession, fRate);
}
STANDIN_EXPORT int32_t Pexalink_ChangeRateEx(int32_t nSession, float fRate) {
    return Rate("Pexalink_ChangeRateEx", nSession, fRate);
}
// Checks its arguments and sends nothing. An unstarted session gives the order error even if the
// data is missing as well.
STANDIN_EXPORT int32_t Pexalink_PrivateTrans(int32_t nSession, const void* pData, uint32_t nLen) {
    return OnSession("Pexalink_PrivateTrans", nSession, [nSession, pData, nLen](Session& s) {
        if (!s.bStarted || !pData || !nLen)
            return Fail(nSession, s.bStarted ? PEXALINK_PARAM_ERROR : PEXALINK_ORDER_ERROR);
        return 0;
    });
}
STANDIN_EXPORT int32_t Pexalink_ResetDataCallBack(int32_t nSession, PexalinkDataCB pfnData) {
    return OnSession("Pexalink_ResetDataCallBack", nSession, [nSession, pfnData](Session& s) {
        if (!pfnData) return Fail(nSession, PEXALINK_PARAM_ERROR);
        // Start passes this pointer to the client it builds; a client that is already running
        // keeps the one it was built with.
        s.pfnData = pfnData;
        return 0;
    });
}
STANDIN_EXPORT int32_t Pexalink_ResetDataCallBackEx(int32_t nSession, PexalinkDataCB pfnData, void*) {
    return OnSession("Pexalink_ResetDataCallBackEx", nSession, [nSession, pfnData](Session& s) {
        if (!pfnData) return Fail(nSession, PEXALINK_PARAM_ERROR);
        s.pfnData = pfnData;
        return 0;
    });
}

namespace {
// Validates only; the range is not stored. Equal bounds are a valid range of one port.
int32_t PortRange(const char* pszEntry, uint16_t nMin, uint16_t nMax) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, pszEntry, "%u,%u", nMin, nMax);
    if (g_nInitCount <= 0) return Fail(-1, PEXALINK_NOT_INIT);
    if (nMin == 0 || nMin > nMax) return Fail(-1, PEXALINK_PARAM_ERROR);
    return 0;
}
}  // namespace

STANDIN_EXPORT int32_t Pexalink_SetTCPPortRange(uint16_t nMin, uint16_t nMax) {
    return PortRange("Pexalink_SetTCPPortRange", nMin, nMax);
}
STANDIN_EXPORT int32_t Pexalink_SetUDPPortRange(uint16_t nMin, uint16_t nMax) {
    return PortRange("Pexalink_SetUDPPortRange", nMin, nMax);
}
STANDIN_EXPORT int32_t Pexalink_GetLastError(int32_t nSession) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, "Pexalink_GetLastError", "%d", nSession);
    // Does not go through Enter, which would clear the very error being asked for. After a failed
    // create there is no handle, so any unknown one, such as -1, yields the global error.
    auto it = g_sessions.find(nSession);
    if (it == g_sessions.end()) return g_nLastError;
    // A failure of the session's own thread is the session's last error.
    if (it->second.nLastError == PEXALINK_NOERROR && it->second.pRtsp && it->second.pRtsp->LastError() != 0)
        return it->second.pRtsp->LastError();
    // A failed call has priority over the client's own error. Once the session is stopped its
    // client is gone, and that error with it.
    return it->second.nLastError;
}
STANDIN_EXPORT int32_t Pexalink_SetWriteLogFun(PexalinkLogCB pfnLog) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall(kLib, "Pexalink_SetWriteLogFun", "%s", pfnLog ? "set" : "null");
    g_pfnLog = pfnLog;
    return 0;
}

// Compares the type of every listed function with its PFN_ type, so a signature that drifts from
// the API header stops the build instead of failing when a caller loads the function by name.
#define PEXALINK_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
PEXALINK_API_LIST(PEXALINK_CHECK)
#undef PEXALINK_CHECK

STANDIN_LIBRARY("Pexalink")
