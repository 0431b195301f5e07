// Audio stream playback over the private stream protocol through the exports:
// the simulator's private stream server serves a WAV-headed audio stream, the
// intercom stand-in's play dump shows what reached the play handle.
#include <cstring>
#include <string>

#include "tests/common/testpeers.h"
#include "tests/voice/VoiceTestSupport.h"
#include "tools/devsim/private_stream_server.h"

namespace voicetest {
namespace {

using devsim::CPrivateStreamServer;
using devsim::PrivateStreamScript;
using devsim::PsStep;

std::string Le(uint32_t v, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// 8000 Hz, mono, 16 bits, as an audio stream's head announces it.
std::string WavHead() {
    return "RIFF" + Le(36, 4) + "WAVEfmt " + Le(16, 4) + Le(1, 2) + Le(1, 2) + Le(8000, 4) + Le(16000, 4) + Le(2, 2) +
           Le(16, 2) + "data" + Le(0, 4);
}

std::string Pcm(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

PsStep Send(const std::string& bytes, uint32_t uPiece) {
    PsStep s;
    s.eKind = PsStep::Send;
    s.strBytes = bytes;
    s.uPiece = uPiece;
    return s;
}
PsStep Close() {
    PsStep s;
    s.eKind = PsStep::Close;
    return s;
}

class HttpAudioPlayTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        ASSERT_TRUE(m_sim.Start());
    }
    void TearDown() override {
        VoiceTest::TearDown();
        m_sim.Stop();
    }
    int32_t Play(const std::vector<PsStep>& steps) {
        PrivateStreamScript s;
        s.strPlayHead = WavHead();
        s.steps = steps;
        m_sim.SetScript(s);
        return GF_StartAudioPlay((m_sim.BaseUrl() + "/sdk/audio/1").c_str(), kBasicCredential, nullptr, 1, 1);
    }
    std::string PlayDump() const {
        const std::vector<uint8_t> b = OnlyDump("play-", ".in");
        return std::string(b.begin(), b.end());
    }
    CPrivateStreamServer m_sim;
};

// The stream's bytes reach the play handle whole and in order; the page
// hears of the close as a play failure, once the bytes are in.
TEST_F(HttpAudioPlayTest, StreamBytesReachThePlayHandleInOrder) {
    const std::string audio = Pcm(24000);
    const int32_t iId = Play({Send(audio, 700), Close()});
    ASSERT_GE(iId, 0) << GF_GetLastError();
    ASSERT_TRUE(gftest::WaitUntil([&] { return PlayDump().size() >= audio.size(); }));
    EXPECT_EQ(audio, PlayDump());
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_messages.Count(iId, GF_AUDIO_PLAY_EXCEPTION) >= 1; }));
    EXPECT_EQ(0u, m_messages.Count(iId, GF_AUDIO_PLAYBACK_END));
    const std::vector<devsim::PsConnection> conns = m_sim.Connections();
    ASSERT_EQ(1u, conns.size());
    EXPECT_EQ("/sdk/audio/1", conns[0].strPath);
    EXPECT_EQ(0, GF_StopAudioPlay(iId));
    EXPECT_EQ(1u, Calls("SONMR_SetPlayEngine(2)"));
    ExpectHandlesReleased();
}

// A head that is no WAV head refuses the start and leaves nothing open.
TEST_F(HttpAudioPlayTest, NonWavHeadRefusesTheStart) {
    PrivateStreamScript s;
    s.strPlayHead = WavHead();
    s.strPlayHead.replace(8, 4, "AVI ");
    m_sim.SetScript(s);
    EXPECT_EQ(-1, GF_StartAudioPlay((m_sim.BaseUrl() + "/sdk/audio/1").c_str(), kBasicCredential, nullptr, 1, 1));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_NETWORK_RECV_ERROR), GF_GetLastError());
    ASSERT_TRUE(m_sim.WaitForClientGone(0, 5000));
    ExpectHandlesReleased();
}

// The audio stream cannot be paused at the device: the pause fails and the
// play goes on; a resume while playing is harmless.
TEST_F(HttpAudioPlayTest, PauseAndResumeOnTheStreamTransport) {
    const std::string audio = Pcm(8000);
    const int32_t iId = Play({Send(audio, 500)});
    ASSERT_GE(iId, 0) << GF_GetLastError();
    ASSERT_TRUE(gftest::WaitUntil([&] { return PlayDump().size() >= audio.size(); }));
    EXPECT_EQ(-1, GF_AudioPlayPasue(iId));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_NOSUPPORT_ERROR), GF_GetLastError());
    EXPECT_EQ(0u, Calls("SONMR_SetPlayStatus("));
    EXPECT_EQ(0, GF_AudioPlayResume(iId));
    EXPECT_EQ(0, GF_StopAudioPlay(iId));
    ASSERT_TRUE(m_sim.WaitForClientGone(0, 5000));
    ExpectHandlesReleased();
}

// The WAV recording of an HTTP play declares what it holds; sox agrees.
TEST_F(HttpAudioPlayTest, WavRecordingOfTheStream) {
    gftest::CTempDir dir("wav");
    const std::string strWav = dir.File("rec.wav");
    const std::string first = Pcm(4000);
    const int32_t iId = Play({Send(first, 500)});
    ASSERT_GE(iId, 0) << GF_GetLastError();
    ASSERT_EQ(0, GF_StartAudioRecord(strWav.c_str(), iId));
    ASSERT_TRUE(gftest::WaitUntil([&] { return PlayDump().size() >= first.size(); }));
    ASSERT_TRUE(gftest::WaitUntil([&] { return ReadBytes(strWav).size() > 44; }));
    EXPECT_EQ(0, GF_StopAudioRecord(iId));
    EXPECT_EQ(0, GF_StopAudioPlay(iId));

    const std::vector<uint8_t> wav = ReadBytes(strWav);
    ASSERT_GT(wav.size(), 44u);
    const std::string head(wav.begin(), wav.begin() + 44);
    const uint32_t uData = static_cast<uint32_t>(wav.size() - 44);
    EXPECT_EQ("RIFF" + Le(36 + uData, 4) + "WAVEfmt " + Le(16, 4) + Le(1, 2) + Le(1, 2) + Le(8000, 4) + Le(16000, 4) +
                  Le(2, 2) + Le(16, 2) + "data" + Le(uData, 4),
              head);
    if (!testenv::RunsLinuxPrograms()) GTEST_SKIP() << "soxi cannot run here: the head was checked";
    if (testpeers::FindProgram("soxi").empty()) {
        if (testpeers::PeersRequired()) FAIL() << "soxi is needed under CI";
        GTEST_SKIP() << "soxi missing: the WAV file is checked by its head only";
    }
    FILE* f = popen(("soxi -s '" + strWav + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(nullptr, f);
    char buf[64] = {0};
    ASSERT_NE(nullptr, std::fgets(buf, sizeof(buf), f));
    pclose(f);
    EXPECT_EQ(uData / 2, std::strtoul(buf, nullptr, 10));
}

}  // namespace
}  // namespace voicetest
