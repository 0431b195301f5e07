// The one stop rule of the engine and the deferred-join reaper: the order
// of claim, wake, stop and free; stops on a session's own thread; the
// library-stop drain.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/engine/CBaseEngine.h"
#include "core/engine/CSessionReaper.h"
#include "runtime/mox.h"

using namespace gafren;

namespace {

using CRuleEngine = CBaseEngine<CEngineSession, 4>;

// Polls fnDone until it holds, or returns false after uMs milliseconds. The condition is checked
// before the deadline, so one that already holds succeeds even with uMs at 0. The steady clock
// keeps changes of the system time out of it.
bool WaitUntil(const std::function<bool()>& fnDone, uint32_t uMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(uMs);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling step of the deadline wait
    }
    return true;
}

// Records what the stop did, in order, and what the table showed meanwhile.
class CStepSession : public CEngineSession {
public:
    CStepSession(int32_t iIndex, CRuleEngine* pMgr, std::atomic<int>* pSequence, int32_t iStopResult)
        : CEngineSession(iIndex), m_pMgr(pMgr), m_pSequence(pSequence), m_iStopResult(iStopResult) {}
    // The sequence is shared by the sessions of a test, and the pre-increment gives the first
    // event number 1. A step that never ran keeps 0.
    void WakeForStop() override {
        m_iWokenAt = ++*m_pSequence;
        // Claimed shows as a lookup that finds nothing while the slot still counts as used. Asking
        // the manager from in here also relies on it not holding its lock while it calls the
        // session.
        m_bClaimedAtWake = m_pMgr->GetSession(GetIndex()) == nullptr && m_pMgr->UsedCount() > 0;
    }
    int32_t StopSession() override {
        m_iStoppedAt = ++*m_pSequence;
        // The slot stays taken, and hidden from lookups, until the stop ends.
        m_bClaimedAtStop = m_pMgr->GetSession(GetIndex()) == nullptr && m_pMgr->UsedCount() > 0;
        return m_iStopResult;
    }

    // The manager and the sequence are borrowed from the test, which declares both before it
    // creates the session.
    CRuleEngine* m_pMgr;
    std::atomic<int>* m_pSequence;
    int32_t m_iStopResult;
    int m_iWokenAt = 0;
    int m_iStoppedAt = 0;
    bool m_bClaimedAtWake = false;
    bool m_bClaimedAtStop = false;
};

}  // namespace

TEST(StopRule, ClaimWakeStopThenFreeWithEachFailurePolicy) {
    // One row for each pair of stop result and policy. The policy matters only when the stop
    // fails: the slot then stays taken or is freed, while the return value is the same.
    struct Case {
        const char* pszName;
        int32_t iStopResult;
        EStopFailure ePolicy;
        ESessionStop eExpected;
        bool bSlotFreed;
    };
    const Case cases[] = {
        {"stopped, keeps", 0, STOP_FAILURE_KEEPS_SESSION, SESSION_STOPPED, true},
        {"stopped, frees", 0, STOP_FAILURE_FREES_SLOT, SESSION_STOPPED, true},
        {"failed, keeps", -1, STOP_FAILURE_KEEPS_SESSION, SESSION_STOP_FAILED, false},
        {"failed, frees", -1, STOP_FAILURE_FREES_SLOT, SESSION_STOP_FAILED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CRuleEngine mgr;
        std::atomic<int> iSequence{0};
        int32_t iId = -1;
        ASSERT_EQ(mgr.AllocSession<CStepSession>(&iId, &mgr, &iSequence, c.iStopResult), 0);
        // Held so that the recorded steps can be read after the slot has been freed.
        auto pSession = mgr.GetSessionAs<CStepSession>(iId);
        EXPECT_EQ(mgr.StopAndFreeSession(iId, c.ePolicy), c.eExpected);
        EXPECT_EQ(pSession->m_iWokenAt, 1) << "woken first";
        EXPECT_EQ(pSession->m_iStoppedAt, 2) << "then stopped";
        EXPECT_TRUE(pSession->m_bClaimedAtWake);
        EXPECT_TRUE(pSession->m_bClaimedAtStop);
        // IsValidSession returns 0 for a live id, so a nonzero result means that the slot was
        // emptied.
        EXPECT_EQ(mgr.IsValidSession(iId) != 0, c.bSlotFreed);
        // A second stop finds nothing in a freed slot. A session that was kept is stopped again
        // and, with its result still -1, fails in the same way.
        EXPECT_EQ(mgr.StopAndFreeSession(iId, c.ePolicy), c.bSlotFreed ? SESSION_NOT_FOUND : c.eExpected);
        // Frees the session left by the row that keeps it, because a manager's destructor does not
        // stop or free what is still in its table.
        mgr.StopAllSessions();
    }
}

TEST(StopRule, AStopForOneSessionLeavesASuccessorInTheSameSlotAlone) {
    CRuleEngine mgr;
    std::atomic<int> iSequence{0};
    int32_t iId = -1;
    ASSERT_EQ(mgr.AllocSession<CStepSession>(&iId, &mgr, &iSequence, 0), 0);
    const CEngineSession* pFirst = mgr.GetSession(iId).get();
    ASSERT_EQ(mgr.StopAndFreeSession(iId, STOP_FAILURE_FREES_SLOT), SESSION_STOPPED);
    ASSERT_EQ(mgr.AllocSession<CStepSession>(&iId, &mgr, &iSequence, 0), 0);
    std::shared_ptr<CEngineSession> pSecond = mgr.GetSession(iId);
    // The first session's owner, finishing late, names a session that is gone.
    CStepSession stranger(iId, &mgr, &iSequence, 0);
    // The id is right but the slot holds another session than the one named, so the call counts as
    // not found. Going by the id alone, a late stop would hit the successor.
    EXPECT_EQ(mgr.StopAndFreeSession(iId, STOP_FAILURE_FREES_SLOT, &stranger), SESSION_NOT_FOUND);
    EXPECT_EQ(mgr.FreeSession(iId, &stranger), -1);
    EXPECT_EQ(mgr.GetSession(iId), pSecond);
    (void)pFirst;
    // With the matching session named, the same call goes through.
    EXPECT_EQ(mgr.StopAndFreeSession(iId, STOP_FAILURE_FREES_SLOT, pSecond.get()), SESSION_STOPPED);
}

TEST(StopRule, StopAllWakesEverySessionBeforeTheFirstStop) {
    CRuleEngine mgr;
    std::atomic<int> iSequence{0};
    std::vector<std::shared_ptr<CStepSession>> sessions;
    for (int i = 0; i < 3; ++i) {
        int32_t iId = -1;
        // The middle session fails its stop, which must neither hold up the one after it nor
        // change the count of 3.
        ASSERT_EQ(mgr.AllocSession<CStepSession>(&iId, &mgr, &iSequence, i == 1 ? -1 : 0), 0);
        sessions.push_back(mgr.GetSessionAs<CStepSession>(iId));
    }
    EXPECT_EQ(mgr.StopAllSessions(), 3);
    for (const auto& p : sessions) {
        // Three wakes take the numbers 1 to 3 and three stops 4 to 6. Waking and stopping session
        // by session would give a stop the number 2.
        EXPECT_LE(p->m_iWokenAt, 3);
        EXPECT_GT(p->m_iStoppedAt, 3);
    }
    EXPECT_EQ(mgr.UsedCount(), 0u) << "a failed stop is freed all the same";
}

namespace {

// A gate that threads wait at until it is opened.
struct CGate {
    std::mutex lock;
    std::condition_variable cv;
    bool bOpen = false;
    // Once open, the gate stays open, so threads that arrive later pass straight through.
    void Open() {
        std::lock_guard<std::mutex> guard(lock);
        bOpen = true;
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [this] { return bOpen; });
    }
    // Thread entry. The gate is borrowed, so it has to outlive the thread.
    static uint32_t Routine(void* pArg) {
        static_cast<CGate*>(pArg)->Wait();
        return 0;
    }
};

std::atomic<int> g_iWorkerSessions{0};

// A session with one worker that stops its own session, as a page callback
// on the worker does; it records the thread it dies on.
class CWorkerSession : public CEngineSession {
public:
    CWorkerSession(int32_t iIndex, CRuleEngine* pMgr) : CEngineSession(iIndex), m_pMgr(pMgr) { ++g_iWorkerSessions; }
    ~CWorkerSession() override {
        m_bQuit = true;
        // After a stop the handle is already cleared and this does nothing. It matters for a
        // session that dies without one.
        CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
        if (m_pDiedOnReaper) *m_pDiedOnReaper = CSessionReaper::Get().OnReaperThread();
        // Comes last because the test waits for this counter: once it has dropped, the flag above
        // is already written.
        --g_iWorkerSessions;
    }
    // The worker stops its session once pGo opens.
    int32_t Start(std::shared_ptr<CWorkerSession> pSelf, std::atomic<bool>* pDiedOnReaper, std::shared_ptr<CGate> pGo) {
        // The members the worker reads are set before its thread exists, so they need no lock.
        m_pDiedOnReaper = pDiedOnReaper;
        m_pGo = std::move(pGo);
        // The session refers to itself until the worker moves this reference out, which keeps it
        // alive while the thread is starting.
        m_pSelf = std::move(pSelf);
        // Held until the handle is stored: the worker's stop reads it.
        if (MOX_Thread_Create(&m_hThread, &CWorkerSession::Routine, this, MOX_STACK_WORKER, 1) != MOX_OK)
            return MOX_ERROR;
        // The thread was created suspended and runs only from here on, when m_hThread holds its
        // handle.
        return MOX_Thread_Resume(m_hThread);
    }
    void WakeForStop() override { m_bQuit = true; }
    // On the worker the id passed in is the caller's own, so the join goes to the reaper, since a
    // thread cannot join itself. On another thread the worker is joined right here.
    int32_t StopSession() override {
        m_bQuit = true;
        CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
        return 0;
    }
    // Tells the engine that the stop is running on the thread it would have to wait for, so the
    // last reference must not be dropped there.
    bool OnSessionThread() const override { return m_uWorkerTid.load() == MOX_Thread_GetSelfId(); }

    std::atomic<int32_t> m_iStopResult{1};

private:
    static uint32_t Routine(void* pArg) {
        CWorkerSession* pThis = static_cast<CWorkerSession*>(pArg);
        // Stored before the stop, since both OnSessionThread and JoinOrDefer go by it.
        pThis->m_uWorkerTid = MOX_Thread_GetSelfId();
        // The reference the worker runs on is the slot's, taken over here.
        std::shared_ptr<CWorkerSession> pKeep = std::move(pThis->m_pSelf);
        pThis->m_pGo->Wait();
        // During this call StopSession hands over the join first, and the engine hands over its
        // reference after it. The reaper works in that order: it waits until this routine has
        // returned and pKeep is gone, then drops the last reference. So the member can still be
        // written after the slot is free.
        pThis->m_iStopResult = pThis->m_pMgr->StopAndFreeSession(pThis->GetIndex(), STOP_FAILURE_FREES_SLOT);
        return 0;
    }

    CRuleEngine* m_pMgr;
    MOX_HANDLE m_hThread = nullptr;
    std::atomic<uint32_t> m_uWorkerTid{0};
    std::atomic<bool> m_bQuit{false};
    std::atomic<bool>* m_pDiedOnReaper = nullptr;
    std::shared_ptr<CGate> m_pGo;
    std::shared_ptr<CWorkerSession> m_pSelf;
};

}  // namespace

TEST(StopRule, AStopOnTheSessionsOwnThreadLeavesJoinAndLastReferenceToTheReaper) {
    CRuleEngine mgr;
    CSessionReaper& reaper = CSessionReaper::Get();
    // Both counters outlive a single test, so the checks below are made against these starting
    // values.
    const uint64_t uJoined = reaper.JoinedCount();
    const int iLive = g_iWorkerSessions.load();
    std::vector<std::weak_ptr<CWorkerSession>> weak;
    std::atomic<bool> abDiedOnReaper[4];
    for (auto& b : abDiedOnReaper)
        b = false;
    // The workers stop only once the test holds no reference of its own:
    // one held meanwhile could be the last, and the session would die here.
    auto pGo = std::make_shared<CGate>();
    int iStarted = 0;
    for (int i = 0; i < 4; ++i) {
        int32_t iId = -1;
        ASSERT_EQ(mgr.AllocSession<CWorkerSession>(&iId, &mgr), 0);
        std::shared_ptr<CWorkerSession> pSession = mgr.GetSessionAs<CWorkerSession>(iId);
        weak.push_back(pSession);
        // Leaves the loop and does not end the test here: workers already started wait at the gate
        // and must be let through before the count is asserted.
        if (pSession->Start(pSession, &abDiedOnReaper[i], pGo) != MOX_OK) break;
        ++iStarted;
    }
    pGo->Open();
    ASSERT_EQ(iStarted, 4);
    // Each worker's stop returns on the worker; nobody else calls anything.
    ASSERT_TRUE(WaitUntil([&] { return g_iWorkerSessions.load() == iLive; }));
    for (const auto& w : weak)
        EXPECT_TRUE(w.expired());
    EXPECT_EQ(mgr.UsedCount(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return reaper.JoinedCount() >= uJoined + 4; }));
    // Returns once the reaper has finished what it was given, so nothing of this test is still
    // queued when its locals go.
    reaper.Drain();
    EXPECT_EQ(reaper.PendingCount(), 0u);
    for (auto& b : abDiedOnReaper)
        EXPECT_TRUE(b.load()) << "a session never dies on its own thread";
}

TEST(Reaper, DrainWaitsForEveryHandOverAndALaterOneStartsItAgain) {
    CSessionReaper& reaper = CSessionReaper::Get();
    reaper.Drain();
    CGate gate;
    MOX_HANDLE hBlocker = nullptr;
    ASSERT_EQ(MOX_Thread_Create(&hBlocker, &CGate::Routine, &gate, MOX_STACK_DEFAULT, 0), MOX_OK);
    // Joining this thread keeps the reaper busy until the gate opens, so the hand-overs below pile
    // up and can be counted.
    reaper.DeferJoin(hBlocker);
    // Released on the reaper in the order handed over: all wait behind the blocker.
    std::atomic<int> iReleased{0};
    std::vector<std::thread> handers;
    for (int t = 0; t < 8; ++t) {
        handers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // The deleter runs on whichever thread drops the last reference. Since p is moved
                // into the reaper, that is not the thread handing it over.
                std::shared_ptr<int> p(new int(i), [&iReleased](int* q) {
                    delete q;
                    ++iReleased;
                });
                reaper.DeferRelease(std::move(p));
            }
        });
    }
    for (auto& th : handers)
        th.join();
    EXPECT_EQ(iReleased.load(), 0);
    // Eight threads with 50 hand-overs each make 400, plus the blocker, which still counts while
    // it is being joined.
    EXPECT_EQ(reaper.PendingCount(), 401u);
    // Drain blocks until the queue is empty, so it gets a thread of its own and this one stays
    // free to open the gate.
    std::thread drainer([&] { reaper.Drain(); });
    gate.Open();
    drainer.join();
    EXPECT_EQ(iReleased.load(), 400);
    EXPECT_EQ(reaper.PendingCount(), 0u);

    std::atomic<bool> bLate{false};
    // The drain before this ended the reaper's work, so the hand-over has to set it going again
    // without any other call.
    reaper.DeferRelease(std::shared_ptr<int>(new int(0), [&bLate](int* q) {
        delete q;
        bLate = true;
    }));
    EXPECT_TRUE(WaitUntil([&] { return bLate.load(); })) << "a hand-over after a drain is taken again";
    reaper.Drain();
}

TEST(Reaper, JoinOrDeferJoinsAnotherThreadAtOnce) {
    CSessionReaper& reaper = CSessionReaper::Get();
    CGate gate;
    // Opened beforehand so that the thread ends by itself and the join below cannot hang.
    gate.Open();
    MOX_HANDLE hThread = nullptr;
    ASSERT_EQ(MOX_Thread_Create(&hThread, &CGate::Routine, &gate, MOX_STACK_DEFAULT, 0), MOX_OK);
    const uint64_t uJoined = reaper.JoinedCount();
    // The second argument is the thread id of the handle's owner. 0 does not match the calling
    // thread, so the join is done on the spot and the handle is cleared.
    reaper.JoinOrDefer(hThread, 0);
    EXPECT_EQ(hThread, nullptr);
    EXPECT_EQ(reaper.JoinedCount(), uJoined) << "joined here, not handed over";
    reaper.JoinOrDefer(hThread, 0);  // a cleared holder is nothing to do
}
