// The session registry: slot hand-out, claims by stops, and session lifetime.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/common/Wait.h"
#include "core/engine/CBaseEngine.h"
#include "core/engine/EngineManagers.h"

using namespace gafren;

namespace {

// Counts living CTestSession objects across managers. Tests compare it with a value read earlier,
// which shows that freed slots really destroyed their sessions.
std::atomic<int> g_iLiveSessions{0};

// A session that counts its instances and can be told to fail its stop.
class CTestSession : public CEngineSession {
public:
    // AllocSession supplies the index and passes its further arguments on, so
    // AllocSession<CTestSession>(&iId, -1) builds a session whose stop fails.
    explicit CTestSession(int32_t iIndex, int32_t iStopResult = 0)
        : CEngineSession(iIndex), m_iStopResult(iStopResult) {
        ++g_iLiveSessions;
    }
    ~CTestSession() override {
        // Cleared first thing in the destructor, so a thread that got hold of a dying session can
        // notice it through IsAlive.
        m_bAlive = false;
        --g_iLiveSessions;
    }
    // The call is counted whether or not it is set to fail, so tests can tell a failed stop from
    // one that never ran.
    int32_t StopSession() override {
        ++m_iStops;
        return m_iStopResult;
    }
    bool IsAlive() const { return m_bAlive.load(); }

    std::atomic<int> m_iStops{0};
    int32_t m_iStopResult;

private:
    std::atomic<bool> m_bAlive{true};
};

class CThrowingSession : public CEngineSession {
public:
    // Throws after the base part is built, so AllocSession has to cope with a session that never
    // came into being.
    explicit CThrowingSession(int32_t iIndex) : CEngineSession(iIndex) { throw std::bad_alloc(); }
    int32_t StopSession() override { return 0; }
};

using CSmallEngine = CBaseEngine<CEngineSession, 4>;

// Runs one manager through a full table and back to empty.
template <class M>
void ExerciseFullTable(M& mgr, uint32_t uSlots, const char* szName) {
    ASSERT_EQ(static_cast<uint32_t>(M::SLOT_COUNT), uSlots) << szName;
    std::vector<int32_t> ids;
    for (uint32_t i = 0; i < uSlots; ++i) {
        int32_t iId = -1;
        // The word template is needed because the type of mgr depends on M; without it the < would
        // be read as a comparison.
        ASSERT_EQ(mgr.template AllocSession<CTestSession>(&iId), 0) << szName;
        // Holds only if the table was empty on entry, since ids are given out from the lowest free
        // slot. A session left behind by another test would shift the numbers.
        EXPECT_EQ(iId, static_cast<int32_t>(i)) << szName;
        EXPECT_EQ(mgr.GetSession(iId)->GetIndex(), iId) << szName;
        ids.push_back(iId);
    }
    // 77 is a marker: a refused allocation must leave the caller's variable as it was.
    int32_t iId = 77;
    EXPECT_EQ(mgr.template AllocSession<CTestSession>(&iId), -1) << szName << ": one slot too many";
    EXPECT_EQ(iId, 77) << szName;
    // uSlots is the first id past the end. With 64 slots the ids run from 0 to 63, so 64 must be
    // refused.
    EXPECT_EQ(mgr.IsValidSession(static_cast<int32_t>(uSlots)), -1) << szName;
    for (int32_t i : ids)
        EXPECT_EQ(mgr.FreeSession(i), 0) << szName;
    EXPECT_EQ(mgr.UsedCount(), 0u) << szName;
}

}  // namespace

TEST(EngineManagers, EachManagerHasItsSlotCount) {
    const int iBefore = g_iLiveSessions.load();
    ExerciseFullTable(g_DownloadMgr, 64, "CDownloadMgr");
    ExerciseFullTable(g_BatchDownloadMgr, 16, "CBatchDownloadMgr");
    ExerciseFullTable(g_SycAudioVideoMgr, 64, "CSycAudioVideoMgr");
    ExerciseFullTable(g_UpgradeMgr, 16, "CUpgradeMgr");
    ExerciseFullTable(g_AsynUploadMgr, 64, "CAsynUploadMgr");
    ExerciseFullTable(g_VoiceTalkMgr, 32, "CVoiceTalkMgr");
    ExerciseFullTable(g_FishInfoMgr, 32, "CFishInfoMgr");
    ExerciseFullTable(g_AlarmChanMgr, 32, "CAlarmChanMgr");
    ExerciseFullTable(g_HttpRequestMgr, 32, "CHttpRequestMgr");
    ExerciseFullTable(g_RealTimeMgr, 64, "CRealTimeMgr");
    ExerciseFullTable(g_FormAsynUploadMgr, 64, "CFormAsynUploadMgr");
    ExerciseFullTable(g_UpLoadFilesMgr, 16, "CUpLoadFilesMgr");
    ExerciseFullTable(g_UpLoadFilesMgr1, 16, "CUpLoadFilesMgr1");
    ExerciseFullTable(g_USBDeviceMgr, 64, "CUSBDeviceMgr");
    ExerciseFullTable(g_POKAVSDKMgr, 64, "CPOKAVSDKMgr");
    ExerciseFullTable(g_RtspTalkMgr, 32, "CRtspTalkMgr");
    // Back at the starting value, so emptying the tables also destroyed the sessions.
    EXPECT_EQ(g_iLiveSessions.load(), iBefore);
}

TEST(EngineManagers, StopAllStopsEveryLiveSessionOnce) {
    int32_t iA = -1, iB = -1, iC = -1;
    ASSERT_EQ(g_AlarmChanMgr.AllocSession<CTestSession>(&iA), 0);
    ASSERT_EQ(g_AlarmChanMgr.AllocSession<CTestSession>(&iB, -1), 0);  // a stop that fails
    ASSERT_EQ(g_RtspTalkMgr.AllocSession<CTestSession>(&iC), 0);
    // These references keep the sessions alive after the tables let them go, so their stop
    // counters can still be read below.
    auto pA = g_AlarmChanMgr.GetSessionAs<CTestSession>(iA);
    auto pB = g_AlarmChanMgr.GetSessionAs<CTestSession>(iB);
    auto pC = g_RtspTalkMgr.GetSessionAs<CTestSession>(iC);
    // Three counts the sessions taken, including the one whose stop fails. The number is exact
    // only while the other managers are empty.
    EXPECT_EQ(StopAllEngineSessions(), 3);
    EXPECT_EQ(pA->m_iStops.load(), 1);
    EXPECT_EQ(pB->m_iStops.load(), 1);
    EXPECT_EQ(pC->m_iStops.load(), 1);
    EXPECT_EQ(g_AlarmChanMgr.UsedCount(), 0u) << "freed even when its stop failed";
    EXPECT_EQ(g_RtspTalkMgr.UsedCount(), 0u);
}

TEST(BaseEngine, IdsAreHandedOutLowestFirstAndReused) {
    CSmallEngine mgr;
    int32_t ids[3];
    for (int32_t& iId : ids)
        ASSERT_EQ(mgr.AllocSession<CTestSession>(&iId), 0);
    // Ids 0, 1 and 2 are taken. With 1 freed, the next allocation gets 1 and not the untouched 3;
    // freeing 0 then brings back 0.
    ASSERT_EQ(mgr.FreeSession(1), 0);
    int32_t iId = -1;
    ASSERT_EQ(mgr.AllocSession<CTestSession>(&iId), 0);
    EXPECT_EQ(iId, 1);
    ASSERT_EQ(mgr.FreeSession(0), 0);
    ASSERT_EQ(mgr.AllocSession<CTestSession>(&iId), 0);
    EXPECT_EQ(iId, 0);
    // Without a place to put the id the allocation is refused. The count of 3 in the next check
    // shows that it used up no slot either.
    EXPECT_EQ(mgr.AllocSession<CTestSession>(nullptr), -1);
    EXPECT_EQ(mgr.StopAllSessions(), 3);
}

TEST(BaseEngine, IdsOutOfRangeNameNoSession) {
    CSmallEngine mgr;
    int32_t iId = -1;
    // The table is filled so that a bad id which was wrapped or clamped into range would hit a
    // live session and show up.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(mgr.AllocSession<CTestSession>(&iId), 0);
    // One below the range, the first two above it and both extremes of the type. None may reach a
    // slot.
    for (int32_t iBad : {-1, 4, 5, INT_MIN, INT_MAX}) {
        EXPECT_EQ(mgr.GetSession(iBad), nullptr) << iBad;
        EXPECT_EQ(mgr.IsValidSession(iBad), -1) << iBad;
        EXPECT_EQ(mgr.FreeSession(iBad), -1) << iBad;
        EXPECT_FALSE(mgr.ClaimSession(iBad)) << iBad;
    }
    // All four sessions are still there, so the refused calls above freed nothing.
    EXPECT_EQ(mgr.StopAllSessions(), 4);
}

TEST(BaseEngine, FailedConstructionLeavesTheSlotEmpty) {
    CSmallEngine mgr;
    // 55 is a marker that must survive, as no id was given out.
    int32_t iId = 55;
    EXPECT_EQ(mgr.AllocSession<CThrowingSession>(&iId), -1);
    EXPECT_EQ(iId, 55);
    // The slot set aside for the failed session has to be given back. The next allocation gets id
    // 0 again, which shows the same.
    EXPECT_EQ(mgr.UsedCount(), 0u);
    ASSERT_EQ(mgr.AllocSession<CTestSession>(&iId), 0);
    EXPECT_EQ(iId, 0);
    EXPECT_EQ(mgr.FreeSession(0), 0);
}

TEST(BaseEngine, SecondStopOfOneIdGetsNothing) {
    CSmallEngine mgr;
    int32_t iId = -1;
    ASSERT_EQ(mgr.AllocSession<CTestSession>(&iId), 0);
    {
        // A claim takes the session away from lookups but keeps its slot occupied until the claim
        // ends.
        auto claim = mgr.ClaimSession(iId);
        ASSERT_TRUE(claim);
        // While the first stop runs, the id is neither stoppable, findable nor freeable.
        EXPECT_FALSE(mgr.ClaimSession(iId));
        EXPECT_EQ(mgr.GetSession(iId), nullptr);
        EXPECT_EQ(mgr.FreeSession(iId), -1);
        int32_t iOther = -1;
        // Slot 0 is claimed and not free, so the lowest-first rule must pass over it.
        ASSERT_EQ(mgr.AllocSession<CTestSession>(&iOther), 0);
        EXPECT_NE(iOther, iId) << "a slot being stopped is not handed out";
        EXPECT_EQ(mgr.FreeSession(iOther), 0);
        EXPECT_EQ(claim->StopSession(), 0);
        // Release is what empties the slot for good. A claim that ends without it puts the session
        // back, as the next test shows.
        claim.Release();
    }
    EXPECT_FALSE(mgr.ClaimSession(iId));
    EXPECT_EQ(mgr.IsValidSession(iId), -1);
}

TEST(BaseEngine, FailedStopKeepsTheSessionForALaterStop) {
    CSmallEngine mgr;
    int32_t iId = -1;
    ASSERT_EQ(mgr.AllocSession<CTestSession>(&iId, -1), 0);
    {
        auto claim = mgr.ClaimSession(iId);
        ASSERT_TRUE(claim);
        // The claim does not judge the result of the stop. The caller decides, by calling Release
        // or not.
        EXPECT_EQ(claim->StopSession(), -1);
    }  // dropped without Release: the session goes back
    EXPECT_EQ(mgr.IsValidSession(iId), 0);
    auto pSession = mgr.GetSessionAs<CTestSession>(iId);
    ASSERT_TRUE(pSession);
    // Reached through a lookup, this is the very object that the next claim holds, so the second
    // stop now succeeds.
    pSession->m_iStopResult = 0;
    auto claim = mgr.ClaimSession(iId);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim.As<CTestSession>(), pSession);
    EXPECT_EQ(claim->StopSession(), 0);
    claim.Release();
    EXPECT_EQ(mgr.IsValidSession(iId), -1);
}

TEST(BaseEngine, SessionDiesWithItsLastReference) {
    CSmallEngine mgr;
    int32_t iId = -1;
    ASSERT_EQ(mgr.AllocSession<CTestSession>(&iId), 0);
    // Plays the part of an API call that looked the session up just before a stop came in.
    std::shared_ptr<CTestSession> pHeld = mgr.GetSessionAs<CTestSession>(iId);
    std::weak_ptr<CTestSession> pWeak = pHeld;
    {
        auto claim = mgr.ClaimSession(iId);
        ASSERT_TRUE(claim);
        claim.Release();
    }
    EXPECT_EQ(mgr.IsValidSession(iId), -1);
    EXPECT_TRUE(pHeld->IsAlive()) << "a lookup's reference keeps the object";
    // The slot and the claim have already let go, so this drops the last reference and the object
    // dies here.
    pHeld.reset();
    EXPECT_TRUE(pWeak.expired());
}

namespace {

// Its destructor reaches the manager: destruction must run outside the lock.
class CReentrantSession : public CEngineSession {
public:
    CReentrantSession(int32_t iIndex, CSmallEngine* pMgr) : CEngineSession(iIndex), m_pMgr(pMgr) {}
    // The lookup needs the manager's lock. Were a non-recursive lock still held during
    // destruction, this call would block on it for good.
    ~CReentrantSession() override { m_pMgr->IsValidSession(0); }
    int32_t StopSession() override { return 0; }

private:
    CSmallEngine* m_pMgr;
};

}  // namespace

// Covers two ways out of the table: FreeSession and the Release of a claim. Nobody else holds a
// reference, so the destructor runs in the course of those calls.
TEST(BaseEngine, SessionsAreDestroyedOutsideTheLock) {
    CSmallEngine mgr;
    int32_t iId = -1;
    ASSERT_EQ(mgr.AllocSession<CReentrantSession>(&iId, &mgr), 0);
    EXPECT_EQ(mgr.FreeSession(iId), 0);
    ASSERT_EQ(mgr.AllocSession<CReentrantSession>(&iId, &mgr), 0);
    auto claim = mgr.ClaimSession(iId);
    ASSERT_TRUE(claim);
    claim.Release();
    EXPECT_EQ(mgr.UsedCount(), 0u);
}

TEST(BaseEngine, DestructorLeavesLiveSessionsAlone) {
    // Static storage: the table the destroyed manager leaves behind stays reachable.
    alignas(CSmallEngine) static unsigned char s_storage[sizeof(CSmallEngine)];
    // Built in place so that the destructor can be called by hand and the storage left alone
    // afterwards.
    CSmallEngine* pMgr = new (s_storage) CSmallEngine();
    int32_t iId = -1;
    ASSERT_EQ(pMgr->AllocSession<CTestSession>(&iId), 0);
    std::weak_ptr<CTestSession> pWeak = pMgr->GetSessionAs<CTestSession>(iId);
    pMgr->~CSmallEngine();
    // The lock succeeds only because the destroyed manager did not drop the reference its slot
    // held. Live sessions therefore have to be stopped before a manager goes away.
    std::shared_ptr<CTestSession> pLeft = pWeak.lock();
    ASSERT_NE(pLeft, nullptr);
    EXPECT_EQ(pLeft->m_iStops.load(), 0) << "not stopped either";
}

TEST(BaseEngine, LookupsRacingStopsNeverSeeADeadSession) {
    CSmallEngine mgr;
    std::atomic<bool> bDone{false};
    std::atomic<long long> iUses{0};
    std::atomic<int> iDeadSeen{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!bDone.load()) {
                for (int32_t iId = 0; iId < 4; ++iId) {
                    // Returns null both for an empty slot and for one that is claimed, so a reader
                    // just moves on.
                    auto pSession = mgr.GetSessionAs<CTestSession>(iId);
                    if (!pSession) continue;
                    std::this_thread::yield();  // let a stop run while the reference is held
                    if (!pSession->IsAlive()) ++iDeadSeen;
                    ++iUses;
                }
            }
        });
    }
    std::atomic<int> iDoubleStops{0};
    std::vector<std::thread> stoppers;
    for (int t = 0; t < 2; ++t) {
        stoppers.emplace_back([&] {
            // Each stopper has at most one session at a time, so the two together never need more
            // than two of the four slots.
            for (int i = 0; i < 3000; ++i) {
                int32_t iId = -1;
                if (mgr.AllocSession<CTestSession>(&iId) != 0) continue;
                // Two stops of the same id: exactly one gets the session.
                auto first = mgr.ClaimSession(iId);
                auto second = mgr.ClaimSession(iId);
                // Counts either fault: the first claim got nothing although nobody else stops this
                // id, or the second got the session as well.
                if (!first || second) ++iDoubleStops;
                if (first) {
                    first->StopSession();
                    first.Release();
                }
            }
        });
    }
    for (auto& th : stoppers)
        th.join();
    gftest::WaitUntil([&] { return iUses.load() != 0; });
    bDone = true;
    for (auto& th : readers)
        th.join();
    EXPECT_EQ(iDeadSeen.load(), 0);
    EXPECT_EQ(iDoubleStops.load(), 0);
    EXPECT_EQ(mgr.UsedCount(), 0u);
}

TEST(BaseEngine, DestroySessionEmptiesTheSlotThatHoldsItWithoutAStop) {
    CSmallEngine mgr;
    CSmallEngine other;
    int32_t aIds[3] = {-1, -1, -1};
    for (int32_t& iId : aIds)
        ASSERT_EQ(mgr.AllocSession<CTestSession>(&iId), 0);
    // Taken with the three sessions alive, so one destruction must bring the counter down by
    // exactly one.
    const int iLiveBefore = g_iLiveSessions.load();
    std::weak_ptr<CTestSession> pWeak = mgr.GetSessionAs<CTestSession>(aIds[1]);
    {
        std::shared_ptr<CTestSession> pHeld = pWeak.lock();
        // The session is found by its address and not by an id. pHeld keeps the object alive, so
        // its stop counter can be checked afterwards.
        ASSERT_EQ(mgr.DestroySession(pHeld.get()), 0);
        EXPECT_EQ(pHeld->m_iStops.load(), 0) << "destroying is not stopping";
        EXPECT_EQ(mgr.IsValidSession(aIds[1]), -1);
        EXPECT_EQ(mgr.DestroySession(pHeld.get()), -1) << "no slot holds it any more";
        EXPECT_EQ(other.DestroySession(pHeld.get()), -1) << "another manager never held it";
    }
    // The slot gave up its reference in DestroySession and pHeld was the last one, so the object
    // died at the end of the block.
    EXPECT_TRUE(pWeak.expired());
    EXPECT_EQ(g_iLiveSessions.load(), iLiveBefore - 1);
    EXPECT_EQ(mgr.IsValidSession(aIds[0]), 0);
    EXPECT_EQ(mgr.IsValidSession(aIds[2]), 0);
    int32_t iReused = -1;
    ASSERT_EQ(mgr.AllocSession<CTestSession>(&iReused), 0);
    // Slots 0 and 2 are still taken, so the lowest free id is the one just emptied.
    EXPECT_EQ(iReused, aIds[1]);

    EXPECT_EQ(mgr.DestroySession(nullptr), -1);
    // A session a stop has claimed belongs to that stop.
    auto claim = mgr.ClaimSession(aIds[0]);
    ASSERT_TRUE(claim);
    // The address is right, but the slot is claimed. Were it emptied here, the running stop would
    // lose its slot to a new session.
    EXPECT_EQ(mgr.DestroySession(claim.Get().get()), -1);
    claim.Release();
    for (int32_t iId : {aIds[2], iReused})
        EXPECT_EQ(mgr.FreeSession(iId), 0);

    // Destruction runs outside the lock here too.
    int32_t iId = -1;
    ASSERT_EQ(mgr.AllocSession<CReentrantSession>(&iId, &mgr), 0);
    EXPECT_EQ(mgr.DestroySession(mgr.GetSession(iId).get()), 0);
    EXPECT_EQ(mgr.UsedCount(), 0u);
}
