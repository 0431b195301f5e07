// A play port's synchronous audio end to end: the video from one RTSP
// server, the audio from a second one, the audio counted by the player
// stand-in on its own port.
#include <cstring>
#include <string>
#include <vector>

#include "core/state/LastError.h"
#include "siblings/kinemod/KinemodStandinQuery.h"
#include "tests/common/DebugCapture.h"
#include "tests/play/PlayTestSupport.h"

using namespace gafren;
using namespace playtest;

namespace {

// Only the path is fixed here; host and port come from the server whose Url() is asked, so the
// same path serves the running audio server and the one that has gone.
const char kAudioPath[] = "/audio/channels/1";

// Matches the method name exactly. Tests take a count before an action and compare it afterwards,
// because the log also holds the requests of the earlier start.
size_t CountMethod(const std::vector<devsim::RtspRecord>& records, const std::string& strMethod) {
    size_t n = 0;
    for (const devsim::RtspRecord& r : records)
        n += r.strMethod == strMethod ? 1 : 0;
    return n;
}

// Adds a second RTSP server to the base fixture. The helpers look the audio's player port up anew
// at each call, so they follow a stop and a restart of the audio without any state of their own.
class SyncAudio : public PlayTest {
protected:
    void SetUp() override {
        PlayTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        // The entry is looked up by name in the player module. A module without it fails the
        // set-up here instead of crashing at the first Setting() call.
        m_pfnSetting =
            reinterpret_cast<PFN_Kinevo_StandinSetting>(MOX_GetDSoSymbol(m_hPlayer, KINEVO_STANDIN_SETTING_NAME));
        ASSERT_NE(m_pfnSetting, nullptr);
        devsim::RtspServerOptions options;
        options.uPlaybackFrames = 1000000;
        ASSERT_TRUE(Serve(options));
        // A server of its own keeps the audio's connection counts and request records apart from
        // those of the video.
        m_audio.reset(new devsim::CRtspServer());
        ASSERT_TRUE(m_audio->Start());
    }
    // gtest runs this even after a failed SetUp, which may have returned before the audio server
    // was created; hence the null check.
    void TearDown() override {
        PlayTest::TearDown();
        if (m_audio) m_audio->Stop();
    }

    std::string AudioUrl() const { return m_audio->Url(kAudioPath); }
    // Gives -1 both when no port object exists at the index and when the port has no audio. The
    // shared pointer keeps the object alive during the call, even if a message handler stops the
    // port meanwhile.
    int32_t AudioPort(int32_t iIndex) {
        std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
        return pPort ? pPort->GetAudioPort() : -1;
    }
    bool PortStats(int32_t iPort, KINEVO_STANDIN_STATS* pStats) {
        *pStats = KINEVO_STANDIN_STATS();
        // The size has to be set after the clearing above, which would wipe it.
        pStats->uStructSize = sizeof(*pStats);
        return iPort >= 0 && m_pfnQuery(iPort, pStats) != 0;
    }
    // Returns 0 for a missing port as well as for a port without frames yet. That suits a wait for
    // a minimum count, but a 0 does not prove that an audio port is open.
    uint32_t AudioFramesIn(int32_t iIndex) {
        KINEVO_STANDIN_STATS stats;
        return PortStats(AudioPort(iIndex), &stats) ? stats.uFramesIn : 0;
    }
    uint64_t AudioBytesIn(int32_t iIndex) {
        KINEVO_STANDIN_STATS stats;
        return PortStats(AudioPort(iIndex), &stats) ? stats.uBytesIn : 0;
    }
    // What the player stand-in recorded for an entry on a port ("" for none).
    std::string Setting(int32_t iPort, const char* pszEntry) {
        // The returned string copies the text, so the local buffer may go out of scope.
        char szValue[128] = {};
        return m_pfnSetting(iPort, pszEntry, szValue, sizeof(szValue)) ? szValue : "";
    }
    // Fills in the arguments the tests leave alone. The callers pass a null start for live video
    // and a time for a playback, -1 for no sync group and a null waveform for normal sound.
    int32_t PlayWith(const std::string& strUrl, const char* pszStart, int32_t iGroup, void* hWaveform) {
        return GF_Play(strUrl.c_str(), "", 2, Window(), pszStart, "", 0, nullptr, nullptr, iGroup, hWaveform);
    }

    // Held by pointer so that a test can replace the server with one built from other options;
    // AudioUrl() then follows by itself.
    std::unique_ptr<devsim::CRtspServer> m_audio;
    PFN_Kinevo_StandinSetting m_pfnSetting = nullptr;
};

}  // namespace

// Runs start, check and stop twice on one video port: the second round shows that a stop leaves
// nothing behind that hinders a new start.
TEST_F(SyncAudio, AudioFlowsIntoItsOwnPlayerPortAndStopsAndStartsAgain) {
    const int32_t iIndex = Play(RtspUrl("/live/channels/1"));
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 2; }));

    for (int iRun = 0; iRun < 2; ++iRun) {
        SCOPED_TRACE(iRun);
        ASSERT_EQ(GF_StartSycAudioPlay(iIndex, AudioUrl().c_str(), "", 0), 0) << GF_GetLastError();
        // The number is kept because AudioPort() gives -1 after the stop, while the freed player
        // port must still be asked about by its old number.
        const int32_t iAudio = AudioPort(iIndex);
        ASSERT_GE(iAudio, 0);
        EXPECT_NE(iAudio, PlayerPort(iIndex));
        ASSERT_TRUE(WaitUntil([&] { return AudioFramesIn(iIndex) >= 20; }));
        KINEVO_STANDIN_STATS stats;
        ASSERT_TRUE(PortStats(iAudio, &stats));
        EXPECT_EQ(stats.iState, KINEVO_STANDIN_PLAYING);
        // The counters are unsigned, so they cannot cancel each other out: one lost frame makes
        // the sum 1.
        EXPECT_EQ(stats.uLost + stats.uDuplicated + stats.uCorrupted, 0u);
        EXPECT_EQ(stats.hPlayWnd, nullptr);
        EXPECT_EQ(stats.uBufferSize, STREAM_TRANS_PLAYER_BUF_LIVE);
        EXPECT_EQ(Setting(iAudio, "Kinevo_SetStreamType"), "1");
        EXPECT_EQ(Setting(iAudio, "Kinevo_SetAudioThreadModel"), "1");
        // A second start while the audio runs is refused.
        EXPECT_EQ(GF_StartSycAudioPlay(iIndex, AudioUrl().c_str(), "", 0), -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_ORDER_ERROR);

        // Taken before the stop. With 10 frames shown here, the check at the end of the round
        // needs at least 13, so frames that arrived earlier cannot satisfy it.
        const uint32_t uVideo = FramesShown(iIndex);
        EXPECT_EQ(GF_StopSycAudioPlay(iIndex), 0);
        EXPECT_EQ(AudioPort(iIndex), -1);
        EXPECT_FALSE(PortStats(iAudio, &stats)) << "the audio port is freed";
        // The server may notice the closed connection a little after the stop has returned, so
        // this is waited for. The end messages are counted only afterwards, when a wrong one
        // caused by the closing has had time to arrive.
        EXPECT_TRUE(WaitUntil([&] { return m_audio->OpenConnections() == 0; }));
        EXPECT_EQ(m_messages.Count(iIndex, GF_AUDIO_PLAYBACK_END), 0u) << "a stop asked for is no end";
        // The video plays on.
        EXPECT_TRUE(WaitUntil([&] { return FramesShown(iIndex) > uVideo + 2; }));
    }
    // While the video port exists, stopping absent audio succeeds; an index without a port gives
    // -1 instead, as the refused starts below show.
    EXPECT_EQ(GF_StopSycAudioPlay(iIndex), 0) << "stopping a stopped audio";
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

// Mode 2 returns 0 just like a real start, so a caller cannot tell from the result whether audio
// runs. The missing player port and the untouched server show it.
TEST_F(SyncAudio, ModeAboveOneStartsNothing) {
    const int32_t iIndex = Play(RtspUrl("/live/channels/1"));
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    EXPECT_EQ(GF_StartSycAudioPlay(iIndex, AudioUrl().c_str(), "", 2), 0);
    EXPECT_EQ(AudioPort(iIndex), -1);
    EXPECT_EQ(m_audio->Connections(), 0u);
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

// Each case breaks one step of the start on the same running video port. Afterwards the audio port
// must be gone and the audio connection closed, or the next case would start from a dirty state.
TEST_F(SyncAudio, RefusedStartsReportTheirErrorAndLeaveNothingOpen) {
    const int32_t iIndex = Play(RtspUrl("/live/channels/1"));
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    // The limit itself is already out of range, for the start and for the stop.
    EXPECT_EQ(GF_StartSycAudioPlay(GF_MAX_PLAY_INDEX, AudioUrl().c_str(), "", 0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    EXPECT_EQ(GF_StopSycAudioPlay(GF_MAX_PLAY_INDEX), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    EXPECT_EQ(GF_StopSycAudioPlay(iIndex + 1), -1) << "an empty slot";
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);

    std::string strNobody;
    {
        // The server lives only in this block. Its URL outlives it and so names a port that was
        // just given up, where a connection finds no listener.
        devsim::CRtspServer gone;
        ASSERT_TRUE(gone.Start());
        strNobody = gone.Url(kAudioPath);
    }
    struct Case {
        const char* pszName;
        const char* pszUrl;
        const char* pszFail;  // player entries the stand-in fails
        uint32_t uError;      // 0: the stand-in's error, whatever it is
    };
    // The table below stores bare pointers into this string. Writing AudioUrl().c_str() there
    // would leave them pointing at a destroyed temporary.
    const std::string strAudio = AudioUrl();
    const Case cases[] = {
        {"no URL", nullptr, "", GF_ERROR_PARAMETER_ERROR},
        {"not RTSP", "http://127.0.0.1/audio", "", GF_ERROR_URL_ERROR},
        {"nobody listens", strNobody.c_str(), "", 0},
        {"no player port", strAudio.c_str(), "Kinevo_GetPort", 0},
        {"stream type refused", strAudio.c_str(), "Kinevo_SetStreamType", 0},
        {"player open refused", strAudio.c_str(), "Kinevo_OpenStream", 0},
        {"thread model refused", strAudio.c_str(), "Kinevo_SetAudioThreadModel", 0},
        {"play refused", strAudio.c_str(), "Kinevo_Play", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        StandinFail(c.pszFail);
        // Without this reset, an error left by the case before could satisfy the check for a
        // non-zero error.
        SetSDKLastError(0);
        EXPECT_EQ(GF_StartSycAudioPlay(iIndex, c.pszUrl, "", 0), -1);
        if (c.uError)
            EXPECT_EQ(GF_GetLastError(), c.uError);
        else
            EXPECT_NE(GF_GetLastError(), 0u);
        StandinFail("");
        EXPECT_EQ(AudioPort(iIndex), -1);
        EXPECT_TRUE(WaitUntil([&] { return m_audio->OpenConnections() == 0; }));
    }
    // What failed closed what it opened: the next start gets the lowest
    // player port after the video's and plays.
    ASSERT_EQ(GF_StartSycAudioPlay(iIndex, strAudio.c_str(), "", 0), 0) << GF_GetLastError();
    // With the video on player port 0 the audio must get 1. A port leaked by one of the failed
    // starts would still hold 1 and push the audio to 2.
    EXPECT_EQ(AudioPort(iIndex), PlayerPort(iIndex) + 1);
    EXPECT_TRUE(WaitUntil([&] { return AudioFramesIn(iIndex) >= 5; }));
    // No separate audio stop is made: ending the video port has to close the audio's connection
    // too.
    EXPECT_EQ(GF_Stop(iIndex), 0);
    EXPECT_TRUE(WaitUntil([&] { return m_audio->OpenConnections() == 0; }));
}

// The audio joins the video's sync group, or the group numbered by the
// video's player port, and only a group the player has (0..3); a waveform
// audio joins none and is shown in the waveform target.
TEST_F(SyncAudio, SyncGroupAndWaveformTarget) {
    // Only the address is used, as a non-null waveform handle; the test never reads the value.
    static int s_iWaveform = 0;
    struct Case {
        const char* pszName;
        const char* pszStart;
        int32_t iGroup;
        void* hWaveform;
        int32_t iVideoPortsBefore;  // live ports started first, so the video's player port number grows
        const char* pszJoined;      // "" for no group
    };
    const Case cases[] = {
        {"the video's group", "20240102T030405Z", 2, nullptr, 0, "2"},
        {"no group: the video's player port", nullptr, -1, nullptr, 0, "0"},
        {"no group, video player port 4: none", nullptr, -1, nullptr, 4, ""},
        {"waveform", "20240102T030405Z", 1, &s_iWaveform, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<int32_t> others;
        // Each of these ports takes a player port. Four of them fill 0 to 3, so the video under
        // test gets 4, one past the last group, and its audio joins none.
        for (int32_t i = 0; i < c.iVideoPortsBefore; ++i) {
            others.push_back(Play(RtspUrl("/live/channels/2")));
            ASSERT_GE(others.back(), 0) << GF_GetLastError();
        }
        const std::string strUrl = RtspUrl(c.pszStart ? "/playback/tracks/1" : "/live/channels/1");
        // The index is not fixed to 0, since the ports started before take the first ones.
        const int32_t iIndex = PlayWith(strUrl, c.pszStart, c.iGroup, c.hWaveform);
        ASSERT_GE(iIndex, 0) << GF_GetLastError();
        ASSERT_EQ(GF_StartSycAudioPlay(iIndex, AudioUrl().c_str(), "", 1), 0) << GF_GetLastError();
        const int32_t iAudio = AudioPort(iIndex);
        ASSERT_GE(iAudio, 0);
        // Group 2 gives "2". Group -1 falls back to the video's player port, 0 here, and gives
        // "0". The waveform case passes group 1 and still must not join it.
        EXPECT_EQ(Setting(iAudio, "Kinevo_SetSycGroup"), c.pszJoined);
        KINEVO_STANDIN_STATS stats;
        ASSERT_TRUE(PortStats(iAudio, &stats));
        EXPECT_EQ(stats.uBufferSize, c.pszStart ? STREAM_TRANS_PLAYER_BUF_PLAYBACK : STREAM_TRANS_PLAYER_BUF_LIVE);
        EXPECT_EQ(Setting(iAudio, "Kinevo_SetStreamOpenMode"), c.pszStart ? "1" : "");
        if (c.hWaveform) {
            EXPECT_EQ(Setting(iAudio, "Kinevo_IdleAutoRefreshEx"), "1,50,1");
            EXPECT_EQ(Setting(iAudio, "Kinevo_PlaySoundShare"), "1");
            EXPECT_EQ(Setting(iAudio, "Kinevo_PlayAudioWaveform"), "set,0");
            EXPECT_EQ(stats.iState, KINEVO_STANDIN_OPEN) << "the waveform plays it, not a window";
        } else {
            EXPECT_EQ(Setting(iAudio, "Kinevo_PlayAudioWaveform"), "");
            EXPECT_EQ(stats.iState, KINEVO_STANDIN_PLAYING);
        }
        // Checked for both kinds of output: a waveform port stays in the open state, yet it must
        // be fed with data all the same.
        EXPECT_TRUE(WaitUntil([&] { return AudioBytesIn(iIndex) > 0; }));
        EXPECT_EQ(GF_Stop(iIndex), 0);
        // Asked by the saved number. After the stop AudioPort() gives -1, and PortStats() would
        // then return false whatever had become of the player port.
        EXPECT_FALSE(PortStats(iAudio, &stats)) << "the port's stop closes the audio";
        // The other ports must go as well, so that the next case counts its player ports from 0
        // again.
        for (int32_t iOther : others)
            EXPECT_EQ(GF_Stop(iOther), 0);
        EXPECT_TRUE(WaitUntil([&] { return m_audio->OpenConnections() == 0; }));
    }
}

TEST_F(SyncAudio, PlaybackControlsActOnTheAudioToo) {
    const int32_t iIndex = PlayWith(RtspUrl("/playback/tracks/1"), "20240102T030405Z", -1, nullptr);
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    ASSERT_EQ(GF_StartSycAudioPlay(iIndex, AudioUrl().c_str(), "", 0), 0) << GF_GetLastError();
    const int32_t iAudio = AudioPort(iIndex);
    ASSERT_TRUE(WaitUntil([&] { return AudioFramesIn(iIndex) >= 3; }));
    KINEVO_STANDIN_STATS stats;

    // The counts are compared right after GF_Pause and GF_Resume return, without a wait: the audio
    // device must have received the request by then.
    const size_t nPauses = CountMethod(m_audio->Records(), "PAUSE");
    ASSERT_EQ(GF_Pause(iIndex), 0);
    EXPECT_EQ(CountMethod(m_audio->Records(), "PAUSE"), nPauses + 1);
    ASSERT_TRUE(PortStats(iAudio, &stats));
    EXPECT_EQ(stats.iState, KINEVO_STANDIN_PAUSED);
    // Counted after the pause, because the start has already sent a PLAY of its own; the resume
    // adds exactly one.
    const size_t nPlays = CountMethod(m_audio->Records(), "PLAY");
    ASSERT_EQ(GF_Resume(iIndex), 0);
    EXPECT_EQ(CountMethod(m_audio->Records(), "PLAY"), nPlays + 1);
    ASSERT_TRUE(PortStats(iAudio, &stats));
    EXPECT_EQ(stats.iState, KINEVO_STANDIN_PLAYING);

    ASSERT_EQ(GF_Fast(iIndex), 0);
    ASSERT_TRUE(PortStats(iAudio, &stats));
    EXPECT_EQ(stats.iSpeedLevel, 1);
    bool bScale = false;
    // The records hold header names in lower case. The count() test comes before at(), which would
    // throw for a PLAY without a scale header.
    for (const devsim::RtspRecord& r : m_audio->Records())
        bScale = bScale ||
                 (r.strMethod == "PLAY" && r.headers.count("scale") && std::atof(r.headers.at("scale").c_str()) == 2.0);
    EXPECT_TRUE(bScale) << "the audio device plays at the video's new speed";
    // Two steps down from level 1 pass through normal speed: 1, 0, -1.
    ASSERT_EQ(GF_Slow(iIndex), 0);
    ASSERT_EQ(GF_Slow(iIndex), 0);
    ASSERT_TRUE(PortStats(iAudio, &stats));
    EXPECT_EQ(stats.iSpeedLevel, -1);
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

// The device ends the audio: the page hears it once and may stop the audio
// from that very message, and start it again afterwards.
TEST_F(SyncAudio, DeviceEndIsReportedAndThePageMayStopFromTheMessage) {
    const int32_t iIndex = Play(RtspUrl("/live/channels/1"));
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    // The stop returns 0 or -1, so -2 means that the hook has not run yet. It is atomic because
    // the message may arrive on another thread.
    std::atomic<int32_t> iStopResult{-2};
    // The stop is called inside the message. One that waited for this very message to finish would
    // never return, and the wait below would fail.
    m_messages.SetHook([&](int32_t iMsgIndex, int32_t iCode) {
        if (iMsgIndex == iIndex && iCode == GF_AUDIO_PLAYBACK_END) iStopResult.store(GF_StopSycAudioPlay(iMsgIndex));
    });
    // The device ends the audio once the start is through: asked before, a
    // slow start's last command could meet the closed connection instead.
    ASSERT_EQ(GF_StartSycAudioPlay(iIndex, AudioUrl().c_str(), "", 0), 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return AudioFramesIn(iIndex) >= 3; }));
    m_audio->SetAction(devsim::RtspStreamAction::Drop, 0);
    ASSERT_TRUE(WaitUntil([&] { return iStopResult.load() != -2; }));
    EXPECT_EQ(iStopResult.load(), 0);
    EXPECT_EQ(AudioPort(iIndex), -1);
    EXPECT_EQ(m_messages.Count(iIndex, GF_AUDIO_PLAYBACK_END), 1u);
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_RECONNECT), 0u) << "the video is not touched";
    // Removed before the restart, or this hook would stop the second audio too. It also refers to
    // locals of the test.
    m_messages.SetHook(nullptr);

    // The server would go on dropping the audio otherwise, and the second run could not get its
    // frames.
    m_audio->SetAction(devsim::RtspStreamAction::Normal, 0);
    ASSERT_EQ(GF_StartSycAudioPlay(iIndex, AudioUrl().c_str(), "", 0), 0) << GF_GetLastError();
    EXPECT_TRUE(WaitUntil([&] { return AudioFramesIn(iIndex) >= 3; }));
    const int32_t iAudio = AudioPort(iIndex);
    // The page may also stop the whole port from an audio message.
    std::atomic<bool> bStopped{false};
    m_messages.SetHook([&](int32_t iMsgIndex, int32_t iCode) {
        if (iMsgIndex == iIndex && iCode == GF_AUDIO_PLAYBACK_END) bStopped.store(GF_Stop(iMsgIndex) == 0);
    });
    m_audio->SetAction(devsim::RtspStreamAction::Drop, 0);
    ASSERT_TRUE(WaitUntil([&] { return bStopped.load(); }));
    m_messages.SetHook(nullptr);
    KINEVO_STANDIN_STATS stats;
    // This is a wait because a stop made from inside the message may return before the player port
    // is freed.
    EXPECT_TRUE(WaitUntil([&] { return !PortStats(iAudio, &stats); }));
    EXPECT_EQ(CGafrenMgr::GetInstance().Find(iIndex), nullptr);
}

// The audio's own buffer rule on a playback: near full the audio device is
// paused, and it is asked to play on as soon as the player has taken some.
TEST_F(SyncAudio, FlowControlHoldsTheAudioDeviceBackByTheAudioBuffer) {
    devsim::RtspServerOptions options;
    // At one frame per millisecond, 8,388,608 bytes need about 140 payloads of 60,000.
    options.uAudioPayload = 60000;  // the 8 MiB playback buffer fills within a second
    options.uFrameIntervalMs = 1;
    // The options go in through the constructor, so the server from SetUp is replaced. This must
    // happen before the audio starts, because the start takes its URL from m_audio.
    m_audio->Stop();
    m_audio.reset(new devsim::CRtspServer(options));
    ASSERT_TRUE(m_audio->Start());
    const int32_t iIndex = PlayWith(RtspUrl("/playback/tracks/1"), "20240102T030405Z", -1, nullptr);
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    ASSERT_EQ(GF_StartSycAudioPlay(iIndex, AudioUrl().c_str(), "", 0), 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return CountMethod(m_audio->Records(), "PAUSE") >= 1; }));
    KINEVO_STANDIN_STATS stats;
    ASSERT_TRUE(PortStats(AudioPort(iIndex), &stats));
    // 80 percent of 8 MiB is 6,710,886 bytes, roughly 112 payloads.
    EXPECT_GE(static_cast<double>(stats.uBufferUsed), 0.8 * STREAM_TRANS_PLAYER_BUF_PLAYBACK);
    // The PLAY of the start is already in this count, so only a later one, sent after the pause,
    // can raise it.
    const size_t nPlays = CountMethod(m_audio->Records(), "PLAY");
    EXPECT_TRUE(WaitUntil([&] { return CountMethod(m_audio->Records(), "PLAY") > nPlays; }));
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

// A stop ends the retries of its run only: the next start retries a refused
// block as often as the first one did.
TEST_F(SyncAudio, ARestartedAudioRetriesRefusedBlocksAgain) {
    const int32_t iIndex = Play(RtspUrl("/live/channels/1"));
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    ASSERT_EQ(GF_StartSycAudioPlay(iIndex, AudioUrl().c_str(), "", 0), 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return AudioFramesIn(iIndex) >= 3; }));
    ASSERT_EQ(GF_StopSycAudioPlay(iIndex), 0);

    // Created after the first run has stopped, so the lines counted below belong to the second
    // run.
    gftest::CDebugCapture capture;
    // Counts refused blocks that got as far as their fourth try. Both texts must stand in the same
    // line, so earlier tries are left out.
    auto lastTries = [&] {
        size_t n = 0;
        for (const std::string& strLine : capture.Lines())
            n += strLine.find("InputAudioData player refused") != std::string::npos &&
                         strLine.find(", try 4") != std::string::npos
                     ? 1
                     : 0;
        return n;
    };
    ASSERT_EQ(GF_StartSycAudioPlay(iIndex, AudioUrl().c_str(), "", 0), 0) << GF_GetLastError();
    // Input fails only once the start is through, so it is the running audio that meets the
    // refusals.
    StandinFail("Kinevo_InputData");
    // Had the stop of the first run also switched off retries for the second, no block would reach
    // a fourth try and the count would stay at 0.
    EXPECT_TRUE(WaitUntil([&] { return lastTries() >= 3; })) << capture.Text().substr(0, 2000);
    StandinFail("");
    EXPECT_EQ(GF_Stop(iIndex), 0);
}
