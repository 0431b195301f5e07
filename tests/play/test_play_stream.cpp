// The RTSP road end to end: the URL forms and their player buffers, the
// end-of-playback block, the device-side playback controls, reconnect of a
// dropped live stream and a failing playback.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PlayTestSupport.h"
#include "core/state/LastError.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "tests/common/DebugCapture.h"
#include "tests/common/TestEnv.h"
#include "tools/devsim/private_stream_server.h"

using namespace gafren;

using namespace playtest;

namespace {

size_t CountMethod(const std::vector<devsim::RtspRecord>& records, const std::string& strMethod) {
    size_t n = 0;
    for (const devsim::RtspRecord& r : records)
        n += r.strMethod == strMethod ? 1 : 0;
    return n;
}

// The RTSP road: the stream transport stand-in against the RTSP server.
class PlayRtsp : public PlayTest {};

}  // namespace

TEST_F(PlayRtsp, TransportAndPlayerBufferFollowTheUrlForm) {
    ASSERT_TRUE(Serve());
    devsim::CPrivateStreamServer privateServer;
    ASSERT_TRUE(privateServer.Start());
    struct Case {
        std::string strUrl;
        int32_t iLinkType;
        int32_t iStreamType;
        int32_t iLinkAfter;
        uint32_t uBuffer;
    };
    const Case cases[] = {
        {RtspUrl("/live/channels/1"), 2, PLAY_STREAM_LIVE, 2, STREAM_TRANS_PLAYER_BUF_LIVE},
        {RtspUrl("/playback/tracks/1"), 2, PLAY_STREAM_PLAYBACK, 2, STREAM_TRANS_PLAYER_BUF_PLAYBACK},
        {RtspUrl("/live/1"), 0, PLAY_STREAM_UNKNOWN, 0, STREAM_TRANS_PLAYER_BUF_LIVE},
        {privateServer.BaseUrl() + "/SDK/Play/101/001", 0, PLAY_STREAM_LIVE, PRT_SHTTP, gafren::SHTTP_PLAYER_BUF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strUrl);
        const int32_t iIndex = Play(c.strUrl, c.iLinkType);
        ASSERT_EQ(iIndex, 0) << GF_GetLastError();
        std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
        ASSERT_TRUE(pPort);
        EXPECT_EQ(pPort->GetStreamType(), c.iStreamType);
        EXPECT_EQ(pPort->GetLinkType(), c.iLinkAfter);
        KINEVO_STANDIN_STATS stats = {};
        ASSERT_TRUE(Stats(iIndex, &stats));
        EXPECT_EQ(stats.uBufferSize, c.uBuffer);
        pPort.reset();
        EXPECT_EQ(GF_Stop(iIndex), 0);
    }
    // The range belongs to an RTSP session.
    const int32_t iIndex = Play(privateServer.BaseUrl() + "/sdk/play/101/001", 0);
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    EXPECT_EQ(GF_ChangeRange(iIndex, "", ""), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_NOSUPPORT_ERROR);
    EXPECT_EQ(GF_Stop(iIndex), 0);
    EXPECT_TRUE(privateServer.WaitForClientGone(privateServer.ConnectionCount() - 1, WAIT_MS));
}

TEST_F(PlayRtsp, PlaybackControlsChangeScaleStateAndDeviceStream) {
    devsim::RtspServerOptions options;
    options.uPlaybackFrames = 1000000;
    // Slow enough that even 16 times as fast is no flood: each command's
    // answer must not queue behind megabytes of frames.
    options.uFrameIntervalMs = 40;
    ASSERT_TRUE(Serve(options));
    const int32_t iIndex = Play(RtspUrl("/playback/tracks/101"));
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    ASSERT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 3; }));

    for (float fScale : {2.0f, 4.0f, 8.0f, 16.0f}) {
        EXPECT_EQ(GF_Fast(iIndex), 0);
        EXPECT_EQ(GF_GetScale(iIndex), fScale);
    }
    EXPECT_EQ(GF_Fast(iIndex), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_NOSUPPORT_ERROR);
    EXPECT_EQ(GF_GetScale(iIndex), 16.0f);
    KINEVO_STANDIN_STATS stats = {};
    ASSERT_TRUE(Stats(iIndex, &stats));
    EXPECT_EQ(stats.iSpeedLevel, 4);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(GF_Slow(iIndex), 0);
    EXPECT_EQ(GF_GetScale(iIndex), 1.0f / 16);
    EXPECT_EQ(GF_Slow(iIndex), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_NOSUPPORT_ERROR);

    // Single frame, then speed jumps from it.
    EXPECT_EQ(GF_FrameForward(iIndex), 0);
    EXPECT_EQ(pPort->GetPlayState(), PLAY_STATE_SINGLE_FRAME);
    EXPECT_EQ(GF_Fast(iIndex), 0);
    EXPECT_EQ(GF_GetScale(iIndex), 2.0f);
    EXPECT_EQ(pPort->GetPlayState(), PLAY_STATE_PLAYING);
    EXPECT_EQ(GF_FrameForward(iIndex), 0);
    EXPECT_EQ(GF_Slow(iIndex), 0);
    EXPECT_EQ(GF_GetScale(iIndex), 0.5f);

    // Pause and resume reach the device and the player.
    const size_t nPauses = CountMethod(m_pRtsp->Records(), "PAUSE");
    EXPECT_EQ(GF_Pause(iIndex), 0);
    EXPECT_EQ(pPort->GetPlayState(), PLAY_STATE_PAUSED);
    EXPECT_EQ(CountMethod(m_pRtsp->Records(), "PAUSE"), nPauses + 1);
    ASSERT_TRUE(Stats(iIndex, &stats));
    EXPECT_EQ(stats.iState, KINEVO_STANDIN_PAUSED);
    const size_t nPlays = CountMethod(m_pRtsp->Records(), "PLAY");
    EXPECT_EQ(GF_Resume(iIndex), 0);
    EXPECT_EQ(pPort->GetPlayState(), PLAY_STATE_PLAYING);
    EXPECT_GT(CountMethod(m_pRtsp->Records(), "PLAY"), nPlays);
    ASSERT_TRUE(Stats(iIndex, &stats));
    EXPECT_EQ(stats.iState, KINEVO_STANDIN_PLAYING);

    // A seek keeps the state and restarts the device stream.
    EXPECT_EQ(GF_SetTime(iIndex, "20240517T083045Z", ""), 0);
    EXPECT_EQ(pPort->GetPlayState(), PLAY_STATE_PLAYING);
    EXPECT_EQ(GF_ChangeRange(iIndex, "20240517T083045Z", "20240517T093045Z"), 0);
    bool bRange = false;
    for (const devsim::RtspRecord& r : m_pRtsp->Records())
        bRange = bRange || (r.strMethod == "PLAY" && r.headers.count("range") &&
                            r.headers.at("range").find("20240517T083045Z") != std::string::npos);
    EXPECT_TRUE(bRange);
    pPort.reset();
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

TEST_F(PlayRtsp, PlaybackStreamFailureIsReportedAndNotReconnected) {
    devsim::RtspServerOptions options;
    options.uPlaybackFrames = 1000000;
    ASSERT_TRUE(Serve(options));
    const int32_t iIndex = Play(RtspUrl("/playback/tracks/1"));
    ASSERT_EQ(iIndex, 0);
    // Told after the start, so that the garbage cannot fail the start's own commands.
    m_pRtsp->SetAction(devsim::RtspStreamAction::Garbage, 5);
    ASSERT_TRUE(WaitUntil(
        [&] { return m_messages.Count(iIndex, GF_PLAY_EXCEPTION) + m_messages.Count(iIndex, GF_PLAYBACK_END) >= 1; }));
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_RECONNECT), 0u);
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

// The player's buffer level pauses the device stream when nearly full and
// resumes it when nearly empty; from single frame the resume asks for half
// speed. The device streams at full speed and the player takes nothing, so
// only the port's flow control can stop the buffer from overflowing.
TEST_F(PlayRtsp, PlaybackFlowControlPausesAndResumesTheDeviceByTheBufferLevel) {
    if (!testenv::KeepsUpWithAFullSpeedStream())
        GTEST_SKIP() << "a full-speed stream outruns this platform's test process (its start's answers time out)";
    struct Case {
        const char* pszName;
        bool bSingleFrame;
        float fSuspendFactor;
        double dResumeScale;
    };
    const Case cases[] = {
        {"playing", false, 0.9f, 1.0},
        {"single frame", true, 0.8f, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        devsim::RtspServerOptions options;
        options.uFrameIntervalMs = 0;
        options.uPlaybackFrames = 1000000;
        ASSERT_TRUE(Serve(options));
        const int32_t iIndex = Play(RtspUrl("/playback/tracks/1"));
        ASSERT_EQ(iIndex, 0) << GF_GetLastError();
        std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
        ASSERT_TRUE(pPort);
        ASSERT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 1; }));
        if (c.bSingleFrame)
            ASSERT_EQ(GF_FrameForward(iIndex), 0);
        else
            ASSERT_EQ(pPort->GetPlayer()->Pause(pPort->GetPlayPort(), 1), 0);  // the port still plays

        // Filling the 8 MiB buffer with thousands of frames runs at the
        // loopback's pace: slow on a loaded machine and under wine.
        const uint32_t uFillWaitMs = 6 * WAIT_MS;
        ASSERT_TRUE(WaitUntil([&] { return CountMethod(m_pRtsp->Records(), "PAUSE") >= 1; }, uFillWaitMs));
        KINEVO_STANDIN_STATS stats = {};
        ASSERT_TRUE(Stats(iIndex, &stats));
        EXPECT_GE(static_cast<double>(stats.uBufferUsed),
                  static_cast<double>(c.fSuspendFactor) * static_cast<double>(STREAM_TRANS_PLAYER_BUF_PLAYBACK));
        EXPECT_FALSE(pPort->IsReconnecting());

        // Data still in flight may refill the emptied buffer, so it is
        // emptied until the resume comes.
        const size_t nPlays = CountMethod(m_pRtsp->Records(), "PLAY");
        ASSERT_TRUE(WaitUntil(
            [&] {
                pPort->GetPlayer()->ResetSourceBuffer(pPort->GetPlayPort());
                return CountMethod(m_pRtsp->Records(), "PLAY") > nPlays;
            },
            uFillWaitMs));
        const std::vector<devsim::RtspRecord> records = m_pRtsp->Records();
        const devsim::RtspRecord* pResume = nullptr;
        for (const devsim::RtspRecord& r : records)
            if (r.strMethod == "PLAY") pResume = &r;
        ASSERT_NE(pResume, nullptr);
        ASSERT_TRUE(pResume->headers.count("scale"));
        EXPECT_NEAR(std::atof(pResume->headers.at("scale").c_str()), c.dResumeScale, 1e-3);
        pPort.reset();
        EXPECT_EQ(GF_Stop(iIndex), 0);
    }
}

// A device that accepts each reconnect and drops the stream at once: every
// new failure starts another reconnect, so the port never stays "playing"
// on a dead stream.
TEST_F(PlayRtsp, StreamFailingRightAfterAReconnectIsReconnectedAgain) {
    ASSERT_TRUE(Serve());
    const int32_t iIndex = Play(RtspUrl("/live/channels/1"));
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    // Told after the start, so that the drop cannot fail the start's own commands.
    m_pRtsp->SetAction(devsim::RtspStreamAction::Drop, 5);
    ASSERT_TRUE(WaitUntil([&] { return m_messages.Count(iIndex, GF_PLAY_RECONNECT) >= 1; }));
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    m_pRtsp->SetAction(devsim::RtspStreamAction::Drop, 0);
    for (size_t nRound = 2; nRound <= 4; ++nRound) {
        EXPECT_EQ(GF_SetReconnectInfo(iIndex, ""), 0);
        ASSERT_TRUE(WaitUntil([&] { return m_messages.Count(iIndex, GF_PLAY_RECONNECT) >= nRound; })) << nRound;
        ASSERT_TRUE(WaitUntil([&] { return !pPort->IsPlaying() && pPort->IsReconnecting(); })) << nRound;
    }
    m_pRtsp->SetAction(devsim::RtspStreamAction::Normal, 0);
    EXPECT_EQ(GF_SetReconnectInfo(iIndex, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return pPort->IsPlaying() && !pPort->IsReconnecting(); }));
    EXPECT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 5; }));
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_EXCEPTION), 0u);
    pPort.reset();
    EXPECT_EQ(GF_Stop(iIndex), 0);
}
