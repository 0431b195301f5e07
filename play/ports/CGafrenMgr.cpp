#include "play/ports/CGafrenMgr.h"

#include <new>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"

CGafrenMgr& CGafrenMgr::GetInstance() {
    static CGafrenMgr s_mgr;
    return s_mgr;
}

int32_t CGafrenMgr::AllocIndex(int32_t* pIndex) {
    if (!pIndex)
        return -1;
    ReapThreads();
    std::lock_guard<std::mutex> guard(m_lockTable);
    for (int32_t i = 0; i < PLAY_PORT_COUNT; ++i) {
        if (m_aSlots[i].pPort)
            continue;
        std::shared_ptr<CGafren> pPort;
        try {
            pPort = std::make_shared<CGafren>(i);
        } catch (const std::bad_alloc&) {
            SetSDKLastError(GF_ERROR_ALLOC_ERROR);
            return -1;
        }
        m_aSlots[i].pPort = std::move(pPort);
        m_aSlots[i].bClaimed = false;
        *pIndex = i;
        return 0;
    }
    return -1;
}

int32_t CGafrenMgr::FreeIndex(int32_t iIndex) {
    std::shared_ptr<CGafren> pPort;
    {
        std::lock_guard<std::mutex> guard(m_lockTable);
        if (static_cast<uint32_t>(iIndex) >= static_cast<uint32_t>(PLAY_PORT_COUNT) || !m_aSlots[iIndex].pPort) {
            SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
            return -1;
        }
        pPort.swap(m_aSlots[iIndex].pPort);
        m_aSlots[iIndex].bClaimed = false;
    }
    // The port dies here or with the last operation still holding it,
    // outside the table lock.
    pPort.reset();
    ReapThreads();
    return 0;
}

std::shared_ptr<CGafren> CGafrenMgr::Find(int32_t iIndex) {
    if (static_cast<uint32_t>(iIndex) >= static_cast<uint32_t>(PLAY_PORT_COUNT))
        return nullptr;
    std::lock_guard<std::mutex> guard(m_lockTable);
    const SLOT& slot = m_aSlots[iIndex];
    return slot.bClaimed ? nullptr : slot.pPort;
}

std::shared_ptr<CGafren> CGafrenMgr::Lookup(int32_t iIndex) {
    std::shared_ptr<CGafren> pPort = Find(iIndex);
    if (!pPort)
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
    return pPort;
}

int32_t CGafrenMgr::Play(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd,
                         const char* pszStart, const char* pszEnd, int32_t iMode, const GF_TRANSCODE_PARAM* pTrans,
                         const GF_SR_PARAM* pSr, int32_t iSycGroup, void* hWaveform) {
    int32_t iIndex = -1;
    if (AllocIndex(&iIndex) != 0)
        return -1;
    if (iMode != PLAY_MODE_NORMAL && iMode != PLAY_MODE_FISHEYE) {
        FreeIndex(iIndex);
        return -1;
    }
    std::shared_ptr<CGafren> pPort = Find(iIndex);
    if (!pPort || pPort->StartPlay(pszUrl, pszAuth, iLinkType, hWnd, pszStart, pszEnd, iMode, pTrans, pSr,
                                   iSycGroup, hWaveform) != 0) {
        // The failed start closed what it opened; a failure its stream
        // delivered meanwhile may have started a reconnect, which the stop
        // joins. The error the start stored stays.
        const uint32_t uError = GetSDKLastError();
        if (pPort)
            pPort->Stop();
        pPort.reset();
        FreeIndex(iIndex);
        SetSDKLastError(uError);
        return -1;
    }
    return iIndex;
}

int32_t CGafrenMgr::ReversePlay(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd,
                                const char* pszStart, const char* pszEnd) {
    int32_t iIndex = -1;
    if (AllocIndex(&iIndex) != 0)
        return -1;
    std::shared_ptr<CGafren> pPort = Find(iIndex);
    if (!pPort || pPort->ReversePlay(pszUrl, pszAuth, iLinkType, hWnd, pszStart, pszEnd) != 0) {
        const uint32_t uError = GetSDKLastError();
        if (pPort)
            pPort->Stop();
        pPort.reset();
        FreeIndex(iIndex);
        SetSDKLastError(uError);
        return -1;
    }
    return iIndex;
}

int32_t CGafrenMgr::GetEngineSupport(int32_t iEngine) {
    (void)iEngine;  // the probe fills the whole record whatever engine is asked
    int32_t iIndex = -1;
    if (AllocIndex(&iIndex) != 0)
        return -1;
    int32_t iResult = -1;
    if (std::shared_ptr<CGafren> pPort = Find(iIndex)) {
        uint8_t abRecord[PLAY_ENGINE_RECORD_SIZE] = {};
        iResult = pPort->GetEngineSupport(abRecord);
    }
    const uint32_t uError = GetSDKLastError();
    FreeIndex(iIndex);
    SetSDKLastError(uError);
    return iResult;
}

int32_t CGafrenMgr::Stop(int32_t iIndex) {
    std::shared_ptr<CGafren> pPort;
    {
        std::lock_guard<std::mutex> guard(m_lockTable);
        if (static_cast<uint32_t>(iIndex) >= static_cast<uint32_t>(PLAY_PORT_COUNT) || !m_aSlots[iIndex].pPort ||
            m_aSlots[iIndex].bClaimed) {
            SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
            return -1;
        }
        m_aSlots[iIndex].bClaimed = true;
        pPort = m_aSlots[iIndex].pPort;
    }
    const int32_t iResult = pPort->Stop();
    const uint32_t uError = GetSDKLastError();
    pPort.reset();
    FreeIndex(iIndex);
    if (iResult != 0)
        SetSDKLastError(uError);
    return iResult;
}

int32_t CGafrenMgr::StopAll() {
    int32_t nStopped = 0;
    for (int32_t i = 0; i < PLAY_PORT_COUNT; ++i) {
        if (!Find(i))
            continue;
        Stop(i);  // a reported failure still frees the slot
        ++nStopped;
    }
    ReapThreads();
    return nStopped;
}

void CGafrenMgr::MapPlayerPort(int32_t iPlayerPort, const std::shared_ptr<CGafren>& pPort) {
    std::lock_guard<std::mutex> guard(m_lockPortMap);
    m_portMap[iPlayerPort] = pPort;
}

void CGafrenMgr::UnmapPlayerPort(int32_t iPlayerPort, const CGafren* pPort) {
    std::lock_guard<std::mutex> guard(m_lockPortMap);
    auto it = m_portMap.find(iPlayerPort);
    if (it == m_portMap.end())
        return;
    std::shared_ptr<CGafren> pMapped = it->second.lock();
    // An expired entry is removed too: its port is gone.
    if (!pMapped || pMapped.get() == pPort)
        m_portMap.erase(it);
}

std::shared_ptr<CGafren> CGafrenMgr::FindByPlayerPort(int32_t iPlayerPort) {
    std::lock_guard<std::mutex> guard(m_lockPortMap);
    auto it = m_portMap.find(iPlayerPort);
    return it == m_portMap.end() ? nullptr : it->second.lock();
}

void CGafrenMgr::DeferJoin(MOX_HANDLE hThread, uint32_t uThreadId) {
    if (!hThread)
        return;
    std::lock_guard<std::mutex> guard(m_lockDeferred);
    m_deferred.push_back(DEFERRED{hThread, uThreadId});
}

void CGafrenMgr::DeferRelease(std::shared_ptr<CGafren> pPort, uint32_t uThreadId) {
    if (!pPort)
        return;
    std::lock_guard<std::mutex> guard(m_lockDeferred);
    m_released.push_back(RELEASED{std::move(pPort), uThreadId});
}

void CGafrenMgr::ReapThreads() {
    const uint32_t uSelf = MOX_Thread_GetSelfId();
    std::vector<DEFERRED> threads;
    std::vector<std::shared_ptr<CGafren>> ports;
    {
        std::lock_guard<std::mutex> guard(m_lockDeferred);
        for (auto it = m_released.begin(); it != m_released.end();) {
            if (it->uThreadId == uSelf) {
                ++it;
                continue;
            }
            ports.push_back(std::move(it->pPort));
            it = m_released.erase(it);
        }
        for (auto it = m_deferred.begin(); it != m_deferred.end();) {
            if (it->uThreadId == uSelf) {
                ++it;  // a thread never joins itself
                continue;
            }
            threads.push_back(*it);
            it = m_deferred.erase(it);
        }
    }
    // The ports die here, outside the lock; then the threads, each of which
    // was about to end when it was handed over.
    ports.clear();
    for (const DEFERRED& item : threads)
        MOX_Thread_Wait(item.hThread);
}
