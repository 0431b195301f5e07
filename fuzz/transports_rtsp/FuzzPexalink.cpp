// A stream transport library for the RTSP fuzz target: each started session
// plays the events of the current input on a thread of its own, as the real
// library calls back on its threads: stream descriptions, redirect
// locations, SSRC texts, data blocks, exceptions. A redirect ends the
// session's events; the next session goes on from there. Every session ends
// with the closed message; no callback comes after its stop returns.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "siblings/abi/PexalinkApi.h"

// Turns one input into callbacks on session threads. SetScript cuts the bytes into g_events, and
// each started session runs Play, which takes events through the shared cursor g_uNext, so
// sessions running together split one script between them. g_lock guards the script, the cursor,
// the running count and the session table, and is not held during callbacks. The script has to be
// loaded before a session starts; Stop then joins the thread and DestroySession frees the slot.
#define FUZZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum : int32_t {
    OPT_DESCRIBE = 1,
    OPT_SSRC = 11,
    OPT_EXCEPTION = 62,
    OPT_CLOSED = 100,
    SESSIONS = 64,
    EVENTS_MAX = 256,
};
// The order gives input bytes their meaning, since SetScript takes each kind byte modulo EV_KINDS;
// EV_KINDS must stay last.
enum : uint8_t { EV_DESCRIBE, EV_REDIRECT, EV_SSRC, EV_DATA, EV_EXCEPTION, EV_KINDS };

struct Event {
    uint8_t byKind;
    std::string strPayload;
};

// bUsed marks a slot as taken from create to destroy; a joinable player marks it as started and
// not yet stopped, even after Play has returned.
struct Session {
    PexalinkMsgCB pfnMsg = nullptr;
    PexalinkDataCB pfnData = nullptr;
    std::thread player;
    bool bUsed = false;
};

std::mutex g_lock;
std::condition_variable g_cv;
std::vector<Event> g_events;
size_t g_uNext = 0;
int g_iRunning = 0;
Session g_sessions[SESSIONS];

// The describe record holds the media header's text from byte 8 on, terminated.
std::string Terminated(const std::string& s, size_t nMin) {
    std::string out = s;
    // With nMin 8, a 3-byte payload grows to 8 bytes plus the terminator, so a reader starting at
    // byte 8 finds an empty text instead of running past the end.
    if (out.size() < nMin) out.resize(nMin, '\0');
    out.push_back('\0');
    return out;
}

void Play(int32_t nSession, PexalinkMsgCB pfnMsg, PexalinkDataCB pfnData) {
    for (;;) {
        Event ev;
        {
            // The event is copied out and the lock dropped before any callback, so a callback may
            // itself call functions here that take g_lock.
            std::lock_guard<std::mutex> lock(g_lock);
            if (g_uNext >= g_events.size()) break;
            ev = g_events[g_uNext++];
        }
        if (ev.byKind == EV_DESCRIBE) {
            std::string record = Terminated(ev.strPayload, 8);
            pfnMsg(nSession, OPT_DESCRIBE, &record[0], 0, nullptr, nullptr);
        } else if (ev.byKind == EV_REDIRECT) {
            std::string location = Terminated(ev.strPayload, 0);
            // The length leaves out the terminator that Terminated added.
            uint32_t nLen = static_cast<uint32_t>(ev.strPayload.size());
            pfnMsg(nSession, OPT_DESCRIBE, nullptr, 0, &location[0], &nLen);
            break;  // this session is done; the open follows the location
        } else if (ev.byKind == EV_SSRC) {
            std::string text = Terminated(ev.strPayload, 0);
            pfnMsg(nSession, OPT_SSRC, &text[0], 0, nullptr, nullptr);
        } else if (ev.byKind == EV_DATA) {
            pfnData(nSession, 0, 0, reinterpret_cast<const uint8_t*>(ev.strPayload.data()),
                    static_cast<uint32_t>(ev.strPayload.size()));
        } else {
            pfnMsg(nSession, OPT_EXCEPTION, nullptr, 0, nullptr, nullptr);
        }
    }
    pfnMsg(nSession, OPT_CLOSED, nullptr, 0, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(g_lock);
    // Counted down only after the closed message has returned, so WaitIdle cannot return while a
    // callback is still running.
    --g_iRunning;
    g_cv.notify_all();
}

int32_t Create(PexalinkMsgCB pfnMsg, PexalinkDataCB pfnData) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (int32_t i = 0; i < SESSIONS; ++i) {
        if (!g_sessions[i].bUsed) {
            g_sessions[i].bUsed = true;
            g_sessions[i].pfnMsg = pfnMsg;
            g_sessions[i].pfnData = pfnData;
            return i;
        }
    }
    return -1;
}

bool Valid(int32_t nSession) { return nSession >= 0 && nSession < SESSIONS; }

}  // namespace

// The events of one input: [kind][length, 2 bytes little-endian][payload].
FUZZ_EXPORT void FuzzPexalink_SetScript(const uint8_t* pData, size_t nSize) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_events.clear();
    g_uNext = 0;
    size_t at = 0;
    // Fewer than three bytes left cannot hold an event head and are ignored. The bytes 07 02 00 41
    // 42 give kind 7 % 5 = 2, EV_SSRC, with the two-byte payload 41 42.
    while (at + 3 <= nSize && g_events.size() < EVENTS_MAX) {
        const uint8_t byKind = static_cast<uint8_t>(pData[at] % EV_KINDS);
        size_t n = static_cast<size_t>(pData[at + 1]) | (static_cast<size_t>(pData[at + 2]) << 8);
        at += 3;
        // A length beyond the input is cut to what is left; at never exceeds nSize here, so the
        // subtraction cannot wrap.
        if (n > nSize - at) n = nSize - at;
        g_events.push_back(Event{byKind, std::string(reinterpret_cast<const char*>(pData + at), n)});
        at += n;
    }
}

// Waits until no session is playing events any more.
FUZZ_EXPORT void FuzzPexalink_WaitIdle() {
    std::unique_lock<std::mutex> lock(g_lock);
    g_cv.wait(lock, [] { return g_iRunning == 0; });
}

FUZZ_EXPORT int32_t Pexalink_InitLib(void) { return 0; }
FUZZ_EXPORT int32_t Pexalink_FiniLib(void) { return 0; }
FUZZ_EXPORT int32_t Pexalink_CreateSession(PexalinkMsgCB pfnMsg, PexalinkDataCB pfnData, void*) {
    return Create(pfnMsg, pfnData);
}
FUZZ_EXPORT int32_t Pexalink_CreateSessionEx(PexalinkMsgCB pfnMsg, PexalinkDataCB pfnData, void*) {
    return Create(pfnMsg, pfnData);
}
FUZZ_EXPORT int32_t Pexalink_Stop(int32_t nSession) {
    if (!Valid(nSession)) return -1;
    std::thread player;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // The thread is moved out under the lock but joined without it, because Play needs g_lock
        // to fetch events and to count itself out. A second stop finds nothing to join and still
        // returns 0.
        player = std::move(g_sessions[nSession].player);
    }
    if (player.joinable()) player.join();
    return 0;
}
FUZZ_EXPORT int32_t Pexalink_DestroySession(int32_t nSession) {
    if (!Valid(nSession)) return -1;
    // Joining comes first: overwriting a Session whose thread is still joinable would end the
    // process through std::terminate.
    Pexalink_Stop(nSession);
    std::lock_guard<std::mutex> lock(g_lock);
    g_sessions[nSession] = Session();
    return 0;
}
FUZZ_EXPORT int32_t Pexalink_StartEx(int32_t nSession, const char* pszUrl, const char*, int32_t, const char*) {
    if (!Valid(nSession) || pszUrl == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_lock);
    Session& s = g_sessions[nSession];
    // A session whose events have run out still needs a stop before it can start again.
    if (!s.bUsed || s.player.joinable()) return -1;
    // Raised before the thread exists, so a WaitIdle right after the start cannot see zero too
    // early.
    ++g_iRunning;
    s.player = std::thread(&Play, nSession, s.pfnMsg, s.pfnData);
    return 0;
}
FUZZ_EXPORT int32_t Pexalink_Start(int32_t nSession, const char* pszUrl, const char* pszPlayer, int32_t nMode,
                                   const char* pszCred) {
    return Pexalink_StartEx(nSession, pszUrl, pszPlayer, nMode, pszCred);
}
FUZZ_EXPORT int32_t Pexalink_SetUDPRetrans(int32_t, int32_t) { return 0; }
FUZZ_EXPORT int32_t Pexalink_Pause(int32_t) { return 0; }
FUZZ_EXPORT int32_t Pexalink_Resume(int32_t) { return 0; }
FUZZ_EXPORT int32_t Pexalink_RandomPlay(int32_t, const char*, const char*) { return 0; }
FUZZ_EXPORT int32_t Pexalink_ChangeRate(int32_t, float) { return 0; }
FUZZ_EXPORT int32_t Pexalink_PrivateTrans(int32_t, const void*, uint32_t) { return 0; }
// The new callback is ignored; data keeps going to the one given at creation.
FUZZ_EXPORT int32_t Pexalink_ResetDataCallBack(int32_t, PexalinkDataCB) { return 0; }
FUZZ_EXPORT int32_t Pexalink_ResetDataCallBackEx(int32_t, PexalinkDataCB, void*) { return 0; }
FUZZ_EXPORT int32_t Pexalink_SetTCPPortRange(uint16_t, uint16_t) { return 0; }
FUZZ_EXPORT int32_t Pexalink_SetUDPPortRange(uint16_t, uint16_t) { return 0; }
FUZZ_EXPORT int32_t Pexalink_PlayEx(int32_t, const char*, const char*, float, int32_t) { return 0; }
FUZZ_EXPORT int32_t Pexalink_PauseEx(int32_t) { return 0; }
FUZZ_EXPORT int32_t Pexalink_ResumeEx(int32_t) { return 0; }
FUZZ_EXPORT int32_t Pexalink_RandomPlayEx(int32_t, const char*, const char*) { return 0; }
FUZZ_EXPORT int32_t Pexalink_ChangeRateEx(int32_t, float) { return 0; }
FUZZ_EXPORT int32_t Pexalink_GetLastError(int32_t) { return 0; }
FUZZ_EXPORT int32_t Pexalink_SetParams(int32_t, const PEXALINK_PARAMS*) { return 0; }
FUZZ_EXPORT int32_t Pexalink_SetWriteLogFun(PexalinkLogCB) { return 0; }
FUZZ_EXPORT int32_t Pexalink_SetSSLParam(int32_t, const PEXALINK_SSL_PARAM*) { return 0; }
