// Format conversion stand-in: handles with a source header and a target
// type; once started, each source block comes back through the target
// callback as one type-tagged record (u32 target type, u32 length, the
// bytes), on the caller's thread and never after TBRX_Stop.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "siblings/abi/TabrixApi.h"
#include "siblings/common/StandinFrame.h"

namespace {

// Keeps the state of each conversion handle and passes source bytes on unchanged inside tagged
// records, without converting them. A global map turns the opaque handle into a shared pointer,
// and entries that take a handle go through Enter before touching its state. A run needs a source
// header and a callback before TBRX_Start; the target type is optional, stays 0 if never set, and
// is fixed while started. TBRX_InputSourceData then delivers one record per call until a pause or
// stop. Settings survive a stop, so the same handle can be started again.
const char* const kLib = "Tabrix";

enum : int32_t {
    TBRX_OK = 0,
    TBRX_BAD_HANDLE = 0x201,
    TBRX_BAD_PARAM = 0x202,
    TBRX_ORDER = 0x203,
    TBRX_INJECTED = 0x204
};
enum : uint32_t { TBRX_VERSION = 0x00010000, TBRX_PERCENT_DONE = 100 };

// State of one handle. Apart from the map's own bookkeeping, its fields are read and written under
// its lock.
struct SHandle {
    std::mutex lock;  // held around a record's callback, so a stop waits for it
    uint8_t abInfo[TBRX_SESSION_INFO_LEN] = {};
    bool bInfo = false;
    uint32_t uTarget = 0;
    bool bStarted = false;
    bool bPaused = false;
    uint64_t uBytesIn = 0;
    uint32_t uDecodeErc = 0;
    uint32_t uRegions = 0;
    bool bKey = false;
    TbrxDataCB pfn = nullptr;
    void* pUser = nullptr;
};

// Guards g_handles only, and is held just for a lookup, insert or erase. It is never held while a
// handle's lock is taken, so a callback running under that lock can still create or destroy
// handles without a lock cycle.
std::mutex g_lock;
std::map<void*, std::shared_ptr<SHandle>> g_handles;

// Resolves a handle by looking up its address without dereferencing it, so null or an already
// destroyed handle gives TBRX_BAD_HANDLE. The failure check runs first, so an injected code wins
// even over a bad handle. On success the caller shares ownership, which keeps the state alive if
// another thread destroys the handle meanwhile.
int32_t Enter(const char* pszEntry, void* hHandle, std::shared_ptr<SHandle>* pHandle) {
    int32_t nCode = TBRX_INJECTED;
    if (standin::CallFails(kLib, pszEntry, TBRX_INJECTED, &nCode, "%p", hHandle)) return nCode;
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_handles.find(hHandle);
    if (it == g_handles.end()) return TBRX_BAD_HANDLE;
    *pHandle = it->second;
    return TBRX_OK;
}

}  // namespace

// Declares p and guard in the calling function and returns early on failure. The order matters:
// guard is destroyed before p, so the mutex is unlocked before the last reference can free it. The
// lock is not recursive, so a data callback must not call an entry that uses this macro on the
// same handle.
#define TBRX_ENTER(name)                                                                                               \
    std::shared_ptr<SHandle> p;                                                                                        \
    if (const int32_t nCode = Enter(name, hHandle, &p)) return nCode;                                                  \
    std::lock_guard<std::mutex> guard(p->lock);

STANDIN_EXPORT uint32_t TBRX_GetSDKVersion(void) {
    standin::LogCall(kLib, "TBRX_GetSDKVersion", "%s", "");
    return TBRX_VERSION;
}
STANDIN_EXPORT int32_t TBRX_CreateHandle(void** phHandle) {
    int32_t nCode = TBRX_INJECTED;
    if (standin::CallFails(kLib, "TBRX_CreateHandle", TBRX_INJECTED, &nCode, "%s", phHandle ? "out" : "null"))
        return nCode;
    if (!phHandle) return TBRX_BAD_PARAM;
    std::shared_ptr<SHandle> p = std::make_shared<SHandle>();
    std::lock_guard<std::mutex> guard(g_lock);
    // The map owns the state and its address serves as the handle value.
    g_handles[p.get()] = p;
    *phHandle = p.get();
    return TBRX_OK;
}
// Erases the map entry without taking the handle's lock, so it does not wait for a running
// callback. A call already past Enter finishes on its own reference, and the state is freed when
// the last one goes.
STANDIN_EXPORT int32_t TBRX_DestroyHandle(void* hHandle) {
    std::shared_ptr<SHandle> p;
    if (const int32_t nCode = Enter("TBRX_DestroyHandle", hHandle, &p)) return nCode;
    std::lock_guard<std::mutex> guard(g_lock);
    g_handles.erase(hHandle);
    return TBRX_OK;
}
STANDIN_EXPORT int32_t TBRX_SetSourceSessionInfo(void* hHandle, const uint8_t* pInfo, uint32_t nLen) {
    TBRX_ENTER("TBRX_SetSourceSessionInfo");
    if (!pInfo || nLen != TBRX_SESSION_INFO_LEN) return TBRX_BAD_PARAM;
    std::memcpy(p->abInfo, pInfo, nLen);
    p->bInfo = true;
    return TBRX_OK;
}
STANDIN_EXPORT int32_t TBRX_GetSourceMediaInfo(void* hHandle, uint8_t* pOut, uint32_t nSize) {
    TBRX_ENTER("TBRX_GetSourceMediaInfo");
    if (!pOut || nSize < TBRX_SESSION_INFO_LEN) return TBRX_BAD_PARAM;
    if (!p->bInfo) return TBRX_ORDER;
    std::memcpy(pOut, p->abInfo, TBRX_SESSION_INFO_LEN);
    return TBRX_OK;
}
// The media header at the start of a file.
STANDIN_EXPORT int32_t TBRX_GetFileInfo(const char* pszFile, uint8_t* pOut, uint32_t nSize) {
    int32_t nCode = TBRX_INJECTED;
    if (standin::CallFails(kLib, "TBRX_GetFileInfo", TBRX_INJECTED, &nCode, "%s", pszFile ? pszFile : "null"))
        return nCode;
    if (!pszFile || !pOut || nSize < TBRX_SESSION_INFO_LEN) return TBRX_BAD_PARAM;
    std::FILE* pFile = std::fopen(pszFile, "rb");
    if (!pFile) return TBRX_BAD_PARAM;
    // A file shorter than the header gives TBRX_BAD_PARAM, though pOut may already hold the bytes
    // that were read.
    const size_t nRead = std::fread(pOut, 1, TBRX_SESSION_INFO_LEN, pFile);
    std::fclose(pFile);
    return nRead == TBRX_SESSION_INFO_LEN ? TBRX_OK : TBRX_BAD_PARAM;
}
STANDIN_EXPORT int32_t TBRX_SetTargetMediaInfo(void* hHandle, uint32_t nTargetType) {
    TBRX_ENTER("TBRX_SetTargetMediaInfo");
    // Refusing a change during a run keeps one target type on all its records.
    if (p->bStarted) return TBRX_ORDER;
    p->uTarget = nTargetType;
    return TBRX_OK;
}
// The target's header: the source header with the target type in its first word.
STANDIN_EXPORT int32_t TBRX_GetTargetSessionInfo(void* hHandle, uint8_t* pOut, uint32_t nSize, uint32_t* pLen) {
    TBRX_ENTER("TBRX_GetTargetSessionInfo");
    if (!pOut || !pLen || nSize < TBRX_SESSION_INFO_LEN) return TBRX_BAD_PARAM;
    if (!p->bInfo) return TBRX_ORDER;
    std::memcpy(pOut, p->abInfo, TBRX_SESSION_INFO_LEN);
    std::memcpy(pOut, &p->uTarget, sizeof(p->uTarget));
    *pLen = TBRX_SESSION_INFO_LEN;
    return TBRX_OK;
}
STANDIN_EXPORT int32_t TBRX_SetDecryptKey(void* hHandle, const uint8_t* pKey, uint32_t nLen) {
    TBRX_ENTER("TBRX_SetDecryptKey");
    if (!pKey || !nLen) return TBRX_BAD_PARAM;
    p->bKey = true;
    return TBRX_OK;
}
STANDIN_EXPORT int32_t TBRX_RegisterTargetDataCallback(void* hHandle, TbrxDataCB pfn, void* pUser) {
    TBRX_ENTER("TBRX_RegisterTargetDataCallback");
    p->pfn = pfn;
    p->pUser = pUser;
    return TBRX_OK;
}
STANDIN_EXPORT int32_t TBRX_Start(void* hHandle) {
    TBRX_ENTER("TBRX_Start");
    if (p->bStarted || !p->bInfo || !p->pfn) return TBRX_ORDER;
    p->bStarted = true;
    // A stop leaves the pause flag as it was, so pause, stop, start would otherwise begin paused.
    p->bPaused = false;
    return TBRX_OK;
}
STANDIN_EXPORT int32_t TBRX_Pause(void* hHandle, uint32_t nPause) {
    TBRX_ENTER("TBRX_Pause");
    if (!p->bStarted) return TBRX_ORDER;
    // Any nonzero value pauses and zero resumes. The run stays started either way, so a paused
    // handle can still be stopped.
    p->bPaused = nPause != 0;
    return TBRX_OK;
}
STANDIN_EXPORT int32_t TBRX_Stop(void* hHandle) {
    TBRX_ENTER("TBRX_Stop");
    if (!p->bStarted) return TBRX_ORDER;
    p->bStarted = false;
    return TBRX_OK;
}
STANDIN_EXPORT int32_t TBRX_InputSourceData(void* hHandle, const uint8_t* pData, uint32_t nLen) {
    TBRX_ENTER("TBRX_InputSourceData");
    if (!pData || !nLen) return TBRX_BAD_PARAM;
    if (!p->bStarted || p->bPaused) return TBRX_ORDER;
    // For target 5 and 3 source bytes the record holds the word 5, the word 3, then the 3 bytes,
    // with both words in the host's byte order. The buffer is local, so the callback must copy
    // whatever it wants to keep after returning.
    std::vector<uint8_t> record(TBRX_RECORD_HEAD + nLen);
    std::memcpy(record.data(), &p->uTarget, sizeof(uint32_t));
    std::memcpy(record.data() + sizeof(uint32_t), &nLen, sizeof(uint32_t));
    std::memcpy(record.data() + TBRX_RECORD_HEAD, pData, nLen);
    p->uBytesIn += nLen;
    p->pfn(hHandle, p->uTarget, record.data(), static_cast<uint32_t>(record.size()), p->pUser);
    return TBRX_OK;
}
// A live conversion has no end: done when stopped.
STANDIN_EXPORT int32_t TBRX_GetProgress(void* hHandle, uint32_t* pPercent) {
    TBRX_ENTER("TBRX_GetProgress");
    if (!pPercent) return TBRX_BAD_PARAM;
    *pPercent = p->bStarted ? 0u : static_cast<uint32_t>(TBRX_PERCENT_DONE);
    return TBRX_OK;
}
STANDIN_EXPORT int32_t TBRX_SetCoverRegion(void* hHandle, const void* pRegions, uint32_t nCount) {
    TBRX_ENTER("TBRX_SetCoverRegion");
    // A null list is accepted only with a count of zero.
    if (nCount && !pRegions) return TBRX_BAD_PARAM;
    p->uRegions = nCount;
    return TBRX_OK;
}
STANDIN_EXPORT int32_t TBRX_SetDecodeERC(void* hHandle, uint32_t nEnable) {
    TBRX_ENTER("TBRX_SetDecodeERC");
    p->uDecodeErc = nEnable;
    return TBRX_OK;
}

// Compares each listed function's type with its PFN_ typedef at compile time, so a signature that
// drifts from the API header stops the build with the function's name as the message.
#define TBRX_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
TBRX_API_LIST(TBRX_CHECK)
#undef TBRX_CHECK

STANDIN_LIBRARY("Tabrix")
