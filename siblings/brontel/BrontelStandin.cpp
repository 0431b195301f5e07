// Gateway stream client stand-in: start and stop, logins and their real-time
// and playback streams. Failures answer -1, as the client does. A login
// names the gateway (the simulator); each stream is taken from it with the
// source stream protocol of siblings/common and handed out on its own thread.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "siblings/abi/StreamClientApi.h"
#include "siblings/common/SourceStreamClient.h"
#include "siblings/common/StandinFrame.h"

namespace {

const char* const kLib = "Brontel";
// Logins count up from 1 and streams from 100, which keeps the numbers handed out apart from the
// failure value -1.
enum : int32_t { BRNT_FAIL = -1, BRNT_FIRST_LOGIN = 1, BRNT_FIRST_STREAM = 100 };
// The client's own data types.
enum : int32_t { BRNT_DATA_HEADER = 0, BRNT_DATA_STREAM = 1, BRNT_DATA_OTHER = 2 };

// Record offsets of the client's interface.
enum : size_t {
    // Byte offsets into the caller's raw records; TEXT is the default width of a text field. The
    // callback and user pointers lie 8 bytes apart, which fits 64-bit pointers.
    TEXT = 32,
    LOGIN_SERVER_IP = 0,
    LOGIN_SERVER_PORT = 32,
    LOGIN_SERVER_INDEX = 36,
    LIVE_CAMERA = 0,
    LIVE_VENDOR = 64,
    LIVE_TRANS = 100,
    LIVE_PORT = 104,
    LIVE_DATA = 128,
    LIVE_USER = 136,
    PB_CAMERA = 0,
    PB_VENDOR = 32,
    PB_START = 64,
    PB_END = 96,
    PB_DATA = 136,
    PB_USER = 144,
};

// The arguments are the stream number, one of the BRNT_DATA types, the bytes, their count and the
// caller's user pointer.
typedef int32_t (*BrntDataCB)(int32_t, int32_t, const uint8_t*, uint32_t, void*);

// Streams are held by shared pointer because a stop takes its own reference before it erases the
// entry, and the receiving thread keeps one as well.
struct Login {
    std::string strServer;
    uint16_t uPort = 0;
    std::string strIndex;
    std::map<int32_t, std::shared_ptr<standin::CSourceStreamClient>> streams;
};

// Guards the init flag, both counters and the login map. It must not be held while a stream is
// being ended: the stop waits for the running delivery, and that delivery may itself be waiting
// for this lock in one of the entries.
std::mutex g_lock;
bool g_bInit = false;
int32_t g_nNextLogin = BRNT_FIRST_LOGIN;
int32_t g_nNextStream = BRNT_FIRST_STREAM;
std::map<int32_t, Login> g_logins;

// CallFails comes first, so it sees the call even before BRNT_Init has run. The caller must hold
// g_lock, since g_bInit is a plain bool.
bool Refused(const char* pszEntry, int32_t nArg) {
    return standin::CallFails(kLib, pszEntry, BRNT_FAIL, nullptr, "%d", nArg) || !g_bInit;
}

// strnlen stops at the field's width, so a field filled to its last byte without a terminator does
// not run into the next one.
std::string Text(const void* pRecord, size_t nOffset, size_t nField = TEXT) {
    const char* p = static_cast<const char*>(pRecord) + nOffset;
    return std::string(p, strnlen(p, nField));
}
template <typename T>
T Get(const void* pRecord, size_t nOffset) {
    // Copying the bytes avoids any demand on the record's alignment; T has to be trivially
    // copyable.
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(pRecord) + nOffset, sizeof(value));
    return value;
}
// The request line is split by spaces, so an empty field would shift those behind it; "-" keeps
// its place.
std::string Word(const std::string& s) { return s.empty() ? "-" : s; }

void EndStream(const std::shared_ptr<standin::CSourceStreamClient>& pStream) {
    if (pStream) pStream->Stop();
}

// "BRNT REAL <server index> <camera> <vendor> <trans> <local port>" or
// "BRNT PLAYBACK <server index> <camera> <vendor> <start> <end>".
int32_t StartStream(const char* pszEntry, int32_t nLogin, const void* pParam, bool bPlayback) {
    // Held until the stream is in the map, connecting included, so other entries wait meanwhile. A
    // first delivery may come before that; if it stops its own stream, it blocks here and then
    // finds the number registered.
    std::lock_guard<std::mutex> guard(g_lock);
    if (Refused(pszEntry, nLogin) || !pParam || g_logins.find(nLogin) == g_logins.end()) return BRNT_FAIL;
    Login& login = g_logins[nLogin];
    std::string strLine;
    BrntDataCB pfn = nullptr;
    void* pUser = nullptr;
    if (bPlayback) {
        strLine = "BRNT PLAYBACK " + Word(login.strIndex) + " " + Word(Text(pParam, PB_CAMERA)) + " " +
                  Word(Text(pParam, PB_VENDOR)) + " " + Word(Text(pParam, PB_START)) + " " + Word(Text(pParam, PB_END));
        pfn = Get<BrntDataCB>(pParam, PB_DATA);
        pUser = Get<void*>(pParam, PB_USER);
    } else {
        strLine = "BRNT REAL " + Word(login.strIndex) + " " + Word(Text(pParam, LIVE_CAMERA)) + " " +
                  Word(Text(pParam, LIVE_VENDOR)) + " " + std::to_string(Get<uint32_t>(pParam, LIVE_TRANS)) + " " +
                  std::to_string(Get<uint32_t>(pParam, LIVE_PORT));
        pfn = Get<BrntDataCB>(pParam, LIVE_DATA);
        pUser = Get<void*>(pParam, LIVE_USER);
    }
    // Checked before connecting, so a record without a callback costs no connection.
    if (!pfn) return BRNT_FAIL;
    auto pStream = std::make_shared<standin::CSourceStreamClient>();
    if (pStream->Open(login.strServer, login.uPort, strLine, BRNT_FAIL) != 0) return BRNT_FAIL;
    // Taken only after a successful open, so a failed start uses up no number, and before Run,
    // because the deliveries carry it.
    const int32_t nStream = g_nNextStream++;
    pStream->Run([nStream, pfn, pUser](uint8_t byKind, const uint8_t* pData, uint32_t nLength) {
        // Kind 'H' is passed on as 0, 'D' as 1 and any other kind as 2.
        const int32_t nType = byKind == 'H' ? BRNT_DATA_HEADER : (byKind == 'D' ? BRNT_DATA_STREAM : BRNT_DATA_OTHER);
        pfn(nStream, nType, pData, nLength, pUser);
    });
    login.streams[nStream] = pStream;
    return nStream;
}

// Returns after the stream's last delivery (unless called from a delivery).
int32_t StopStream(const char* pszEntry, int32_t nLogin, int32_t nStream) {
    std::shared_ptr<standin::CSourceStreamClient> pStream;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (Refused(pszEntry, nLogin)) return BRNT_FAIL;
        auto it = g_logins.find(nLogin);
        if (it == g_logins.end()) return BRNT_FAIL;
        auto s = it->second.streams.find(nStream);
        if (s == it->second.streams.end()) return BRNT_FAIL;
        pStream = s->second;
        // Erased under the lock, so of two stops for the same number only one finds the stream and
        // the other fails.
        it->second.streams.erase(s);
    }
    // The lock is released by now, which lets a delivery in progress call other entries and finish
    // while this stop waits for it.
    EndStream(pStream);
    return 0;
}

}  // namespace

STANDIN_EXPORT int32_t BRNT_Init(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (standin::CallFails(kLib, "BRNT_Init", BRNT_FAIL, nullptr, "from=%s", standin::LoadedFrom(&g_bInit).c_str()))
        return BRNT_FAIL;
    g_bInit = true;
    return 0;
}
STANDIN_EXPORT int32_t BRNT_Destroy(void) {
    // The logins are moved out under the lock and ended after it is released, for the same reason
    // as in StopStream. The counters are not reset, so a later init does not hand out the old
    // numbers again.
    std::map<int32_t, Login> ended;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (Refused("BRNT_Destroy", 0)) return BRNT_FAIL;
        g_bInit = false;
        ended.swap(g_logins);
    }
    for (auto& l : ended)
        for (auto& s : l.second.streams)
            EndStream(s.second);
    return 0;
}
STANDIN_EXPORT int32_t BRNT_Login(const void* pLogin) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Refused("BRNT_Login", pLogin ? 1 : 0) || !pLogin) return BRNT_FAIL;
    // The gateway is reached only when a stream starts.
    const uint32_t uPort = Get<uint32_t>(pLogin, LOGIN_SERVER_PORT);
    const int32_t nLogin = g_nNextLogin++;
    Login& login = g_logins[nLogin];
    login.strServer = Text(pLogin, LOGIN_SERVER_IP);
    // A port out of range is stored as 0 instead of being cut to 16 bits, which would turn 70000
    // into 4464. The login still succeeds.
    login.uPort = uPort <= 65535 ? static_cast<uint16_t>(uPort) : 0;
    login.strIndex = Text(pLogin, LOGIN_SERVER_INDEX);
    return nLogin;
}
STANDIN_EXPORT int32_t BRNT_StartRealStreamEx(int32_t nLogin, const void* pParam) {
    return StartStream("BRNT_StartRealStreamEx", nLogin, pParam, false);
}
STANDIN_EXPORT int32_t BRNT_StopRealStreamEx(int32_t nLogin, int32_t nStream) {
    return StopStream("BRNT_StopRealStreamEx", nLogin, nStream);
}
STANDIN_EXPORT int32_t BRNT_StartPlayBackEx(int32_t nLogin, const void* pParam) {
    return StartStream("BRNT_StartPlayBackEx", nLogin, pParam, true);
}
// Both kinds of stream share one map per login, so a number is looked up the same way whichever
// stop is called.
STANDIN_EXPORT int32_t BRNT_StopPlayBackEx(int32_t nLogin, int32_t nStream) {
    return StopStream("BRNT_StopPlayBackEx", nLogin, nStream);
}

// Compares each exported function with the pointer type from the list. A signature that drifts
// from the list stops the build, with the function's name as the message.
#define BRNT_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
BRNT_API_LIST(BRNT_CHECK)
#undef BRNT_CHECK

STANDIN_LIBRARY("Brontel")
