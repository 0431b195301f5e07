// Second player stand-in: library start and stop, play handles with their
// stream and play state, and the library's error code.
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>

#include "siblings/abi/RovexApi.h"
#include "siblings/common/StandinFrame.h"

namespace {

const char* const kLib = "rovix_kinemod";

enum ERovexError : int32_t {
    ROVEX_NOERROR = 0,
    ROVEX_NOT_INIT = 1,
    ROVEX_BAD_HANDLE = 2,
    ROVEX_BAD_PARAM = 3,
    ROVEX_ORDER = 4,
    ROVEX_INJECTED = 5,
};
enum : int32_t { ROVEX_FAIL = -1, ROVEX_MAX_HANDLES = 64, ROVEX_WIDTH = 64, ROVEX_HEIGHT = 48 };

struct Handle {
    bool bOpen = false;
    bool bPlaying = false;
    uint64_t nBytes = 0;
};

std::mutex g_lock;
standin::CStartCount g_start;
int32_t g_nLastError = ROVEX_NOERROR;
std::map<int32_t, Handle> g_handles;

int32_t Fail(int32_t nCode) {
    g_nLastError = nCode;
    return ROVEX_FAIL;
}

Handle* Enter(const char* pszEntry, int32_t nPort, int32_t* pResult) {
    int32_t nCode = ROVEX_INJECTED;
    if (standin::CallFails(kLib, pszEntry, ROVEX_INJECTED, &nCode, "%d", nPort)) {
        *pResult = Fail(nCode);
        return nullptr;
    }
    if (!g_start.IsStarted()) {
        *pResult = Fail(ROVEX_NOT_INIT);
        return nullptr;
    }
    auto it = g_handles.find(nPort);
    if (it == g_handles.end()) {
        *pResult = Fail(ROVEX_BAD_HANDLE);
        return nullptr;
    }
    return &it->second;
}

}  // namespace

STANDIN_EXPORT int32_t ROVEX_Init(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_start.Start(kLib, "ROVEX_Init", ROVEX_INJECTED, nullptr) ? 0 : ROVEX_FAIL;
}

STANDIN_EXPORT int32_t ROVEX_Fini(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    bool bLast = false;
    if (!g_start.Stop(kLib, "ROVEX_Fini", &bLast)) return Fail(ROVEX_NOT_INIT);
    if (bLast) g_handles.clear();
    return 0;
}

STANDIN_EXPORT int32_t ROVEX_GetLastError(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_nLastError;
}

STANDIN_EXPORT int32_t ROVEX_GetPlayHandle(int32_t nReserved) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = ROVEX_INJECTED;
    if (standin::CallFails(kLib, "ROVEX_GetPlayHandle", ROVEX_INJECTED, &nCode, "%d", nReserved)) return Fail(nCode);
    if (!g_start.IsStarted()) return Fail(ROVEX_NOT_INIT);
    const int32_t n = standin::LowestFreeKey(g_handles, ROVEX_MAX_HANDLES);
    if (n < 0) return Fail(ROVEX_BAD_PARAM);
    g_handles[n] = Handle();
    return n;
}

STANDIN_EXPORT int32_t ROVEX_FreePlayHandle(int32_t nPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nResult = 0;
    if (!Enter("ROVEX_FreePlayHandle", nPort, &nResult)) return nResult;
    g_handles.erase(nPort);
    return 0;
}

STANDIN_EXPORT int32_t ROVEX_OpenStream(int32_t nPort, const uint8_t* pHeader, uint32_t nLen, uint32_t) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nResult = 0;
    Handle* p = Enter("ROVEX_OpenStream", nPort, &nResult);
    if (!p) return nResult;
    if (!pHeader || nLen < 4 || std::memcmp(pHeader, "ZOWP", 4) != 0) return Fail(ROVEX_BAD_PARAM);
    p->bOpen = true;
    return 0;
}

STANDIN_EXPORT int32_t ROVEX_Play(int32_t nPort, void*) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nResult = 0;
    Handle* p = Enter("ROVEX_Play", nPort, &nResult);
    if (!p) return nResult;
    if (!p->bOpen) return Fail(ROVEX_ORDER);
    p->bPlaying = true;
    return 0;
}

STANDIN_EXPORT int32_t ROVEX_InputStreamData(int32_t nPort, const uint8_t* pBuf, uint32_t nSize) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nResult = 0;
    Handle* p = Enter("ROVEX_InputStreamData", nPort, &nResult);
    if (!p) return nResult;
    if (!p->bOpen || (!pBuf && nSize)) return Fail(p->bOpen ? ROVEX_BAD_PARAM : ROVEX_ORDER);
    p->nBytes += nSize;
    return 0;
}

STANDIN_EXPORT int32_t ROVEX_Stop(int32_t nPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nResult = 0;
    Handle* p = Enter("ROVEX_Stop", nPort, &nResult);
    if (!p) return nResult;
    g_handles.erase(nPort);  // a stopped handle is given back
    return 0;
}

STANDIN_EXPORT int32_t ROVEX_SetStreamOpenMode(int32_t nPort, uint32_t nMode) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nResult = 0;
    if (!Enter("ROVEX_SetStreamOpenMode", nPort, &nResult)) return nResult;
    return nMode <= 1 ? 0 : Fail(ROVEX_BAD_PARAM);
}

STANDIN_EXPORT int32_t ROVEX_SetDisplayBuf(int32_t nPort, uint32_t nNum) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nResult = 0;
    if (!Enter("ROVEX_SetDisplayBuf", nPort, &nResult)) return nResult;
    return nNum >= 1 ? 0 : Fail(ROVEX_BAD_PARAM);
}

STANDIN_EXPORT int32_t ROVEX_SetDrawCallback(int32_t nPort, KinevoDrawCB, int32_t) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nResult = 0;
    if (!Enter("ROVEX_SetDrawCallback", nPort, &nResult)) return nResult;
    return 0;
}

STANDIN_EXPORT int32_t ROVEX_GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nResult = 0;
    Handle* p = Enter("ROVEX_GetPictureSize", nPort, &nResult);
    if (!p) return nResult;
    if (!pWidth || !pHeight || !p->bOpen) return Fail(p->bOpen ? ROVEX_BAD_PARAM : ROVEX_ORDER);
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
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nResult = 0;
    Handle* p = Enter(pszEntry, nPort, &nResult);
    if (!p) return 1;
    if (!pBuf || !pOut || nSize < nPicture || !p->bOpen) {
        Fail(p->bOpen ? ROVEX_BAD_PARAM : ROVEX_ORDER);
        return 1;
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

#define ROVEX_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
ROVEX_API_LIST(ROVEX_CHECK)
#undef ROVEX_CHECK

STANDIN_LIBRARY("rovix_kinemod")
