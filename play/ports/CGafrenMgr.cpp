/*
 * Starts and stops play ports by session index, and finds a port again from the player port it
 * plays on. A start takes an index, fetches the port object there and runs that port's own start;
 * when this fails the index is given back, so the caller gets either an index or -1. A separate
 * map with its own lock leads from a player backend and port number to the play port. It holds
 * weak references, so an entry does not keep a port alive.
 */
#include "play/ports/CGafrenMgr.h"

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"

namespace gafren {

CGafrenMgr& CGafrenMgr::GetInstance() {
    static CGafrenMgr s_mgr;
    return s_mgr;
}

CGafrenMgr::~CGafrenMgr() = default;

// Sets an error itself only for a failed allocation; with no index left it returns -1 and leaves
// the last error as it stands.
int32_t CGafrenMgr::AllocIndex(int32_t* pIndex) {
    switch (TryAllocSession(pIndex)) {
    case SESSION_ALLOC_OK: return 0;
    case SESSION_ALLOC_FAILED: SetSDKLastError(GF_ERROR_ALLOC_ERROR); return -1;
    case SESSION_ALLOC_FULL: break;
    }
    return -1;
}

int32_t CGafrenMgr::FreeIndex(int32_t iIndex) {
    if (FreeSession(iIndex) != 0) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    return 0;
}

std::shared_ptr<CGafren> CGafrenMgr::Lookup(int32_t iIndex) {
    std::shared_ptr<CGafren> pPort = Find(iIndex);
    if (!pPort) SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
    return pPort;
}

// The start's error is read before the stop and put back after it, since the cleanup may set an
// error of its own and the caller needs the reason the start failed.
void CGafrenMgr::UndoStart(int32_t iIndex, const std::shared_ptr<CGafren>& pPort) {
    const uint32_t uError = GetSDKLastError();
    // A stop of the index that came first has freed it already.
    StopAndFreeSession(iIndex, STOP_FAILURE_FREES_SLOT, pPort.get());
    SetSDKLastError(uError);
}

int32_t CGafrenMgr::Play(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd, const char* pszStart,
                         const char* pszEnd, int32_t iMode, const GF_TRANSCODE_PARAM* pTrans, const GF_SR_PARAM* pSr,
                         int32_t iSycGroup, void* hWaveform) {
    int32_t iIndex = -1;
    if (AllocIndex(&iIndex) != 0) return -1;
    // The shared pointer keeps the port alive through the start even if another thread frees the
    // index meanwhile.
    std::shared_ptr<CGafren> pPort = Find(iIndex);
    // The index is already taken here, so a refused mode must free it; the port was not started,
    // so no stop is needed.
    if (iMode != PLAY_MODE_NORMAL && iMode != PLAY_MODE_FISHEYE) {
        FreeSession(iIndex, pPort.get());
        return -1;
    }
    if (!pPort || pPort->StartPlay(pszUrl, pszAuth, iLinkType, hWnd, pszStart, pszEnd, iMode, pTrans, pSr, iSycGroup,
                                   hWaveform) != 0) {
        UndoStart(iIndex, pPort);
        return -1;
    }
    return iIndex;
}

int32_t CGafrenMgr::ReversePlay(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd,
                                const char* pszStart, const char* pszEnd) {
    int32_t iIndex = -1;
    if (AllocIndex(&iIndex) != 0) return -1;
    std::shared_ptr<CGafren> pPort = Find(iIndex);
    if (!pPort || pPort->ReversePlay(pszUrl, pszAuth, iLinkType, hWnd, pszStart, pszEnd) != 0) {
        UndoStart(iIndex, pPort);
        return -1;
    }
    return iIndex;
}

int32_t CGafrenMgr::Play_V20(GF_HWND hWnd, const char* pszParam) {
    int32_t iIndex = -1;
    if (AllocIndex(&iIndex) != 0) return -1;
    std::shared_ptr<CGafren> pPort = Find(iIndex);
    if (!pPort || pPort->Play_V20(hWnd, pszParam) != 0) {
        UndoStart(iIndex, pPort);
        return -1;
    }
    return iIndex;
}

// Borrows an index for the length of the probe. The filled record is dropped and only the probe's
// return code goes back.
int32_t CGafrenMgr::GetEngineSupport(int32_t iEngine) {
    (void)iEngine;  // the probe fills the whole record whatever engine is asked
    int32_t iIndex = -1;
    if (AllocIndex(&iIndex) != 0) return -1;
    int32_t iResult = -1;
    std::shared_ptr<CGafren> pPort = Find(iIndex);
    if (pPort) {
        uint8_t abRecord[PLAY_ENGINE_RECORD_SIZE] = {};
        iResult = pPort->GetEngineSupport(abRecord);
    }
    const uint32_t uError = GetSDKLastError();
    FreeSession(iIndex, pPort.get());
    SetSDKLastError(uError);
    return iResult;
}

int32_t CGafrenMgr::Stop(int32_t iIndex) {
    switch (StopAndFreeSession(iIndex, STOP_FAILURE_FREES_SLOT)) {
    case SESSION_STOPPED: return 0;
    case SESSION_STOP_FAILED: return -1;  // the error of the failing step stays
    case SESSION_NOT_FOUND: break;
    }
    SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
    return -1;
}

// A null backend means the main one, so port 3 mapped with null is found again with the main
// backend's pointer, while port 3 of another backend has its own key.
CGafrenMgr::PORT_KEY CGafrenMgr::Key(int32_t iPlayerPort, const CKinemodMgr* pBackend) {
    return PORT_KEY(pBackend ? pBackend : GetKinemodMgr(KINEMOD_TYPE_MAIN), iPlayerPort);
}

void CGafrenMgr::MapPlayerPort(int32_t iPlayerPort, const std::shared_ptr<CGafren>& pPort,
                               const CKinemodMgr* pBackend) {
    std::lock_guard<std::mutex> guard(m_lockPortMap);
    // Assignment replaces an older entry, so a reused player port number leads to its newest
    // owner.
    m_portMap[Key(iPlayerPort, pBackend)] = pPort;
}

// Removes the entry only while it still belongs to pPort: if port B was mapped to player port 3
// after port A, a late unmap by A leaves B's entry in place.
void CGafrenMgr::UnmapPlayerPort(int32_t iPlayerPort, const CGafren* pPort, const CKinemodMgr* pBackend) {
    std::lock_guard<std::mutex> guard(m_lockPortMap);
    auto it = m_portMap.find(Key(iPlayerPort, pBackend));
    if (it == m_portMap.end()) return;
    std::shared_ptr<CGafren> pMapped = it->second.lock();
    // An expired entry is removed too: its port is gone.
    if (!pMapped || pMapped.get() == pPort) m_portMap.erase(it);
}

// Unknown and expired entries both give an empty pointer, so callers must test the result.
std::shared_ptr<CGafren> CGafrenMgr::FindByPlayerPort(int32_t iPlayerPort, const CKinemodMgr* pBackend) {
    std::lock_guard<std::mutex> guard(m_lockPortMap);
    auto it = m_portMap.find(Key(iPlayerPort, pBackend));
    return it == m_portMap.end() ? nullptr : it->second.lock();
}

}  // namespace gafren
