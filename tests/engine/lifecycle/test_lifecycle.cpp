// One session lifecycle, seen through the play exports: a stop from the
// page's message callback on the port's own thread, two stops of one index,
// stops racing lookups, and the library stop with hand-overs still waiting
// in the reaper.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/CSessionReaper.h"
#include "core/engine/EngineManagers.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "tests/play/PlayTestSupport.h"
#include "tools/devsim/private_stream_server.h"

using namespace gafren;

using namespace playtest;
using devsim::CPrivateStreamServer;
using devsim::PrivateStreamScript;
using devsim::PsStep;

namespace {

const char kLivePath[] = "/SDK/Play/101/001";

// Returns frames uFirst to uFirst + uCount - 1 back to back in one byte string. The second
// argument of MakeFrame is ten times the number, so Frames(0, 5) holds frames 0 to 4 with 0, 10,
// 20, 30 and 40. A uCount of zero gives an empty string.
std::string Frames(uint32_t uFirst, uint32_t uCount) {
    std::string out;
    for (uint32_t n = uFirst; n < uFirst + uCount; ++n) {
        const std::vector<uint8_t> f = synthstream::MakeFrame(n, n * 10u, synthstream::DefaultPayloadLength(n));
        out.append(reinterpret_cast<const char*>(f.data()), f.size());
    }
    return out;
}

PsStep Send(const std::string& strBytes) {
    PsStep s;
    s.eKind = PsStep::Send;
    s.strBytes = strBytes;
    return s;
}

PsStep CloseNow() {
    PsStep s;
    s.eKind = PsStep::Close;
    return s;
}

class Lifecycle : public PlayTest {
protected:
    // The base fixture comes up first. A server that fails to start is a fatal failure here, so
    // the test body does not run.
    void SetUp() override {
        PlayTest::SetUp();
        ASSERT_TRUE(m_server.Start());
    }
    // The reverse of SetUp: the play side is torn down while the server still runs, and the server
    // stops last.
    void TearDown() override {
        PlayTest::TearDown();
        m_server.Stop();
    }
    std::string Url() const { return m_server.BaseUrl() + kLivePath; }
    // Replaces the server's script, so it has to be called before the Play that should receive
    // these steps.
    void Script(std::vector<PsStep> steps) {
        PrivateStreamScript script;
        script.steps = std::move(steps);
        m_server.SetScript(script);
    }
    // The timeout of 0 makes this a probe and not a wait, so it can serve as the condition of
    // WaitUntil. With no connection made so far it returns true.
    bool AllClientsGone() const {
        for (size_t i = 0; i < m_server.ConnectionCount(); ++i)
            if (!m_server.WaitForClientGone(i, 0)) return false;
        return true;
    }
    // Plays n live ports whose stream fails at once (message 1 on the
    // receive thread), each stopped by the page from that message. The
    // ports as the message found them.
    std::vector<std::weak_ptr<CGafren>> PlayStoppedFromTheirMessages(int n) {
        // The hook takes its weak reference before the stop, because afterwards the index no
        // longer leads to the port. The reference is weak so that the test does not prolong the
        // port's life. The lock is taken after GF_Stop returns and so is not held across the
        // library call.
        m_messages.SetHook([this](int32_t iIndex, int32_t iCode) {
            if (iCode != GF_PLAY_RECONNECT) return;
            std::weak_ptr<CGafren> pWeak = CGafrenMgr::GetInstance().Find(iIndex);
            const int32_t iResult = GF_Stop(iIndex);
            std::lock_guard<std::mutex> guard(m_lockStopped);
            // Only a stop that succeeded counts. A further message for an index already stopped
            // would get -1 and must not push the count past the i + 1 awaited below.
            if (iResult == 0) m_stopped.push_back(pWeak);
        });
        for (int i = 0; i < n; ++i) {
            // Five frames and then a close by the server make the stream fail, which brings the
            // reconnect message the hook waits for.
            Script({Send(Frames(0, 5)), CloseNow()});
            EXPECT_GE(Play(Url(), 0), 0) << GF_GetLastError();
            // One at a time, so that each start gets a stream of its own.
            EXPECT_TRUE(WaitUntil([&] { return Stopped().size() == static_cast<size_t>(i + 1); }));
        }
        // The hook is still installed on return; the caller removes it with SetHook(nullptr).
        return Stopped();
    }
    // Returns a copy made under the lock, since the hook may append from a receive thread while
    // the test thread looks.
    std::vector<std::weak_ptr<CGafren>> Stopped() {
        std::lock_guard<std::mutex> guard(m_lockStopped);
        return m_stopped;
    }
    static bool AllExpired(const std::vector<std::weak_ptr<CGafren>>& ports) {
        for (const auto& w : ports)
            if (!w.expired()) return false;
        return true;
    }

    CPrivateStreamServer m_server;
    // Guards m_stopped, which receive threads fill and the test thread reads.
    std::mutex m_lockStopped;
    std::vector<std::weak_ptr<CGafren>> m_stopped;
};

}  // namespace

TEST_F(Lifecycle, AStopFromTheMessageOnThePortsThreadReturnsAndTheReaperJoinsLater) {
    CSessionReaper& reaper = CSessionReaper::Get();
    // The reaper is shared by the whole process and its counters carry over between tests, so the
    // test compares against a starting value.
    const uint64_t uReleased = reaper.ReleasedCount();
    // 1 means that no stop has returned yet; GF_Stop gives 0 or -1 in these tests. The hook uses
    // the same value to stop only once.
    std::atomic<int32_t> iStopResult{1};
    std::atomic<uint32_t> uStopThread{0};
    std::weak_ptr<CGafren> pWeak;
    m_messages.SetHook([&](int32_t iIndex, int32_t iCode) {
        if (iCode != GF_PLAY_RECONNECT || iStopResult.load() != 1) return;
        // pWeak is a plain variable. It is written before the store to iStopResult, and the test
        // thread reads it only after seeing that store, so the atomic orders the two accesses.
        pWeak = CGafrenMgr::GetInstance().Find(iIndex);
        uStopThread = MOX_Thread_GetSelfId();
        iStopResult = GF_Stop(iIndex);
    });
    Script({Send(Frames(0, 5)), CloseNow()});
    const int32_t iIndex = Play(Url(), 0);
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return iStopResult.load() != 1; }));
    EXPECT_EQ(iStopResult.load(), 0);
    // The message came on a thread of the port, so the stop ran where a join of that same thread
    // could not finish.
    EXPECT_NE(uStopThread.load(), MOX_Thread_GetSelfId());
    // Nobody calls the library again: the reaper lets the port go, its
    // threads end and its connection closes.
    EXPECT_TRUE(WaitUntil([&] { return reaper.ReleasedCount() > uReleased; }));
    EXPECT_TRUE(WaitUntil([&] { return pWeak.expired(); }));
    EXPECT_TRUE(WaitUntil([&] { return AllClientsGone(); }));
    // The hook refers to locals of this test, so it is removed before they go out of scope.
    m_messages.SetHook(nullptr);
    EXPECT_EQ(GF_Stop(iIndex), -1) << "the stop from the message freed the slot";
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
}

TEST_F(Lifecycle, TwoStopsOfOneIndexAtOnceGetOneStop) {
    for (int iRound = 0; iRound < 8; ++iRound) {
        SCOPED_TRACE(iRound);
        Script({Send(Frames(0, 20))});
        const int32_t iIndex = Play(Url(), 0);
        ASSERT_EQ(iIndex, 0) << GF_GetLastError();
        std::atomic<int> iReady{0};
        std::atomic<bool> bGo{false};
        // 1 marks a result not yet written. Each thread writes its own element and the joins come
        // before the reads, so no lock is needed.
        int32_t aiResult[2] = {1, 1};
        std::vector<std::thread> stoppers;
        for (int t = 0; t < 2; ++t) {
            stoppers.emplace_back([&, t] {
                // Both threads report ready and spin until bGo, so that the two stops start as
                // close together as possible.
                ++iReady;
                while (!bGo.load())
                    std::this_thread::yield();
                aiResult[t] = GF_Stop(iIndex);
            });
        }
        while (iReady.load() < 2)
            std::this_thread::yield();
        bGo = true;
        for (auto& th : stoppers)
            th.join();
        // One success and one refusal add up to 0 + -1 = -1. Two successes would give 0 and two
        // refusals -2.
        EXPECT_EQ(aiResult[0] + aiResult[1], -1) << aiResult[0] << " " << aiResult[1];
        EXPECT_EQ(CGafrenMgr::GetInstance().UsedCount(), 0u);
        EXPECT_EQ(GF_Stop(iIndex), -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    }
}

TEST_F(Lifecycle, StopsRacingLookupsOfTheSameIndexes) {
    enum { PORTS = 6, ROUNDS = 4 };
    std::atomic<bool> bDone{false};
    std::atomic<long> iCalls{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!bDone.load()) {
                for (int32_t i = 0; i < PORTS; ++i) {
                    // Each either finds the port and works on it or gets -1;
                    // a port found stays alive for the call.
                    GF_GetPlayedTime(i);
                    GF_GetScale(i);
                    GF_RefreshPlay(i);
                    uint32_t uFormat = 0;
                    GF_GetAudioFormat(i, &uFormat);
                    GF_SetReconnectInfo(i, "");
                    ++iCalls;
                }
            }
        });
    }
    // The indexes are reused from round to round, so the readers meet ports being started,
    // running, being stopped and gone.
    for (int r = 0; r < ROUNDS; ++r) {
        Script({Send(Frames(0, 40))});
        std::vector<int32_t> indexes;
        for (int i = 0; i < PORTS; ++i) {
            const int32_t iIndex = Play(Url(), 0);
            ASSERT_GE(iIndex, 0) << GF_GetLastError();
            indexes.push_back(iIndex);
        }
        // Only this thread stops ports, so each stop must succeed even while a reader holds a
        // reference to the same port.
        for (int32_t iIndex : indexes)
            EXPECT_EQ(GF_Stop(iIndex), 0) << iIndex;
    }
    // Makes sure that the readers got at least one pass in before they are told to end.
    ASSERT_TRUE(WaitUntil([&] { return iCalls.load() > 0; }));
    bDone = true;
    for (auto& th : readers)
        th.join();
    EXPECT_EQ(CGafrenMgr::GetInstance().UsedCount(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return AllClientsGone(); }));
}

namespace {

// A session of another manager whose stop opens the gate that holds the
// reaper: the library stop reaches its drain with hand-overs still waiting.
struct CReaperGate {
    std::mutex lock;
    std::condition_variable cv;
    bool bOpen = false;
    // The flag changes under the lock, so a thread between its check and its wait cannot miss the
    // wake-up.
    void Open() {
        std::lock_guard<std::mutex> guard(lock);
        bOpen = true;
        cv.notify_all();
    }
    // Thread entry. pArg is a borrowed gate that must outlive the thread; if the gate is already
    // open, the wait returns at once.
    static uint32_t Routine(void* pArg) {
        CReaperGate* p = static_cast<CReaperGate*>(pArg);
        std::unique_lock<std::mutex> guard(p->lock);
        p->cv.wait(guard, [p] { return p->bOpen; });
        return 0;
    }
};

class CGateSession : public CEngineSession {
public:
    // The gate is borrowed and must live until the session has been stopped.
    CGateSession(int32_t iIndex, CReaperGate* pGate) : CEngineSession(iIndex), m_pGate(pGate) {}
    int32_t StopSession() override {
        m_pGate->Open();
        return 0;
    }

private:
    CReaperGate* m_pGate;
};

}  // namespace

TEST_F(Lifecycle, LibraryStopDrainsStopsStillWaitingInTheReaper) {
    CSessionReaper& reaper = CSessionReaper::Get();
    // Starts from an empty reaper, so that the pending count below covers this test's hand-overs
    // alone.
    reaper.Drain();
    CReaperGate gate;
    MOX_HANDLE hBlocker = nullptr;
    ASSERT_EQ(MOX_Thread_Create(&hBlocker, &CReaperGate::Routine, &gate, MOX_STACK_DEFAULT, 0), MOX_OK);
    // The reaper now joins a thread that waits at the gate, so whatever is handed over later
    // queues up behind it.
    reaper.DeferJoin(hBlocker);
    int32_t iGateId = -1;
    // This session holds the key: its StopSession is the only thing in the test that opens the
    // gate, and it runs during GF_FiniLib.
    ASSERT_EQ(g_AlarmChanMgr.AllocSession<CGateSession>(&iGateId, &gate), 0);

    const std::vector<std::weak_ptr<CGafren>> ports = PlayStoppedFromTheirMessages(4);
    ASSERT_EQ(ports.size(), 4u);
    // Five is the blocker's handle plus at least one hand-over for each of the four ports.
    EXPECT_GE(reaper.PendingCount(), 5u) << "the ports wait behind the blocker";
    EXPECT_FALSE(AllExpired(ports));

    EXPECT_TRUE(reaper.ThreadRunning());
    // The order inside the library stop matters: sessions must be stopped before the reaper is
    // drained. The other way round, the drain would wait for a gate that nobody opens.
    EXPECT_EQ(GF_FiniLib(), 0);
    m_messages.SetHook(nullptr);
    EXPECT_FALSE(reaper.ThreadRunning()) << "the library stop drained the reaper and ended its thread";
    EXPECT_EQ(reaper.PendingCount(), 0u);
    EXPECT_TRUE(AllExpired(ports)) << "every port died before the libraries were unloaded";
    EXPECT_EQ(g_AlarmChanMgr.UsedCount(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return AllClientsGone(); }));
    ASSERT_EQ(GF_InitLib(StandinDir().c_str()), 0);  // the fixture stops it again
}
