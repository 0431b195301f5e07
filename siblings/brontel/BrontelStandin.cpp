// Gateway stream client stand-in: start and stop, logins and their real-time
// and playback streams. Failures answer -1, as the client does.
#include <map>
#include <mutex>
#include <set>
#include <type_traits>

#include "siblings/abi/StreamClientApi.h"
#include "siblings/common/StandinFrame.h"

namespace {

const char* const kLib = "Brontel";
enum : int32_t { BRNT_FAIL = -1, BRNT_FIRST_LOGIN = 1, BRNT_FIRST_STREAM = 100 };

std::mutex g_lock;
bool g_bInit = false;
int32_t g_nNextLogin = BRNT_FIRST_LOGIN;
int32_t g_nNextStream = BRNT_FIRST_STREAM;
std::map<int32_t, std::set<int32_t>> g_logins;  // login -> its streams

bool Refused(const char* pszEntry, int32_t nArg) {
    return standin::CallFails(kLib, pszEntry, BRNT_FAIL, nullptr, "%d", nArg) || !g_bInit;
}

int32_t StartStream(const char* pszEntry, int32_t nLogin, const void* pParam) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Refused(pszEntry, nLogin) || !pParam || g_logins.find(nLogin) == g_logins.end())
        return BRNT_FAIL;
    int32_t nStream = g_nNextStream++;
    g_logins[nLogin].insert(nStream);
    return nStream;
}

int32_t StopStream(const char* pszEntry, int32_t nLogin, int32_t nStream) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Refused(pszEntry, nLogin))
        return BRNT_FAIL;
    auto it = g_logins.find(nLogin);
    if (it == g_logins.end() || it->second.erase(nStream) == 0)
        return BRNT_FAIL;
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
    std::lock_guard<std::mutex> guard(g_lock);
    if (Refused("BRNT_Destroy", 0))
        return BRNT_FAIL;
    g_bInit = false;
    g_logins.clear();
    return 0;
}
STANDIN_EXPORT int32_t BRNT_Login(const void* pLogin) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Refused("BRNT_Login", pLogin ? 1 : 0) || !pLogin)
        return BRNT_FAIL;
    int32_t nLogin = g_nNextLogin++;
    g_logins[nLogin];
    return nLogin;
}
STANDIN_EXPORT int32_t BRNT_StartRealStreamEx(int32_t nLogin, const void* pParam) {
    return StartStream("BRNT_StartRealStreamEx", nLogin, pParam);
}
STANDIN_EXPORT int32_t BRNT_StopRealStreamEx(int32_t nLogin, int32_t nStream) {
    return StopStream("BRNT_StopRealStreamEx", nLogin, nStream);
}
STANDIN_EXPORT int32_t BRNT_StartPlayBackEx(int32_t nLogin, const void* pParam) {
    return StartStream("BRNT_StartPlayBackEx", nLogin, pParam);
}
STANDIN_EXPORT int32_t BRNT_StopPlayBackEx(int32_t nLogin, int32_t nStream) {
    return StopStream("BRNT_StopPlayBackEx", nLogin, nStream);
}

#define BRNT_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
BRNT_API_LIST(BRNT_CHECK)
#undef BRNT_CHECK

STANDIN_LIBRARY("Brontel")
