// Audio stream playback through the exports: the RTSP road through the
// stream transport stand-in against the simulator's RTSP server, the play
// handle of the intercom stand-in, WAV recording read back by sox and ffprobe.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio/CAudioTalkSession.h"
#include "tests/common/testpeers.h"
#include "tests/voice/VoiceTestSupport.h"
#include "tools/devsim/rtsp_server.h"

using namespace gafren;

namespace voicetest {
namespace {

// Plays RTSP audio from the simulator through the exported functions and checks levels, controls,
// end and loss messages, and WAV recording. A test calls Serve first, since the play URL comes
// from the running server, then polls what the play leaves behind: the dump of the play handle,
// the counters the callbacks raise, the collected messages or the recorded file. The counters are
// shared by the tests of the fixture, so its setup clears them before the callbacks are
// registered. A last test calls the level calculation directly, with no stream.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// The output of a command line, or "" when it could not run.
std::string RunCommand(const std::string& strCommand) {
    std::string out;
    FILE* f = popen(strCommand.c_str(), "r");
    if (!f) return out;
    char buf[256];
    // A line longer than 255 characters comes in several pieces; appending joins them again, and
    // newlines are kept.
    while (std::fgets(buf, sizeof(buf), f))
        out += buf;
    // The exit status is dropped, so a command that fails shows by its missing output: atof then
    // gives 0 and the duration checks fail.
    pclose(f);
    return out;
}

// Atomic, because the callbacks may raise these while the test thread polls them in WaitUntil.
std::atomic<int32_t> g_levelCalls{0};
// Not reset between tests, so wait for g_levelCalls to rise before reading it.
std::atomic<float> g_lastLevel{-1.0f};
std::atomic<int32_t> g_additionCalls{0};

void OnLevel(int32_t iType, int32_t, float fLevel, uint8_t) {
    if (iType == GF_VOICE_MSG_LEVEL) {
        // The level is stored before the count goes up, so a test that sees the new count also
        // sees a level at least that recent.
        g_lastLevel = fLevel;
        ++g_levelCalls;
    }
}
void OnAddition(int32_t iType, int32_t, void*, int32_t iLength) {
    // A block of another length is not counted, so a wrong size shows as a count that stays at
    // zero.
    if (iType == GF_VOICE_ADDITION_DATA && iLength == GF_VOICE_ADDITION_SIZE) ++g_additionCalls;
}

class AudioPlayTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        testenv::SetEnv("GAFREN_SONMERE_LEVELS", "-60,-30,-10");  // read at each played block
        // Zeroed before the callbacks are registered, so that no call of this test is wiped out.
        g_levelCalls = 0;
        g_additionCalls = 0;
        GF_SetVoiceMsgCallBack(&OnLevel);
        GF_SetVoiceAdditionDataCallBack(&OnAddition);
    }
    void TearDown() override {
        // Callbacks go first, so that nothing reaches the counters while the base class tears
        // down.
        GF_SetVoiceMsgCallBack(nullptr);
        GF_SetVoiceAdditionDataCallBack(nullptr);
        VoiceTest::TearDown();
        testenv::UnsetEnv("GAFREN_SONMERE_LEVELS");
    }
    void Serve(devsim::RtspServerOptions options = devsim::RtspServerOptions()) {
        m_pRtsp.reset(new devsim::CRtspServer(options));
        ASSERT_TRUE(m_pRtsp->Start());
    }
    // Null until Serve. It is destroyed with the fixture, after TearDown, so the server is still
    // there while a session is being stopped.
    std::unique_ptr<devsim::CRtspServer> m_pRtsp;
};

// A live stream plays into the play handle; the level is the mean of the level records plus 91
// and the addition records reach the page; pause, resume and the volume act.
TEST_F(AudioPlayTest, LiveStreamPlaysWithLevelsAdditionDataAndControls) {
    Serve();
    const int32_t iId = GF_StartAudioPlay(m_pRtsp->Url("/live").c_str(), "", nullptr, 0, 1);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    // Waits for both played bytes and levels, because the two arrive independently of the test
    // thread.
    ASSERT_TRUE(gftest::WaitUntil([&] { return DumpSize("play-", ".in") > 2000 && g_levelCalls.load() > 2; }));
    // The -60 counts as -91 here. The sum -131 divided by 3 in whole numbers is -43, and -43 + 91
    // = 48; an exact mean would give 47.33 and fail the comparison.
    EXPECT_FLOAT_EQ(48.0f, g_lastLevel.load()) << "(-91 - 30 - 10) / 3 + 91";
    EXPECT_GT(g_additionCalls.load(), 0);
    EXPECT_EQ(0, GF_AudioPlayPasue(iId));
    EXPECT_EQ(-1, GF_AudioPlayPasue(iId)) << "already paused";
    EXPECT_EQ(0, GF_AudioPlayResume(iId));
    EXPECT_EQ(0, GF_SetAudioVolume(iId, 70.0f));
    EXPECT_FLOAT_EQ(70.0f, GF_GetAudioVolume(iId));
    const int32_t iTime = GF_GetAudioPlayedTime(iId);
    // Far too large for the time elapsed since the start, so the value is not counted from the
    // start of the play.
    EXPECT_GT(iTime, 1600000000);
    EXPECT_EQ(0, GF_StopAudioPlay(iId));
    // The first stop frees the id: a second stop fails, and the volume query answers -1 rather
    // than the 70 set before.
    EXPECT_EQ(-1, GF_StopAudioPlay(iId));
    EXPECT_FLOAT_EQ(-1.0f, GF_GetAudioVolume(iId));
    EXPECT_EQ(1u, Calls("SONMR_SetPlayEngine(2)"));
    ExpectHandlesReleased();
}

// A recorded stream that ends with the end block tells the page once.
TEST_F(AudioPlayTest, RecordedStreamEndIsReportedOnce) {
    devsim::RtspServerOptions options;
    options.uPlaybackFrames = 20;
    options.uFrameIntervalMs = 1;
    Serve(options);
    devsim::CRtspServer& server = *m_pRtsp;
    // Set before the play starts, and at the same count as uPlaybackFrames, so the end block
    // follows the last frame.
    server.SetAction(devsim::RtspStreamAction::EndPlayback, 20);
    const int32_t iId = GF_StartAudioPlay(server.Url("/playback").c_str(), "", nullptr, 1, 0);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_messages.Count(iId, GF_AUDIO_PLAYBACK_END) >= 1; }));
    // Waiting for one message does not rule out a second, so the test keeps watching for a while
    // before it stops the play.
    EXPECT_TRUE(gftest::StaysFalse([&] { return m_messages.Count(iId, GF_AUDIO_PLAYBACK_END) > 1; }, 200));
    EXPECT_EQ(0, GF_StopAudioPlay(iId));
    EXPECT_EQ(1u, Calls("SONMR_ControlSound(")) << "the sound flag decides once at the open";
}

// A live stream cut by the server is reported with the live exception code, and the session keeps
// its id: the page still has to stop it, and that stop succeeds.
TEST_F(AudioPlayTest, DroppedLiveStreamIsALiveException) {
    Serve();
    m_pRtsp->SetAction(devsim::RtspStreamAction::Drop, 10);
    const int32_t iId = GF_StartAudioPlay(m_pRtsp->Url("/live").c_str(), "", nullptr, 0, 1);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_messages.Count(iId, GF_AUDIO_LIVE_EXCEPTION) >= 1; }));
    EXPECT_EQ(0, GF_StopAudioPlay(iId));
}

// The recording: a 44-byte head that declares what is written, sizes that
// count the bytes written, a file sox and ffprobe read with that duration.
TEST_F(AudioPlayTest, WavRecordingDeclaresWhatItHolds) {
    Serve();
    gftest::CTempDir dir("wav");
    const std::string strWav = dir.File("rec.wav");
    const int32_t iId = GF_StartAudioPlay(m_pRtsp->Url("/live").c_str(), "", nullptr, 0, 1);
    ASSERT_GE(iId, 0) << GF_GetLastError();
    EXPECT_EQ(-1, GF_StartAudioRecord(nullptr, iId));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR), GF_GetLastError());
    EXPECT_EQ(-1, GF_StopAudioRecord(iId)) << "nothing records yet";
    ASSERT_EQ(0, GF_StartAudioRecord(strWav.c_str(), iId));
    EXPECT_EQ(-1, GF_StartAudioRecord(strWav.c_str(), iId)) << "one recording at a time";
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_ORDER_ERROR), GF_GetLastError());
    // More than the 44-byte head plus 16000 bytes, which is over one second of sound at 8000
    // samples of 2 bytes.
    ASSERT_TRUE(gftest::WaitUntil([&] { return ReadBytes(strWav).size() > 44 + 16000; }));
    EXPECT_EQ(0, GF_StopAudioRecord(iId));
    EXPECT_EQ(0, GF_StopAudioPlay(iId));

    // Read after the recording is stopped, when the file no longer grows and the sizes in the head
    // can be compared with its length.
    const std::vector<uint8_t> wav = ReadBytes(strWav);
    ASSERT_GT(wav.size(), 44u);
    const uint32_t uData = static_cast<uint32_t>(wav.size() - 44);
    EXPECT_EQ(0, std::memcmp(wav.data(), "RIFF", 4));
    // The RIFF size leaves out its own 8 bytes of tag and size: 44 - 8 = 36 plus the data, so
    // 16000 data bytes give 16036.
    EXPECT_EQ(36 + uData, Le32(wav, 4));
    EXPECT_EQ(0, std::memcmp(wav.data() + 8, "WAVEfmt ", 8));
    EXPECT_EQ(16u, Le32(wav, 16));
    EXPECT_EQ(1u, Le16(wav, 20));
    EXPECT_EQ(1u, Le16(wav, 22));
    EXPECT_EQ(8000u, Le32(wav, 24));
    // Bytes per second: 8000 samples x 1 channel x 2 bytes. The 2 on the next line is the size of
    // one sample frame.
    EXPECT_EQ(16000u, Le32(wav, 28));
    EXPECT_EQ(2u, Le16(wav, 32));
    EXPECT_EQ(16u, Le16(wav, 34));
    EXPECT_EQ(0, std::memcmp(wav.data() + 36, "data", 4));
    EXPECT_EQ(uData, Le32(wav, 40));
    const double dSeconds = uData / 16000.0;

    // Skipping here keeps failures already recorded by the head checks above.
    if (!testenv::RunsLinuxPrograms()) GTEST_SKIP() << "soxi and ffprobe cannot run here: the head was checked";
    const bool bSox = !testpeers::FindProgram("soxi").empty();
    const bool bProbe = !testpeers::FindProgram("ffprobe").empty();
    if (!bSox || !bProbe) {
        // FAIL returns from the test, so the skip below is reached just where the programs are
        // optional.
        if (testpeers::PeersRequired()) FAIL() << "soxi and ffprobe are needed under CI";
        GTEST_SKIP() << "soxi or ffprobe missing: the WAV file is checked by its head only";
    }
    const double dSox = std::atof(RunCommand("soxi -D '" + strWav + "' 2>/dev/null").c_str());
    // One millisecond is 16 bytes, or 8 samples; the ffprobe check below allows ten times that.
    EXPECT_NEAR(dSeconds, dSox, 0.001);
    EXPECT_EQ("8000\n", RunCommand("soxi -r '" + strWav + "' 2>/dev/null"));
    const double dProbe = std::atof(
        RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + strWav + "' 2>/dev/null").c_str());
    EXPECT_NEAR(dSeconds, dProbe, 0.01);
}

TEST_F(AudioPlayTest, RefusedStartsAndControlsOnOtherSessions) {
    Serve();
    EXPECT_EQ(-1, GF_StartAudioPlay(nullptr, "", nullptr, 0, 1));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR), GF_GetLastError());
    EXPECT_EQ(-1, GF_StartAudioPlay(m_pRtsp->Url("/live").c_str(), "", nullptr, 2, 1));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_NOSUPPORT_ERROR), GF_GetLastError());
    // Source modes 2 and 3 are refused as unsupported, while 0 plays live and 1 plays a recording.
    EXPECT_EQ(-1, GF_StartAudioPlay(m_pRtsp->Url("/live").c_str(), "", nullptr, 3, 1));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_NOSUPPORT_ERROR), GF_GetLastError());
    ExpectHandlesReleased();
    EXPECT_EQ(-1, GF_StartAudioRecord("x.wav", 32));
    EXPECT_EQ(-1, GF_AudioPlayPasue(5));
    EXPECT_FLOAT_EQ(-1.0f, GF_GetAudioVolume(0));
    // a saved-audio session has no playback to control
    const int32_t iSave = GF_StartSaveAudio(0, 0, 0, 1);
    ASSERT_GE(iSave, 0);
    // The id is in use but by another kind of session, so the error is one of order, not of
    // parameters.
    EXPECT_EQ(-1, GF_AudioPlayPasue(iSave));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_ORDER_ERROR), GF_GetLastError());
    EXPECT_EQ(-1, GF_StartAudioRecord("x.wav", iSave));
    EXPECT_EQ(0, GF_StopSaveAudio(iSave));
}

TEST(AudioPlayParts, LevelAverage) {
    auto records = [](std::vector<float> levels) {
        // Each record takes 8 bytes with the level as a float in the first 4; the rest stays zero.
        std::vector<uint8_t> r(levels.size() * 8, 0);
        for (size_t i = 0; i < levels.size(); ++i)
            std::memcpy(&r[i * 8], &levels[i], 4);
        return r;
    };
    // The temporary vector lives until the end of the full expression, so the pointer is valid
    // during the call.
    EXPECT_FLOAT_EQ(48.0f, CAudioTalkSession::PlayLevel(records({-60, -30, -10}).data(), 3));
    // Levels under the floor count as -91, so the result is 0 and does not go negative; -95.5
    // below behaves alike.
    EXPECT_FLOAT_EQ(0.0f, CAudioTalkSession::PlayLevel(records({-200, -200}).data(), 2));
    EXPECT_FLOAT_EQ(0.0f, CAudioTalkSession::PlayLevel(records({-95.5f}).data(), 1));
    // The fraction is dropped toward zero: -5.7 becomes -5, and -5 + 91 = 86.
    EXPECT_FLOAT_EQ(86.0f, CAudioTalkSession::PlayLevel(records({-5.7f}).data(), 1));
}

}  // namespace
}  // namespace voicetest
