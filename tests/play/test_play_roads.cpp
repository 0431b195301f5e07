// What a play port does the same way whatever road carries its stream: each
// scenario runs on the RTSP road (the stream transport stand-in against the
// simulator's RTSP server) and on the private stream road (the simulator's
// private stream server).
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "PlayStreamSteps.h"
#include "PlayTestSupport.h"
#include "core/state/LastError.h"
#include "runtime/mox_window.h"
#include "tests/common/DebugCapture.h"

using namespace gafren;

using namespace playtest;

namespace {

enum class ERoad { Rtsp, Private };

const char kStart[] = "20240102T030405Z";
const char kEnd[] = "20240102T235958Z";
const char kUser[] = "admin";
const char kPassword[] = "Secret12";

std::string RoadName(const ::testing::TestParamInfo<ERoad>& info) {
    return info.param == ERoad::Rtsp ? "Rtsp" : "Private";
}

class PlayRoads : public PlayTest, public ::testing::WithParamInterface<ERoad> {
protected:
    void SetUp() override {
        PlayTest::SetUp();
        if (IsRtsp())
            ASSERT_TRUE(Serve());
        else
            ASSERT_TRUE(m_server.Start());
    }
    void TearDown() override {
        PlayTest::TearDown();
        m_server.Stop();
    }
    bool IsRtsp() const { return GetParam() == ERoad::Rtsp; }

    // A live URL, with the user's login in it where the road carries one.
    std::string LiveUrl(bool bLogin = false) const {
        if (IsRtsp()) {
            std::string strUrl = RtspUrl("/live/channels/1");
            if (bLogin) strUrl.insert(std::strlen("rtsp://"), std::string(kUser) + ":" + kPassword + "@");
            return strUrl;
        }
        std::string strUrl = m_server.BaseUrl() + "/SDK/Play/101/001";
        if (bLogin) strUrl += std::string("?userName=") + kUser + "&password=" + kPassword;
        return strUrl;
    }
    int32_t PlayLive(bool bLogin = false, const std::string& strCred = std::string()) {
        return Play(LiveUrl(bLogin), IsRtsp() ? 2 : 0, "", strCred);
    }
    int32_t PlayPlayback() {
        if (IsRtsp()) return Play(RtspUrl("/playback/tracks/1"));
        return GF_Play((m_server.BaseUrl() + "/sdk/playback/101").c_str(), "", 0, Window(), kStart, kEnd, 0, nullptr,
                       nullptr, -1, nullptr);
    }

    // The device sends some frames of the live stream, then drops it. Called
    // before and after the start: the private stream's script must be in
    // place before it opens, while the RTSP server is told only once the start
    // is done, so that a drop during the start's own commands cannot fail it.
    void DeviceDropsLive(bool bStarted) {
        if (IsRtsp()) {
            if (bStarted) m_pRtsp->SetAction(devsim::RtspStreamAction::Drop, 10);
        } else if (!bStarted) {
            devsim::PrivateStreamScript script;
            script.steps = {Send(Frames(0, 10)), CloseNow()};
            m_server.SetScript(script);
        }
    }
    // The device serves every later stream whole.
    void DeviceServes() {
        if (IsRtsp()) {
            m_pRtsp->SetAction(devsim::RtspStreamAction::Normal, 0);
        } else {
            devsim::PrivateStreamScript script;
            script.steps = {Send(Frames(0, 30))};
            m_server.SetScript(script);
        }
    }
    // The device goes away: its streams end and every attempt fails.
    void DeviceGone() {
        if (IsRtsp())
            m_pRtsp->Stop();
        else
            m_server.Stop();
    }
    // Playbacks of uFrames frames and then the end.
    void PlaybackOf(uint32_t uFrames) {
        if (IsRtsp()) {
            devsim::RtspServerOptions options;
            options.uPlaybackFrames = uFrames;
            ASSERT_TRUE(Serve(options));
        } else {
            devsim::PrivateStreamScript script;
            script.steps = {Send(devsim::PsFrame(devsim::PS_FRAME_STREAM, Frames(0, uFrames))),
                            Send(devsim::PsFrame(devsim::PS_FRAME_END, ""))};
            m_server.SetScript(script);
        }
    }
    // The device asks for the credential where it can.
    void DeviceAsksForDigest() {
        if (IsRtsp()) {
            devsim::RtspServerOptions options;
            options.eAuth = devsim::RtspAuth::Digest;
            ASSERT_TRUE(Serve(options));
        }
    }
    size_t Connections() const { return IsRtsp() ? m_pRtsp->Connections() : m_server.ConnectionCount(); }
    size_t Reconnects(int32_t iIndex) { return m_messages.Count(iIndex, GF_PLAY_RECONNECT); }

    devsim::CPrivateStreamServer m_server;
};

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A wait of the reconnect ends early only for a stop or new information;
// the test allows a second of scheduling slack below the 15 s.
const long long kFullWaitMs = static_cast<long long>(PLAY_RECONNECT_WAIT_MS) - 1000;

}  // namespace

TEST_P(PlayRoads, DroppedLiveStreamReconnectsAtOnceWhenNewCredentialsArrive) {
    struct CWindowOps {
        std::mutex lock;
        std::vector<std::pair<void*, int32_t>> ops;
        static void Sink(void* hWnd, int32_t iOp, void* pContext) {
            CWindowOps* p = static_cast<CWindowOps*>(pContext);
            std::lock_guard<std::mutex> guard(p->lock);
            p->ops.emplace_back(hWnd, iOp);
        }
    } window;
    MOX_Window_SetSink(&CWindowOps::Sink, &window);
    DeviceDropsLive(false);
    const int32_t iIndex = PlayLive();
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    DeviceDropsLive(true);
    ASSERT_TRUE(WaitUntil([&] { return Reconnects(iIndex) >= 1; }));
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    ASSERT_TRUE(WaitUntil([&] { return !pPort->IsPlaying(); }));
    // While it waits the port is not playing.
    EXPECT_EQ(GF_RefreshPlay(iIndex), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_ORDER_ERROR);
    EXPECT_EQ(PlayerPort(iIndex), -1);

    DeviceServes();
    const size_t nConnections = Connections();
    EXPECT_EQ(GF_SetReconnectInfo(iIndex, std::string(PLAY_AUTH_FIELD, 'c').c_str()), -1);
    EXPECT_EQ(GF_SetReconnectInfo(iIndex, testpeers::Base64Of("admin:Secret12").c_str()), 0);
    // Well inside the 15 s wait.
    ASSERT_TRUE(WaitUntil([&] { return pPort->IsPlaying() && !pPort->IsReconnecting(); }, 8000));
    EXPECT_GT(Connections(), nConnections);
    EXPECT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 5; }));
    EXPECT_EQ(Reconnects(iIndex), 1u);
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_EXCEPTION), 0u);
    pPort.reset();
    EXPECT_EQ(GF_Stop(iIndex), 0);
    MOX_Window_SetSink(nullptr, nullptr);
    // The window dropped the dead stream's picture: hidden, then shown.
    const std::vector<std::pair<void*, int32_t>> expected = {{Window(), MOX_WINDOW_HIDE}, {Window(), MOX_WINDOW_SHOW}};
    EXPECT_EQ(window.ops, expected);
}

// New credentials given while the stream is healthy are kept for the next
// reconnect, but do not make it start at once: it waits its full time, and
// a stop during that wait returns at once.
TEST_P(PlayRoads, ReconnectInfoOnAHealthyPortLeavesTheNextReconnectItsFullWait) {
    DeviceServes();
    const int32_t iIndex = PlayLive();
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 1; }));
    EXPECT_EQ(GF_SetReconnectInfo(iIndex, testpeers::Base64Of("admin:Secret12").c_str()), 0);
    EXPECT_EQ(GF_SetReconnectInfo(iIndex, testpeers::Base64Of("admin:Secret12").c_str()), 0);
    DeviceGone();
    ASSERT_TRUE(WaitUntil([&] { return Reconnects(iIndex) >= 1; }));
    const Clock::time_point dropped = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return Reconnects(iIndex) >= 2; }, PLAY_RECONNECT_WAIT_MS * 2));
    EXPECT_GE(MsSince(dropped), kFullWaitMs);
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_EXCEPTION), 0u);
    const Clock::time_point stopAt = Clock::now();
    EXPECT_EQ(GF_Stop(iIndex), 0);
    EXPECT_LT(MsSince(stopAt), kFullWaitMs / 2);
}

// While the device keeps refusing, new credentials make the waiting
// reconnect try at once (a call that comes during an attempt, once more);
// the reconnect then goes on at its rhythm, never ending without a stop or
// a refusal for good.
TEST_P(PlayRoads, ReconnectInfoWhileTheDeviceRefusesMakesOneEarlyAttemptAndTheRhythmGoesOn) {
    std::mutex lock;
    std::vector<Clock::time_point> reconnects;
    m_messages.SetHook([&](int32_t, int32_t iCode) {
        if (iCode == GF_PLAY_RECONNECT) {
            std::lock_guard<std::mutex> guard(lock);
            reconnects.push_back(Clock::now());
        }
    });
    // The first message that came a full wait after the one before it: its
    // position, or 0 while there is none.
    auto slowMessage = [&]() -> size_t {
        std::lock_guard<std::mutex> guard(lock);
        for (size_t i = 1; i < reconnects.size(); ++i)
            if (std::chrono::duration_cast<std::chrono::milliseconds>(reconnects[i] - reconnects[i - 1]).count() >=
                kFullWaitMs)
                return i + 1;
        return 0;
    };
    DeviceServes();
    const int32_t iIndex = PlayLive();
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    DeviceGone();
    ASSERT_TRUE(WaitUntil([&] { return Reconnects(iIndex) >= 1 && !pPort->IsPlaying(); }));
    EXPECT_EQ(GF_SetReconnectInfo(iIndex, ""), 0);
    EXPECT_EQ(GF_SetReconnectInfo(iIndex, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return Reconnects(iIndex) >= 2; }, 8000));
    ASSERT_TRUE(WaitUntil([&] { return slowMessage() != 0; }, PLAY_RECONNECT_WAIT_MS * 2));
    // The drop, at most one early attempt per call, then the full wait.
    EXPECT_LE(slowMessage(), 4u);
    EXPECT_TRUE(pPort->IsReconnecting());
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_EXCEPTION), 0u);
    m_messages.SetHook(nullptr);
    pPort.reset();
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

TEST_P(PlayRoads, PlaybackEndReachesThePageOnceWhenThePlayerHasPlayedOut) {
    PlaybackOf(30);
    const int32_t iIndex = PlayPlayback();
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return m_messages.Count(iIndex, GF_PLAYBACK_END) >= 1; }));
    // The player drains what it holds; its end does not announce it again.
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    ASSERT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 30; }));
    ASSERT_TRUE(WaitUntil([&] { return pPort->GetPlayer()->GetSourceBufferRemain(pPort->GetPlayPort()) < 0; }));
    KINEVO_STANDIN_STATS stats = {};
    ASSERT_TRUE(Stats(iIndex, &stats));
    EXPECT_EQ(stats.uFramesShown, 30u);
    EXPECT_EQ(stats.uLost + stats.uCorrupted + stats.uDuplicated, 0u);
    if (IsRtsp()) {
        EXPECT_TRUE(stats.bInputEnded);  // the end block went to the player too
    }
    pPort.reset();
    EXPECT_EQ(GF_Stop(iIndex), 0);
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAYBACK_END), 1u);
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_EXCEPTION), 0u);
    EXPECT_EQ(Reconnects(iIndex), 0u);
}

// The playback end is raised on a thread of the port; a stop from there
// frees the slot without joining that thread on itself.
TEST_P(PlayRoads, StopFromThePlaybackEndMessageFreesTheSlot) {
    PlaybackOf(10);
    std::atomic<int32_t> iStopResult{1};
    m_messages.SetHook([&](int32_t iIndex, int32_t iCode) {
        if (iCode == GF_PLAYBACK_END) iStopResult.store(GF_Stop(iIndex));
    });
    const int32_t iIndex = PlayPlayback();
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return iStopResult.load() != 1; }));
    EXPECT_EQ(iStopResult.load(), 0);
    m_messages.SetHook(nullptr);
    EXPECT_EQ(CGafrenMgr::GetInstance().Find(iIndex), nullptr);
    EXPECT_EQ(PlayPlayback(), 0);  // the slot is free again
    EXPECT_EQ(GF_Stop(0), 0);
}

// The device asks for the credential, the URL carries the login too, and
// the stream is dropped so that the reconnect logs its URL: no log line may
// carry the user's password or the credential text.
TEST_P(PlayRoads, CredentialsNeverReachTheLog) {
    gftest::CDebugCapture capture;
    DeviceAsksForDigest();
    DeviceDropsLive(false);
    const std::string strCred = testpeers::Base64Of(std::string(kUser) + ":" + kPassword);
    const int32_t iIndex = PlayLive(true, strCred);
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    DeviceDropsLive(true);
    ASSERT_TRUE(WaitUntil([&] { return Reconnects(iIndex) >= 1; }));
    DeviceServes();
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    ASSERT_TRUE(WaitUntil([&] { return !pPort->IsPlaying(); }));
    EXPECT_EQ(GF_SetReconnectInfo(iIndex, strCred.c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return pPort->IsPlaying() && !pPort->IsReconnecting(); }));
    pPort.reset();
    EXPECT_EQ(GF_Stop(iIndex), 0);
    bool bReconnectLogged = false;
    for (const std::string& strLine : capture.Lines()) {
        bReconnectLogged = bReconnectLogged || strLine.find("Reconnect succeed, url:") != std::string::npos;
        EXPECT_EQ(strLine.find(kPassword), std::string::npos) << strLine;
        EXPECT_EQ(strLine.find(strCred), std::string::npos) << strLine;
    }
    EXPECT_TRUE(bReconnectLogged);
}

// Every player port the stream opens gets the render settings kept for it
// (their defaults here) after its play starts.
TEST_P(PlayRoads, RenderDefaultsReachThePlayerPortAtOpen) {
    gftest::CDebugCapture capture;
    DeviceServes();
    const int32_t iIndex = PlayLive();
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    const int32_t iPort = PlayerPort(iIndex);
    ASSERT_GE(iPort, 0);
    EXPECT_EQ(GF_Stop(iIndex), 0);
    std::vector<std::string> ivs;
    std::vector<std::string> render;
    const std::string strPort = "nPort[" + std::to_string(iPort) + "]";
    for (const std::string& strLine : capture.Lines()) {
        if (strLine.find(strPort) == std::string::npos) continue;
        const size_t nIvs = strLine.find("====Kinevo_RenderPrivateData nPort");
        const size_t nEx = strLine.find("====Kinevo_RenderPrivateDataEx");
        // The values, without the library name that ends the line.
        auto values = [&](const char* pszFirst) {
            const size_t nFrom = strLine.find(pszFirst);
            return strLine.substr(nFrom, strLine.find(" dll(") - nFrom);
        };
        if (nIvs != std::string::npos)
            ivs.push_back(values("iType["));
        else if (nEx != std::string::npos)
            render.push_back(values("nIntelType["));
    }
    const std::vector<std::string> expectIvs = {
        "iType[1] bEnabled[0]",  "iType[2] bEnabled[0]",  "iType[4] bEnabled[0]",  "iType[8] bEnabled[0]",
        "iType[16] bEnabled[0]", "iType[32] bEnabled[0]", "iType[64] bEnabled[0]", "iType[128] bEnabled[0]",
    };
    EXPECT_EQ(ivs, expectIvs);
    std::vector<std::string> expectRender;
    const std::pair<int, int> subTypes[] = {{16, 1},  {16, 2},  {16, 4},  {16, 8},  {32, 1}, {32, 2}, {32, 4},
                                            {128, 1}, {128, 2}, {128, 4}, {128, 8}, {64, 1}, {64, 2}};
    for (const auto& st : subTypes)
        expectRender.push_back("nIntelType[" + std::to_string(st.first) + "] nSubType[" + std::to_string(st.second) +
                               "] bEnabled[0]");
    EXPECT_EQ(render, expectRender);
}

INSTANTIATE_TEST_SUITE_P(Roads, PlayRoads, ::testing::Values(ERoad::Rtsp, ERoad::Private), RoadName);
