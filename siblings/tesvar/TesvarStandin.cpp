// Network stream client stand-in: handles with their settings and open
// state, and the client's (negative) error codes. An open handle takes its
// stream from the simulator (siblings/common's source stream protocol) and
// hands it out on its own thread.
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

const char* const kLib = "Tesvar";
enum : int32_t {
    TVR_BAD_HANDLE = -3,
    TVR_BAD_PARAM = -4,
    TVR_ORDER = -6,
    TVR_INJECTED = -7,
    TVR_CONNECT = -8,
    TVR_MAX_HANDLES = 256
};
// The client's own data types; side blocks are its type 11. The extended
// open (the play port's link) hands out what the server describes the
// stream with: an SDP text (type 0), the 40-byte media header (type 11,
// followed by a status of its own), a status (type 4) or a compact
// description (type 9); the stream is type 2.
enum : int32_t {
    TVR_DATA_HEADER = 0,
    TVR_DATA_STREAM = 1,
    TVR_DATA_SIDE = 11,
    TVR_EX_SDP = 0,
    TVR_EX_STATUS = 4,
    TVR_EX_COMPACT = 9,
    TVR_EX_HEADER = 11,
    TVR_EX_STREAM = 2
};
// Block kinds of the server's extended descriptions.
// 'H' is the media header with the client's own status after it, 'M' the
// media header alone.
enum : uint8_t {
    KIND_HEADER = 'H',
    KIND_HEADER_ONLY = 'M',
    KIND_DATA = 'D',
    KIND_SDP = 'S',
    KIND_STATUS = 'T',
    KIND_COMPACT = 'C'
};
enum : uint32_t { TVR_STATUS_OK = 200, TVR_INFO_SIZE = 40 };
enum : size_t { TVR_INFO_START = 24, TVR_INFO_END = 32 };

struct Handle {
    std::string strUrl;
    int32_t nTimeoutMs = 0;
    bool bInfo = false;
    double dStart = 0, dEnd = 0;
    int32_t nPullType = 0;
    std::string strAgent;
    uint8_t abInfo[TVR_INFO_SIZE] = {};
    float fScale = 1.0f;
    uint32_t uStatus = 1;  // 0 paused, 1 running
    StreamClientMsgCB pfnMsg = nullptr;
    void* pMsgUser = nullptr;
    bool bOpen = false;
    std::shared_ptr<standin::CSourceStreamClient> pStream;
};

// Ends a stream outside the lock: its thread may be inside the library's
// callback, which may call in here.
void EndStream(const std::shared_ptr<standin::CSourceStreamClient>& pStream) {
    if (pStream) pStream->Stop();
}

std::mutex g_lock;
std::map<int32_t, Handle> g_handles;

// On the stream's own thread, outside the lock (the callback may call in).
void ReportLost(int32_t nHandle) {
    StreamClientMsgCB pfn = nullptr;
    void* pUser = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_handles.find(nHandle);
        if (it == g_handles.end() || !it->second.bOpen) return;
        pfn = it->second.pfnMsg;
        pUser = it->second.pMsgUser;
    }
    if (pfn) pfn(nHandle, TVR_MSG_CONNECTION_LOST, nullptr, 0, pUser);
}

int32_t Check(const char* pszEntry, int32_t nHandle) {
    int32_t nCode = TVR_INJECTED;
    if (standin::CallFails(kLib, pszEntry, TVR_INJECTED, &nCode, "%d", nHandle)) return nCode;
    return g_handles.find(nHandle) == g_handles.end() ? TVR_BAD_HANDLE : 0;
}

}  // namespace

STANDIN_EXPORT int32_t TVR_Create(const char* pszUrl, int32_t nFlag) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = TVR_INJECTED;
    if (standin::CallFails(kLib, "TVR_Create", TVR_INJECTED, &nCode, "%s,%d", pszUrl ? pszUrl : "null", nFlag))
        return nCode;
    const int32_t n = standin::LowestFreeKey(g_handles, TVR_MAX_HANDLES);
    if (!pszUrl || !*pszUrl || n < 0) return TVR_BAD_PARAM;
    g_handles[n].strUrl = pszUrl;
    return n;
}
STANDIN_EXPORT int32_t TVR_Destroy(int32_t nHandle) {
    std::shared_ptr<standin::CSourceStreamClient> pStream;
    int32_t nCode = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        nCode = Check("TVR_Destroy", nHandle);
        if (!nCode) {
            pStream = g_handles[nHandle].pStream;
            g_handles.erase(nHandle);
        }
    }
    EndStream(pStream);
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
    if (nCode) return nCode;
    if (nMs <= 0) return TVR_BAD_PARAM;
    g_handles[nHandle].nTimeoutMs = nMs;
    return 0;
}
STANDIN_EXPORT int32_t TVR_SetInfoV1(int32_t nHandle, const void* pInfo) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("TVR_SetInfoV1", nHandle);
    if (nCode) return nCode;
    if (!pInfo) return TVR_BAD_PARAM;
    Handle& h = g_handles[nHandle];
    h.bInfo = true;
    std::memcpy(&h.dStart, static_cast<const uint8_t*>(pInfo) + TVR_INFO_START, sizeof(h.dStart));
    std::memcpy(&h.dEnd, static_cast<const uint8_t*>(pInfo) + TVR_INFO_END, sizeof(h.dEnd));
    return 0;
}
STANDIN_EXPORT int32_t TVR_SetMsgCallBack(int32_t nHandle, StreamClientMsgCB pfn, void* pUser) {
    std::lock_guard<std::mutex> guard(g_lock);
    const int32_t nCode = Check("TVR_SetMsgCallBack", nHandle);
    if (!nCode) {
        g_handles[nHandle].pfnMsg = pfn;
        g_handles[nHandle].pMsgUser = pUser;
    }
    return nCode;
}
namespace {

// A login in the URL's authority ("user:password@host") is taken out of it.
std::string TakeLogin(std::string* pUrl, bool* pbHasLogin) {
    *pbHasLogin = false;
    const size_t nHost = pUrl->find("://");
    if (nHost == std::string::npos) return std::string();
    const size_t nSlash = pUrl->find('/', nHost + 3);
    const size_t nAt = pUrl->find('@', nHost + 3);
    if (nAt == std::string::npos || (nSlash != std::string::npos && nAt > nSlash)) return std::string();
    *pbHasLogin = true;
    const std::string strLogin = pUrl->substr(nHost + 3, nAt - nHost - 3);
    pUrl->erase(nHost + 3, nAt - nHost - 2);
    return strLogin;
}

// "TVR OPEN <path>" or, with a time record, "TVR OPEN <path> <start> <end>"
// in seconds; the extended open asks "TVR OPENEX <path>", with
// " login=<user:password>" when the URL carries a login. A connection that
// ends without a close is reported through the message callback.
int32_t OpenStream(const char* pszEntry, int32_t nHandle, StreamClientDataCB pfn, void* pUser, bool bExtended) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check(pszEntry, nHandle);
    if (nCode) return nCode;
    if (!pfn) return TVR_BAD_PARAM;
    Handle& h = g_handles[nHandle];
    if (h.bOpen) return TVR_ORDER;
    std::string strUrl = h.strUrl;
    bool bHasLogin = false;
    const std::string strLogin = TakeLogin(&strUrl, &bHasLogin);
    std::string strHost, strPath;
    uint16_t uPort = 0;
    if (!standin::SplitStreamUrl(strUrl, &strHost, &uPort, &strPath)) return TVR_BAD_PARAM;
    std::string strLine = (bExtended ? "TVR OPENEX " : "TVR OPEN ") + strPath;
    if (bExtended && bHasLogin) strLine += " login=" + strLogin;
    if (h.bInfo)
        strLine += " " + std::to_string(static_cast<long long>(h.dStart)) + " " +
                   std::to_string(static_cast<long long>(h.dEnd));
    auto pStream = std::make_shared<standin::CSourceStreamClient>();
    nCode = pStream->Open(strHost, uPort, strLine, TVR_CONNECT);
    if (nCode) return nCode;
    pStream->Run(
        [nHandle, pfn, pUser, bExtended](uint8_t byKind, const uint8_t* pData, uint32_t nLength) {
            if (!bExtended) {
                const int32_t nType =
                    byKind == 'H' ? TVR_DATA_HEADER : (byKind == 'D' ? TVR_DATA_STREAM : TVR_DATA_SIDE);
                pfn(nHandle, nType, pData, nLength, pUser);
                return;
            }
            switch (byKind) {
            case KIND_HEADER: {
                pfn(nHandle, TVR_EX_HEADER, pData, nLength, pUser);
                const uint32_t auStatus[2] = {TVR_STATUS_OK, 1};
                pfn(nHandle, TVR_EX_STATUS, reinterpret_cast<const uint8_t*>(auStatus), sizeof(auStatus), pUser);
                break;
            }
            case KIND_HEADER_ONLY: pfn(nHandle, TVR_EX_HEADER, pData, nLength, pUser); break;
            case KIND_SDP: pfn(nHandle, TVR_EX_SDP, pData, nLength, pUser); break;
            case KIND_STATUS: pfn(nHandle, TVR_EX_STATUS, pData, nLength, pUser); break;
            case KIND_COMPACT: pfn(nHandle, TVR_EX_COMPACT, pData, nLength, pUser); break;
            case KIND_DATA: pfn(nHandle, TVR_EX_STREAM, pData, nLength, pUser); break;
            default: break;
            }
        },
        [nHandle]() { ReportLost(nHandle); });
    h.pStream = pStream;
    h.bOpen = true;
    return 0;
}

}  // namespace

STANDIN_EXPORT int32_t TVR_Open(int32_t nHandle, StreamClientDataCB pfn, void* pUser) {
    return OpenStream("TVR_Open", nHandle, pfn, pUser, false);
}
STANDIN_EXPORT int32_t TVR_OpenEx(int32_t nHandle, StreamClientDataCB pfn, void* pUser, int32_t) {
    return OpenStream("TVR_OpenEx", nHandle, pfn, pUser, true);
}
STANDIN_EXPORT int32_t TVR_SetPullStreamType(int32_t nHandle, int32_t nType) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("TVR_SetPullStreamType", nHandle);
    if (!nCode) g_handles[nHandle].nPullType = nType;
    return nCode;
}
STANDIN_EXPORT int32_t TVR_SetUserAgent(int32_t nHandle, const char* pszAgent) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("TVR_SetUserAgent", nHandle);
    if (nCode) return nCode;
    if (!pszAgent) return TVR_BAD_PARAM;
    g_handles[nHandle].strAgent = pszAgent;
    return 0;
}
STANDIN_EXPORT int32_t TVR_SetInfo(int32_t nHandle, const void* pInfo) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("TVR_SetInfo", nHandle);
    if (nCode) return nCode;
    if (!pInfo) return TVR_BAD_PARAM;
    std::memcpy(g_handles[nHandle].abInfo, pInfo, TVR_INFO_SIZE);
    return 0;
}
STANDIN_EXPORT int32_t TVR_GetInfo(int32_t nHandle, void* pInfo) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("TVR_GetInfo", nHandle);
    if (nCode) return nCode;
    if (!pInfo) return TVR_BAD_PARAM;
    std::memcpy(pInfo, g_handles[nHandle].abInfo, TVR_INFO_SIZE);
    return 0;
}
STANDIN_EXPORT int32_t TVR_ChangeScale(int32_t nHandle, float fScale) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("TVR_ChangeScale", nHandle);
    if (nCode) return nCode;
    if (!(fScale > 0.0f)) return TVR_BAD_PARAM;
    g_handles[nHandle].fScale = fScale;
    return 0;
}
STANDIN_EXPORT int32_t TVR_ChangeStatus(int32_t nHandle, const uint32_t* pStatus) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = Check("TVR_ChangeStatus", nHandle);
    if (nCode) return nCode;
    if (!pStatus || *pStatus > 1) return TVR_BAD_PARAM;
    Handle& h = g_handles[nHandle];
    if (!h.bOpen) return TVR_ORDER;
    h.uStatus = *pStatus;
    return 0;
}
// Returns after the handle's last delivery (unless called from a delivery).
STANDIN_EXPORT int32_t TVR_Close(int32_t nHandle) {
    std::shared_ptr<standin::CSourceStreamClient> pStream;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        int32_t nCode = Check("TVR_Close", nHandle);
        if (nCode) return nCode;
        Handle& h = g_handles[nHandle];
        if (!h.bOpen) return TVR_ORDER;
        h.bOpen = false;
        pStream.swap(h.pStream);
    }
    EndStream(pStream);
    return 0;
}

#define TVR_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
TVR_API_LIST(TVR_CHECK)
TVR_LINK_EXTRA_API_LIST(TVR_CHECK)
#undef TVR_CHECK

STANDIN_LIBRARY("Tesvar")
