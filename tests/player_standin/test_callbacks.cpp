// The player stand-in's callbacks: raised on its own thread, never after
// stop or close has returned.
#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "PlayerStandinSupport.h"
#include "tests/common/TestEnv.h"

using namespace playertest;

namespace {

// Written by callbacks on the player's thread and read by the test's thread. The containers need
// the lock; the atomics can be polled without it.
struct CRecorder {
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::vector<std::pair<int32_t, int32_t>> runTime;   // (module, code)
    std::vector<std::pair<uint32_t, int32_t>> encrypt;  // (type, user)
    std::vector<std::pair<void*, int32_t>> draws;       // (handle, user)
    std::atomic<uint32_t> uDisplays{0};
    std::atomic<bool> bClosed{false};
    std::atomic<uint32_t> uAfterClose{0};
    // The port whose next display callback shall close its own stream, or -1 for none. The
    // callback sets it back to -1 when it takes the order.
    std::atomic<int32_t> nCloseFromCallback{-1};
    CKinemodMgr* pPlayer = nullptr;

    // Releases the lock before it returns, because the callbacks lock it again to store their own
    // values and a std::mutex cannot be taken twice by one thread.
    void Seen() {
        std::lock_guard<std::mutex> guard(lock);
        threads.insert(std::this_thread::get_id());
        if (bClosed) ++uAfterClose;
    }
};
// The display callback has no user argument to carry a recorder, so the callbacks find the current
// one here. It is set only while a PlayerCallbacks test runs.
CRecorder* g_pRecorder = nullptr;

void OnDisplay(int32_t nPort, const uint8_t* pBuf, uint32_t nSize, uint32_t nWidth, uint32_t nHeight, uint32_t,
               uint32_t, uint32_t) {
    g_pRecorder->Seen();
    EXPECT_TRUE(pBuf && nSize >= nWidth * nHeight);
    ++g_pRecorder->uDisplays;
    // Slow enough that a stop usually meets a callback in progress.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (g_pRecorder->nCloseFromCallback == nPort) {
        // Cleared before the close, so the order is carried out once. A test that sees -1
        // therefore knows that the close has begun, not that it has finished.
        g_pRecorder->nCloseFromCallback = -1;
        EXPECT_EQ(g_pRecorder->pPlayer->CloseStream(nPort), 0);
    }
}
void OnDraw(int32_t, void* hDc, int32_t nUser) {
    g_pRecorder->Seen();
    std::lock_guard<std::mutex> guard(g_pRecorder->lock);
    g_pRecorder->draws.emplace_back(hDc, nUser);
}
void OnRunTime(int32_t, int32_t nModule, int32_t nCode, int32_t, void*) {
    g_pRecorder->Seen();
    std::lock_guard<std::mutex> guard(g_pRecorder->lock);
    g_pRecorder->runTime.emplace_back(nModule, nCode);
}
void OnEncrypt(int32_t, uint32_t uType, int32_t nUser) {
    g_pRecorder->Seen();
    std::lock_guard<std::mutex> guard(g_pRecorder->lock);
    g_pRecorder->encrypt.emplace_back(uType, nUser);
}

class PlayerCallbacks : public PlayerStandin {
protected:
    void SetUp() override {
        PlayerStandin::SetUp();
        g_pRecorder = &m_recorder;
        m_recorder.pPlayer = m_pPlayer;
    }
    void TearDown() override {
        // The base class frees the ports first. Clearing the pointer before that would let a
        // callback still running use a null recorder.
        PlayerStandin::TearDown();
        g_pRecorder = nullptr;
    }
    void RegisterAll(int32_t nPort) {
        ASSERT_EQ(m_pPlayer->SetDisplayCallBack(nPort, OnDisplay), 0);
        ASSERT_EQ(m_pPlayer->RigisterDrawFun(nPort, OnDraw, 77), 0);
        // The user values 77 and 9 are arbitrary; the tests look for them in the recorded pairs to
        // see that each callback gets its own.
        ASSERT_EQ(m_pPlayer->SetEncryptTypeCallBack(nPort, 1, OnEncrypt, 9), 0);
        for (int32_t nModule : {1, 2, 3})
            ASSERT_EQ(m_pPlayer->SetRunTimeInfoCallBackEx(nPort, nModule, OnRunTime, nullptr), 0);
    }
    bool HasRunTime(int32_t nModule, int32_t nCode) {
        // WaitFor calls this again and again while the decode thread is still adding notices, so
        // the scan needs the lock.
        std::lock_guard<std::mutex> guard(m_recorder.lock);
        for (const auto& item : m_recorder.runTime)
            if (item.first == nModule && item.second == nCode) return true;
        return false;
    }
    CRecorder m_recorder;
};

TEST_F(PlayerCallbacks, RaisedOnThePlayersOwnThread) {
    const auto frames = Frames(0, 4, 5);
    // The buffer holds exactly the first three frames. Nothing is taken out before Play, so the
    // fourth is certain to be refused.
    const int32_t nPort = OpenPort(static_cast<uint32_t>(frames[0].size() + frames[1].size() + frames[2].size()));
    RegisterAll(nPort);
    FeedAll(nPort, {frames[0], frames[1], frames[2]});
    EXPECT_FALSE(Feed(nPort, frames[3]));  // full: reported as a source notice
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    ASSERT_TRUE(WaitFor([&] { return m_recorder.uDisplays >= 3; }));
    // Number 3 follows the frames 0 to 2 and stamp 15 keeps the 5 ms step, so the flipped payload
    // byte is the only thing wrong with it.
    std::vector<uint8_t> damaged = synthstream::MakeFrame(3, 15, 100);
    damaged[40] ^= 0xFF;
    ASSERT_TRUE(Feed(nPort, damaged));
    ASSERT_TRUE(WaitFor([&] { return HasRunTime(RT_MODULE_DECODE, RT_DATA_ERROR); }));
    // The refusal happened on this thread, before Play, yet its notice has to arrive on the
    // player's thread; the thread set below would show otherwise.
    ASSERT_TRUE(WaitFor([&] { return HasRunTime(RT_MODULE_SOURCE, RT_SOURCE_FULL); }));
    ASSERT_TRUE(WaitFor([&] { return HasRunTime(RT_MODULE_RENDER, RT_RENDER_STARTED); }));

    // Taken only after the waits, since HasRunTime takes the same lock.
    std::lock_guard<std::mutex> guard(m_recorder.lock);
    EXPECT_EQ(m_recorder.threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(m_recorder.threads.size(), 1u);  // the port's decode thread
    ASSERT_EQ(m_recorder.encrypt.size(), 1u);  // once per open stream
    EXPECT_EQ(m_recorder.encrypt[0], std::make_pair(0u, 9));
    ASSERT_GE(m_recorder.draws.size(), 3u);
    EXPECT_EQ(m_recorder.draws[0], std::make_pair(static_cast<void*>(&m_iWindow), 77));
    const KINEVO_STANDIN_STATS stats = Stats(nPort);
    EXPECT_EQ(stats.uDisplayCalls, stats.uFramesShown);
    EXPECT_EQ(stats.uCorrupted, 1u);
}

TEST_F(PlayerCallbacks, NoneAfterStopOrCloseReturns) {
    for (int iRound = 0; iRound < 10; ++iRound) {
        // Still true from the round before; left so, the callbacks of this round's normal play
        // would count as late ones.
        m_recorder.bClosed = false;
        const int32_t nPort = OpenPort(4u << 20);
        RegisterAll(nPort);
        // 400 frames at 1 ms steps are far from played out after three displays, so the stop or
        // close interrupts a stream that still has frames to show.
        FeedAll(nPort, Frames(0, 400, 1));
        ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
        // The display count runs on over the rounds, so each round waits for three more than it
        // finds here.
        const uint32_t uBase = m_recorder.uDisplays;
        ASSERT_TRUE(WaitFor([&] { return m_recorder.uDisplays >= uBase + 3; }));
        // Even rounds stop and odd rounds close, as both calls promise that no callback follows
        // their return.
        if (iRound % 2 == 0) {
            ASSERT_EQ(m_pPlayer->Stop(nPort), 0);
        } else {
            ASSERT_EQ(m_pPlayer->CloseStream(nPort), 0);
        }
        // Set only after the call has returned: a callback that ran while it was waiting is
        // allowed and must not be counted.
        m_recorder.bClosed = true;
        EXPECT_FALSE(WaitFor([&] { return m_recorder.uAfterClose > 0; }, 50)) << iRound;
        FreePort(nPort);
    }
    // A stop does not end the stream: play again and the callbacks return.
    m_recorder.bClosed = false;
    const int32_t nPort = OpenPort(4u << 20);
    RegisterAll(nPort);
    // Nearly two seconds of stream, so frames are left for the second Play after the early stop.
    FeedAll(nPort, Frames(0, 100, 20));
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    ASSERT_TRUE(WaitFor([&] { return m_recorder.uDisplays > 0; }));
    ASSERT_EQ(m_pPlayer->Stop(nPort), 0);
    const uint32_t uStopped = m_recorder.uDisplays;
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    EXPECT_TRUE(WaitFor([&] { return m_recorder.uDisplays > uStopped; }));
    EXPECT_EQ(m_recorder.uAfterClose, 0u);
}

TEST_F(PlayerCallbacks, CloseFromItsOwnCallbackDoesNotWaitForItself) {
    const int32_t nPort = OpenPort(4u << 20);
    ASSERT_EQ(m_pPlayer->SetDisplayCallBack(nPort, OnDisplay), 0);
    ASSERT_EQ(m_pPlayer->RigisterDrawFun(nPort, OnDraw, 5), 0);
    FeedAll(nPort, Frames(0, 50, 1));
    // Set before Play, so the very first display call closes the stream. Any later and a draw
    // could be recorded, which the check for no draws below would refuse.
    m_recorder.nCloseFromCallback = nPort;
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    ASSERT_TRUE(WaitFor([&] { return m_recorder.nCloseFromCallback == -1; }));
    // The order is cleared before CloseStream runs, so the idle state is what shows that the close
    // went through.
    ASSERT_TRUE(WaitFor([&] { return Stats(nPort).iState == KINEVO_STANDIN_IDLE; }));
    const uint32_t uShown = m_recorder.uDisplays;
    EXPECT_FALSE(WaitFor([&] { return m_recorder.uDisplays > uShown; }, 100));
    {
        std::lock_guard<std::mutex> guard(m_recorder.lock);
        EXPECT_TRUE(m_recorder.draws.empty());  // the stream closed before its draw
    }
    // The port opens a new stream with a new decode thread.
    const std::vector<uint8_t> header = synthstream::MakeMediaHeader();
    ASSERT_EQ(m_pPlayer->OpenStream(nPort, header.data(), 40, 4096), 0);
    FeedAll(nPort, Frames(0, 2, 1));
    ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
    EXPECT_TRUE(WaitShown(nPort, 2));
}

// Options of the stand-in: the encryption type it reports, display engine 3.
TEST_F(PlayerCallbacks, OptionsChangeWhatThePlayerReports) {
    struct Case {
        const char* pszOption;
        uint32_t uEncrypt;
        uint8_t uEngine3;
    } cases[] = {{"", 0, 0}, {"Kinemod_EncryptType:2", 2, 0}, {"Kinemod_Engine3", 0, 1}};
    for (const Case& c : cases) {
        // Set before the port is opened and its callback registered, so the whole case runs under
        // the option. The empty text stands for the defaults.
        testenv::SetEnv("GAFREN_STANDIN_OPTION", c.pszOption);
        const int32_t nPort = OpenPort();
        // The answer is a record of 52 bytes, of which the test looks at byte 23, the one that
        // changes with Kinemod_Engine3.
        uint8_t abRecord[52] = {};
        EXPECT_EQ(m_pPlayer->GetEngineSupport(nPort, abRecord), 0);
        EXPECT_EQ(abRecord[23], c.uEngine3) << c.pszOption;
        {
            std::lock_guard<std::mutex> guard(m_recorder.lock);
            // Without this the wait below would end at once on the entry of the case before, and
            // encrypt[0] would be that old entry.
            m_recorder.encrypt.clear();
        }
        ASSERT_EQ(m_pPlayer->SetEncryptTypeCallBack(nPort, 1, OnEncrypt, 3), 0);
        FeedAll(nPort, Frames(0, 1, 1));
        ASSERT_EQ(m_pPlayer->Play(nPort, &m_iWindow), 0);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> guard(m_recorder.lock);
            return !m_recorder.encrypt.empty();
        }));
        {
            std::lock_guard<std::mutex> guard(m_recorder.lock);
            EXPECT_EQ(m_recorder.encrypt[0], std::make_pair(c.uEncrypt, 3)) << c.pszOption;
        }
        FreePort(nPort);
    }
    // The environment belongs to the whole process, so later tests would otherwise run with the
    // last option.
    testenv::UnsetEnv("GAFREN_STANDIN_OPTION");
}

}  // namespace
