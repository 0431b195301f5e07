// Network stream client stand-in: handles with their settings and open
// state, and the client's (negative) error codes.
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include "siblings/abi/StreamClientApi.h"
#include "siblings/common/StandinFrame.h"

namespace {

const char* const kLib = "Tesvar";
enum : int32_t { TVR_BAD_HANDLE = -3, TVR_BAD_PARAM = -4, TVR_ORDER = -6, TVR_INJECTED = -7,
                 TVR_MAX_HANDLES = 256 };

struct Handle {
    std::string strUrl;
    int32_t nTimeoutMs = 0;
    bool bInfo = false;
    bool bOpen = false;
};

std::mutex g_lock;
std::map<int32_t, Handle> g_handles;

int32_t Check(const char* pszEntry, int32_t nHandle) {
    int32_t nCode = TVR_INJECTED;
    if (standin::CallFails(kLib, pszEntry, TVR_INJECTED, &nCode, "%d", nHandle))
        return nCode;
    return g_handles.find(nHandle) == g_handles.end() ? TVR_BAD_HANDLE : 0;
}

}  // namespace

STANDIN_EXPORT int32_t TVR_Create(const char* pszUrl, int32_t nFlag) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = TVR_INJECTED;
    if (standin::CallFails(kLib, "TVR_Create", TVR_INJECTED, &nCode, "%s,%d", pszUrl ? pszUrl : "null", nFlag))
        return nCode;
    const int32_t n = standin::LowestFreeKey(g_handles, TVR_MAX_HANDLES);
    if (!pszUrl || !*pszUrl || n < 0)
        return TVR_BAD_PARAM;
    g_handles[n].strUrl = pszUrl;
    return n;
}
STANDIN_EXPORT int32_t TVR_Destroy(int32_t nHandle) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("TVR_Destroy", nHandle);
    if (!nCode)
        g_handles.erase(nHandle);
    return nCode;
}
STANDIN_EXPORT int32_t TVR_SetTransmitMode(int32_t nHandle, int32_t nMode, int32_t) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("TVR_SetTransmitMode", nHandle);
    return nCode ? nCode : (nMode < 0 ? TVR_BAD_PARAM : 0);
}
STANDIN_EXPORT int32_t TVR_SetTimeout(int32_t nHandle, int32_t nMs) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("TVR_SetTimeout", nHandle);
    if (nCode)
        return nCode;
    if (nMs <= 0)
        return TVR_BAD_PARAM;
    g_handles[nHandle].nTimeoutMs = nMs;
    return 0;
}
STANDIN_EXPORT int32_t TVR_SetInfoV1(int32_t nHandle, const void* pInfo) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("TVR_SetInfoV1", nHandle);
    if (nCode)
        return nCode;
    if (!pInfo)
        return TVR_BAD_PARAM;
    g_handles[nHandle].bInfo = true;
    return 0;
}
STANDIN_EXPORT int32_t TVR_SetMsgCallBack(int32_t nHandle, StreamClientMsgCB, void*) {
    std::lock_guard<std::mutex> guard(g_lock);
    return Check("TVR_SetMsgCallBack", nHandle);
}
STANDIN_EXPORT int32_t TVR_Open(int32_t nHandle, StreamClientDataCB pfn, void*) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("TVR_Open", nHandle);
    if (nCode)
        return nCode;
    if (!pfn)
        return TVR_BAD_PARAM;
    if (g_handles[nHandle].bOpen)
        return TVR_ORDER;
    g_handles[nHandle].bOpen = true;
    return 0;
}
STANDIN_EXPORT int32_t TVR_Close(int32_t nHandle) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("TVR_Close", nHandle);
    if (nCode)
        return nCode;
    if (!g_handles[nHandle].bOpen)
        return TVR_ORDER;
    g_handles[nHandle].bOpen = false;
    return 0;
}

#define TVR_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
TVR_API_LIST(TVR_CHECK)
#undef TVR_CHECK

STANDIN_LIBRARY("Tesvar")
