// The one deferred-join reaper of every session kind. A stop that runs on
// one of its session's own threads (a page callback on a worker, a message
// on a transport thread) can neither join that thread nor let the session
// die there, since the session's destructor joins its threads too. It hands
// the thread, or its reference to the session, to the reaper, whose own
// thread joins and lets go. The reaper's thread starts with the first hand-
// over; Drain (library stop) waits for everything handed over and ends it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "runtime/mox.h"

namespace gafren {

class CSessionReaper {
public:
    static CSessionReaper& Get();

    // Joins the thread on the reaper's thread; the thread is about to end.
    void DeferJoin(MOX_HANDLE hThread);
    // Lets the reference go on the reaper's thread.
    void DeferRelease(std::shared_ptr<void> pKeep);
    // Joins the thread now, or hands it to the reaper when the calling
    // thread is that thread (uThreadId); the holder is cleared either way.
    void JoinOrDefer(MOX_HANDLE& hThread, uint32_t uThreadId);

    // Returns once everything handed over has been joined and let go, and
    // the reaper's thread has ended (a later hand-over starts it again).
    // Called on a host thread, never on a session's own thread.
    void Drain();

    // Hand-overs done since the process started, and those still waiting.
    uint64_t JoinedCount();
    uint64_t ReleasedCount();
    size_t PendingCount();
    // True on the reaper's own thread (where sessions may die).
    bool OnReaperThread();
    // True while the reaper's thread exists (from a hand-over to a Drain).
    bool ThreadRunning();

private:
    CSessionReaper() = default;

    struct ITEM {
        MOX_HANDLE hThread = nullptr;
        std::shared_ptr<void> pKeep;
    };

    void Push(ITEM item);
    // Joins, then lets go; outside the lock.
    void Finish(ITEM& item);
    static uint32_t ThreadRoutine(void* pArg);
    void Run();

    std::mutex m_lockDrain;  // one Drain at a time
    std::mutex m_lock;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvIdle;
    std::deque<ITEM> m_items;
    size_t m_nBusy = 0;        // items taken off the queue, not finished yet
    bool m_bQuit = false;      // the thread ends once the queue is empty
    bool m_bDraining = false;  // a Drain owns the thread's end: no new thread
    MOX_HANDLE m_hThread = nullptr;
    uint32_t m_uThreadId = 0;
    uint64_t m_uJoined = 0;
    uint64_t m_uReleased = 0;
};

}  // namespace gafren
