// Second player stand-in: library start and stop, and play handles that
// each hold a port of the first player stand-in's stream model (the media
// header, a bounded source buffer, a paced decode thread that counts and
// checks the synthetic frames), answering with this library's own error
// codes.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "siblings/abi/RovexApi.h"
#include "siblings/common/StandinFrame.h"
#include "siblings/kinemod/KinemodPort.h"
#include "siblings/rovix_kinemod/RovexStandinQuery.h"

using kinemod::CKinevoPort;

namespace {

const char* const kLib = "rovix_kinemod";

enum ERovexError : int32_t {
    ROVEX_NOERROR = 0,
    ROVEX_NOT_INIT = 1,
    ROVEX_BAD_HANDLE = 2,
    ROVEX_BAD_PARAM = 3,
    ROVEX_ORDER = 4,
    ROVEX_INJECTED = 5,
    ROVEX_BUFFER_FULL = 6,
};
enum : int32_t {
    ROVEX_FAIL = -1,
    ROVEX_MAX_HANDLES = 64,
    ROVEX_WIDTH = 64,
    ROVEX_HEIGHT = 48,
    ROVEX_PICTURE_FAILED = 1,
    ROVEX_MEDIA_HEADER = 40,
};

typedef std::shared_ptr<CKinevoPort> PortPtr;

// g_lock guards the handle table, the start count, the error and the sums;
// each port has its own lock for its stream, taken after g_lock is left.
std::mutex g_lock;
standin::CStartCount g_start;
int32_t g_nLastError = ROVEX_NOERROR;
std::map<int32_t, PortPtr> g_handles;
KINEVO_STANDIN_STATS g_closedTotals{};

// Ends every stream before the library is unmapped, so that no decode
// thread outlives the code it runs.
void ShutdownAll(std::map<int32_t, PortPtr>& ports) {
    for (auto& entry : ports) {
        CKinevoPort::Lock lock(entry.second->Mutex());
        entry.second->Shutdown(lock);
    }
}
struct CHandlesShutdown {
    ~CHandlesShutdown() {
        std::map<int32_t, PortPtr> ports;
        {
            std::lock_guard<std::mutex> guard(g_lock);
            ports.swap(g_handles);
        }
        ShutdownAll(ports);
    }
} g_handlesShutdown;

int32_t Fail(int32_t nCode) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_nLastError = nCode;
    return ROVEX_FAIL;
}

// The stream model's refusals in this library's codes.
int32_t FailFromPort(const CKinevoPort& port) {
    switch (port.m_nLastError) {
    case kinemod::KINEVO_ORDER_ERROR: return Fail(ROVEX_ORDER);
    case kinemod::KINEVO_BUF_OVER: return Fail(ROVEX_BUFFER_FULL);
    default: return Fail(ROVEX_BAD_PARAM);
    }
}

// A handle found and locked for one call.
struct SHandleRef {
    PortPtr pPort;
    CKinevoPort::Lock lock;
    explicit operator bool() const { return pPort != nullptr; }
    CKinevoPort* operator->() const { return pPort.get(); }
};

// Common entry: injection, the library's start and the handle; empty with
// *pResult set when the call fails.
SHandleRef Enter(const char* pszEntry, int32_t nPort, int32_t* pResult) {
    int32_t nCode = ROVEX_INJECTED;
    if (standin::CallFails(kLib, pszEntry, ROVEX_INJECTED, &nCode, "%d", nPort)) {
        *pResult = Fail(nCode);
        return SHandleRef();
    }
    SHandleRef ref;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_start.IsStarted()) {
            g_nLastError = ROVEX_NOT_INIT;
            *pResult = ROVEX_FAIL;
            return SHandleRef();
        }
        auto it = g_handles.find(nPort);
        if (it == g_handles.end()) {
            g_nLastError = ROVEX_BAD_HANDLE;
            *pResult = ROVEX_FAIL;
            return SHandleRef();
        }
        ref.pPort = it->second;
    }
    ref.lock = CKinevoPort::Lock(ref.pPort->Mutex());
    return ref;
}

// A stream's figures go to the sums before it closes.
void RetireStream(const CKinevoPort& port) {
    if (!port.IsOpen()) return;
    KINEVO_STANDIN_STATS stats{};
    port.Stats(&stats);
    std::lock_guard<std::mutex> guard(g_lock);
    kinemod::AddStats(&g_closedTotals, stats);
}

int32_t FromPort(const CKinevoPort& port, int32_t nModelResult) { return nModelResult ? 0 : FailFromPort(port); }

}  // namespace

// The second library has no fisheye views, so its handles never enable them
// and a shown frame has no view to draw (the first player's fisheye part,
// which needs that stand-in's entries, is not built in here).
void CKinevoPort::RaiseFecDraws(Lock&, uint32_t) {}

STANDIN_EXPORT int32_t ROVEX_Init(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_start.Start(kLib, "ROVEX_Init", ROVEX_INJECTED, nullptr) ? 0 : ROVEX_FAIL;
}

STANDIN_EXPORT int32_t ROVEX_Fini(void) {
    std::map<int32_t, PortPtr> ports;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        bool bLast = false;
        if (!g_start.Stop(kLib, "ROVEX_Fini", &bLast)) {
            g_nLastError = ROVEX_NOT_INIT;
            return ROVEX_FAIL;
        }
        if (bLast) ports.swap(g_handles);
    }
    ShutdownAll(ports);
    return 0;
}

STANDIN_EXPORT int32_t ROVEX_GetLastError(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_nLastError;
}

STANDIN_EXPORT int32_t ROVEX_GetPlayHandle(int32_t nReserved) {
    int32_t nCode = ROVEX_INJECTED;
    if (standin::CallFails(kLib, "ROVEX_GetPlayHandle", ROVEX_INJECTED, &nCode, "%d", nReserved)) return Fail(nCode);
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_start.IsStarted()) {
        g_nLastError = ROVEX_NOT_INIT;
        return ROVEX_FAIL;
    }
    const int32_t n = standin::LowestFreeKey(g_handles, ROVEX_MAX_HANDLES);
    if (n < 0) {
        g_nLastError = ROVEX_BAD_PARAM;
        return ROVEX_FAIL;
    }
    g_handles[n] = std::make_shared<CKinevoPort>(n);
    return n;
}

STANDIN_EXPORT int32_t ROVEX_FreePlayHandle(int32_t nPort) {
    int32_t nResult = 0;
    SHandleRef ref = Enter("ROVEX_FreePlayHandle", nPort, &nResult);
    if (!ref) return nResult;
    RetireStream(*ref.pPort);
    ref->Shutdown(ref.lock);
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_handles.find(nPort);
    if (it != g_handles.end() && it->second == ref.pPort) g_handles.erase(it);
    return 0;
}

STANDIN_EXPORT int32_t ROVEX_OpenStream(int32_t nPort, const uint8_t* pHeader, uint32_t nLen, uint32_t nBufSize) {
    int32_t nResult = 0;
    SHandleRef ref = Enter("ROVEX_OpenStream", nPort, &nResult);
    if (!ref) return nResult;
    if (!pHeader || nLen < ROVEX_MEDIA_HEADER || std::memcmp(pHeader, "ZOWP", 4) != 0) return Fail(ROVEX_BAD_PARAM);
    return FromPort(*ref.pPort, ref->OpenStream(pHeader, nLen, nBufSize));
}

STANDIN_EXPORT int32_t ROVEX_Play(int32_t nPort, void* hWnd) {
    int32_t nResult = 0;
    SHandleRef ref = Enter("ROVEX_Play", nPort, &nResult);
    return ref ? FromPort(*ref.pPort, ref->Play(hWnd)) : nResult;
}

STANDIN_EXPORT int32_t ROVEX_InputStreamData(int32_t nPort, const uint8_t* pBuf, uint32_t nSize) {
    int32_t nResult = 0;
    SHandleRef ref = Enter("ROVEX_InputStreamData", nPort, &nResult);
    return ref ? FromPort(*ref.pPort, ref->InputData(pBuf, nSize)) : nResult;
}

STANDIN_EXPORT int32_t ROVEX_Stop(int32_t nPort) {
    int32_t nResult = 0;
    SHandleRef ref = Enter("ROVEX_Stop", nPort, &nResult);
    return ref ? FromPort(*ref.pPort, ref->Stop(ref.lock)) : nResult;
}

STANDIN_EXPORT int32_t ROVEX_SetStreamOpenMode(int32_t nPort, uint32_t nMode) {
    int32_t nResult = 0;
    SHandleRef ref = Enter("ROVEX_SetStreamOpenMode", nPort, &nResult);
    if (!ref) return nResult;
    if (nMode > 1) return Fail(ROVEX_BAD_PARAM);
    ref->m_settings["ROVEX_SetStreamOpenMode"] = std::to_string(nMode);
    return 0;
}

STANDIN_EXPORT int32_t ROVEX_SetDisplayBuf(int32_t nPort, uint32_t nNum) {
    int32_t nResult = 0;
    SHandleRef ref = Enter("ROVEX_SetDisplayBuf", nPort, &nResult);
    if (!ref) return nResult;
    if (nNum < 1) return Fail(ROVEX_BAD_PARAM);
    ref->m_settings["ROVEX_SetDisplayBuf"] = std::to_string(nNum);
    return 0;
}

STANDIN_EXPORT int32_t ROVEX_SetDrawCallback(int32_t nPort, KinevoDrawCB pfn, int32_t nUser) {
    int32_t nResult = 0;
    SHandleRef ref = Enter("ROVEX_SetDrawCallback", nPort, &nResult);
    if (!ref) return nResult;
    ref->SetDrawCallBack(ref.lock, pfn, nUser);
    return 0;
}

STANDIN_EXPORT int32_t ROVEX_GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight) {
    int32_t nResult = 0;
    SHandleRef ref = Enter("ROVEX_GetPictureSize", nPort, &nResult);
    if (!ref) return nResult;
    if (!ref->IsOpen()) return Fail(ROVEX_ORDER);
    if (!pWidth || !pHeight) return Fail(ROVEX_BAD_PARAM);
    *pWidth = ROVEX_WIDTH;
    *pHeight = ROVEX_HEIGHT;
    return 0;
}

namespace {
// The stand-in's pictures: an 8x8 grey JPEG, and a 2x2 24-bit BMP.
const uint8_t kJpeg[] = {
#include "siblings/kinemod/grey8x8.jpg.inc"
};
const uint8_t kBmp[] = {'B', 'M', 70,  0,   0,   0,   0, 0, 0,   0,   54,  0,   0,   0,   40, 0, 0,  0,
                        2,   0,   0,   0,   2,   0,   0, 0, 1,   0,   24,  0,   0,   0,   0,  0, 16, 0,
                        0,   0,   0,   0,   0,   0,   0, 0, 0,   0,   0,   0,   0,   0,   0,  0, 0,  0,
                        128, 128, 128, 128, 128, 128, 0, 0, 128, 128, 128, 128, 128, 128, 0,  0};

// Picture calls succeed with 0 and answer 1 on failure.
int32_t Picture(const char* pszEntry, int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut,
                const uint8_t* pPicture, uint32_t nPicture) {
    int32_t nResult = 0;
    SHandleRef ref = Enter(pszEntry, nPort, &nResult);
    if (!ref) return ROVEX_PICTURE_FAILED;
    if (!ref->IsOpen()) {
        Fail(ROVEX_ORDER);
        return ROVEX_PICTURE_FAILED;
    }
    if (!pBuf || !pOut || nSize < nPicture) {
        Fail(ROVEX_BAD_PARAM);
        return ROVEX_PICTURE_FAILED;
    }
    std::memcpy(pBuf, pPicture, nPicture);
    *pOut = nPicture;
    return 0;
}
}  // namespace

STANDIN_EXPORT int32_t ROVEX_GetJPEG(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) {
    return Picture("ROVEX_GetJPEG", nPort, pBuf, nSize, pOut, kJpeg, sizeof(kJpeg));
}
STANDIN_EXPORT int32_t ROVEX_GetBMP(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) {
    return Picture("ROVEX_GetBMP", nPort, pBuf, nSize, pOut, kBmp, sizeof(kBmp));
}

STANDIN_EXPORT int32_t ROVEX_StandinQuery(int32_t nPort, KINEVO_STANDIN_STATS* pStats) {
    if (!pStats || pStats->uStructSize != sizeof(KINEVO_STANDIN_STATS)) return ROVEX_FAIL;
    if (nPort == ROVEX_STANDIN_ALL_HANDLES) {
        KINEVO_STANDIN_STATS total{};
        std::map<int32_t, PortPtr> open;
        {
            std::lock_guard<std::mutex> guard(g_lock);
            total = g_closedTotals;
            open = g_handles;
        }
        for (const auto& entry : open) {
            KINEVO_STANDIN_STATS stats{};
            std::lock_guard<std::mutex> guard(entry.second->Mutex());
            entry.second->Stats(&stats);
            if (stats.uStreams) kinemod::AddStats(&total, stats);  // a closed stream is in the sums already
        }
        total.uStructSize = sizeof(total);
        *pStats = total;
        return 0;
    }
    PortPtr pPort;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_handles.find(nPort);
        if (it == g_handles.end()) return ROVEX_FAIL;
        pPort = it->second;
    }
    std::lock_guard<std::mutex> guard(pPort->Mutex());
    pPort->Stats(pStats);
    return 0;
}

#define ROVEX_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
ROVEX_API_LIST(ROVEX_CHECK)
#undef ROVEX_CHECK
static_assert(std::is_same<decltype(&ROVEX_StandinQuery), PFN_ROVEX_StandinQuery>::value, "query");

STANDIN_LIBRARY("rovix_kinemod")
