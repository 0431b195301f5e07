#include "core/engine/CSessionReaper.h"

#include <utility>

#include "core/state/DebugLog.h"

namespace gafren {

CSessionReaper& CSessionReaper::Get() {
    // Never destroyed: sessions handed over late in the process may still
    // reach it while the static destructors run.
    static CSessionReaper* s_pReaper = new CSessionReaper();
    return *s_pReaper;
}

void CSessionReaper::DeferJoin(MOX_HANDLE hThread) {
    if (!hThread) return;
    ITEM item;
    item.hThread = hThread;
    Push(std::move(item));
}

void CSessionReaper::DeferRelease(std::shared_ptr<void> pKeep) {
    if (!pKeep) return;
    ITEM item;
    item.pKeep = std::move(pKeep);
    Push(std::move(item));
}

void CSessionReaper::JoinOrDefer(MOX_HANDLE& hThread, uint32_t uThreadId) {
    if (!hThread) return;
    if (uThreadId != 0 && uThreadId == MOX_Thread_GetSelfId())
        DeferJoin(hThread);
    else
        MOX_Thread_Wait(hThread);
    hThread = nullptr;
}

void CSessionReaper::Push(ITEM item) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.push_back(std::move(item));
    if (m_hThread || m_bDraining) {
        m_cvWork.notify_one();
        return;
    }
    m_bQuit = false;
    if (MOX_Thread_Create(&m_hThread, &CSessionReaper::ThreadRoutine, this, MOX_STACK_WORKER, 0) != MOX_OK) {
        // The item waits for the next hand-over or for the library stop,
        // which finishes it on its own thread.
        m_hThread = nullptr;
        WriteDebugLog("CSessionReaper: thread start failed, %u waiting\n", static_cast<unsigned>(m_items.size()));
    }
}

void CSessionReaper::Finish(ITEM& item) {
    const bool bJoined = item.hThread != nullptr;
    const bool bReleased = item.pKeep != nullptr;
    if (bJoined) MOX_Thread_Wait(item.hThread);
    item.hThread = nullptr;
    item.pKeep.reset();  // a session may die here; it joins its threads
    std::lock_guard<std::mutex> guard(m_lock);
    m_uJoined += bJoined ? 1 : 0;
    m_uReleased += bReleased ? 1 : 0;
}

uint32_t CSessionReaper::ThreadRoutine(void* pArg) {
    static_cast<CSessionReaper*>(pArg)->Run();
    return 0;
}

void CSessionReaper::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_uThreadId = MOX_Thread_GetSelfId();
    for (;;) {
        m_cvWork.wait(lock, [this] { return !m_items.empty() || m_bQuit; });
        if (m_items.empty()) break;  // quit, and nothing left
        ITEM item = std::move(m_items.front());
        m_items.pop_front();
        ++m_nBusy;
        lock.unlock();
        Finish(item);
        lock.lock();
        --m_nBusy;
        if (m_items.empty() && m_nBusy == 0) m_cvIdle.notify_all();
    }
    m_uThreadId = 0;
}

void CSessionReaper::Drain() {
    std::lock_guard<std::mutex> drainGuard(m_lockDrain);
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_uThreadId != 0 && m_uThreadId == MOX_Thread_GetSelfId())
        return;  // a session dying on the reaper stops the library: it cannot wait for itself
    m_bDraining = true;
    if (m_hThread) {
        m_cvIdle.wait(lock, [this] { return m_items.empty() && m_nBusy == 0; });
        m_bQuit = true;
        MOX_HANDLE hThread = m_hThread;
        m_cvWork.notify_all();
        lock.unlock();
        MOX_Thread_Wait(hThread);
        lock.lock();
        m_hThread = nullptr;
        m_bQuit = false;
    }
    // What came after the thread ended, or what no thread could take.
    while (!m_items.empty()) {
        ITEM item = std::move(m_items.front());
        m_items.pop_front();
        lock.unlock();
        Finish(item);
        lock.lock();
    }
    m_bDraining = false;
}

uint64_t CSessionReaper::JoinedCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_uJoined;
}

uint64_t CSessionReaper::ReleasedCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_uReleased;
}

size_t CSessionReaper::PendingCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items.size() + m_nBusy;
}

bool CSessionReaper::OnReaperThread() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_uThreadId != 0 && m_uThreadId == MOX_Thread_GetSelfId();
}

bool CSessionReaper::ThreadRunning() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_hThread != nullptr;
}

}  // namespace gafren
