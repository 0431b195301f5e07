// The sound output across play ports and the volume of a port, through the
// exports: one port at a time has the sound, GF_CloseSound reaches the port
// that owns it, a stop frees the output, and a reconnect keeps it.
#include "tests/overlay/OverlayTestSupport.h"

using namespace overlaytest;

namespace {

class Sound : public PortTest {};

TEST_F(Sound, OnePortAtATimeHasTheSoundOutput) {
    const int32_t iFirst = PlayLive();
    const int32_t iSecond = PlayLive();
    ASSERT_EQ(iFirst, 0);
    ASSERT_EQ(iSecond, 1);

    EXPECT_EQ(GF_CloseSound(), 0);  // nobody has it
    ASSERT_EQ(GF_OpenSound(iFirst), 0) << GF_GetLastError();
    EXPECT_EQ(LogCount("Kinemod Kinevo_PlaySound(" + std::to_string(PlayerPort(iFirst)) + ")"), 1u);
    EXPECT_EQ(GF_OpenSound(iSecond), -1);
    EXPECT_EQ(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_PLAY_SOUND_ERROR));
    EXPECT_EQ(GF_OpenSound(iFirst), -1);  // it has it already
    EXPECT_EQ(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_PLAY_SOUND_ERROR));

    EXPECT_EQ(GF_CloseSound(), 0);
    EXPECT_EQ(LogCount("Kinemod Kinevo_StopSound("), 1u);
    ASSERT_EQ(GF_OpenSound(iSecond), 0) << GF_GetLastError();

    // Slot 0 empty: the close still reaches the port that owns the sound.
    ASSERT_EQ(GF_Stop(iFirst), 0);
    Stopped(iFirst);
    EXPECT_EQ(GF_OpenSound(600), -1);
    EXPECT_EQ(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR));
    EXPECT_EQ(GF_CloseSound(), 0);
    EXPECT_EQ(LogCount("Kinemod Kinevo_StopSound("), 2u);
    EXPECT_EQ(GF_OpenSound(iSecond), 0) << GF_GetLastError();
}

TEST_F(Sound, AStopFreesTheSoundOutputAndAFailedCloseKeepsIt) {
    const int32_t iFirst = PlayLive();
    const int32_t iSecond = PlayLive();
    ASSERT_EQ(GF_OpenSound(iFirst), 0) << GF_GetLastError();

    StandinFail("Kinevo_StopSound");
    EXPECT_EQ(GF_CloseSound(), -1);
    EXPECT_EQ(GF_OpenSound(iSecond), -1);
    EXPECT_EQ(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_PLAY_SOUND_ERROR));

    // The stop frees it even when the player does not answer.
    ASSERT_EQ(GF_Stop(iFirst), 0);
    Stopped(iFirst);
    StandinFail("");
    EXPECT_EQ(GF_OpenSound(iSecond), 0) << GF_GetLastError();
}

TEST_F(Sound, VolumeReachesThePlayerAsAShareOrAsWaveGain) {
    const int32_t iIndex = PlayLive();
    const std::string strPort = std::to_string(PlayerPort(iIndex));
    struct Case {
        uint16_t wVolume;
        const char* pszPlayerCall;
        int32_t iVolumeAfter;  // what GF_GetVolume answers afterwards
    };
    const Case kCases[] = {
        {50, "Kinevo_SetVolume(%s,32767)", 32767}, {100, "Kinevo_SetVolume(%s,65535)", 65535},
        {1, "Kinevo_SetVolume(%s,655)", 655},      {0, "Kinevo_SetVolume(%s,0)", 0},
        {130, "Kinevo_AdjustWaveAudio(%s,30)", 0},  // the share stays as it was
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.wVolume);
        char szCall[64];
        std::snprintf(szCall, sizeof(szCall), c.pszPlayerCall, strPort.c_str());
        const size_t nBefore = LogCount(szCall);
        ASSERT_EQ(GF_SetVolume(iIndex, c.wVolume), 0) << GF_GetLastError();
        EXPECT_EQ(LogCount(szCall), nBefore + 1);
        EXPECT_EQ(GF_GetVolume(iIndex), c.iVolumeAfter);
    }
    EXPECT_EQ(GF_SetVolume(600, 50), -1);
    EXPECT_EQ(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR));
    EXPECT_EQ(GF_GetVolume(600), 0);
    EXPECT_EQ(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR));

    // A player that refuses the volume: -1 with its code, nothing kept.
    StandinFail("Kinevo_SetVolume");
    EXPECT_EQ(GF_SetVolume(iIndex, 20), -1);
    EXPECT_GT(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_PLAYER_BASE));
}

TEST_F(Sound, AReconnectReopensTheSoundWithTheKeptVolume) {
    const int32_t iIndex = PlayLive();
    const int32_t iOther = PlayLive();
    ASSERT_EQ(GF_OpenSound(iIndex), 0) << GF_GetLastError();
    ASSERT_EQ(GF_SetVolume(iIndex, 20), 0) << GF_GetLastError();
    const size_t nOpens = LogCount("Kinemod Kinevo_OpenStream(");

    // The player may hand out the same port number again: the new stream is
    // told by its open.
    const int32_t iNewPort = Reconnect(iIndex);
    ASSERT_GE(iNewPort, 0);
    ASSERT_GT(LogCount("Kinemod Kinevo_OpenStream("), nOpens);
    EXPECT_EQ(LogCount("Kinemod Kinevo_PlaySound("), 2u);
    EXPECT_EQ(LogCount("Kinemod Kinevo_PlaySound(" + std::to_string(iNewPort) + ")"), iNewPort == 0 ? 2u : 1u);
    EXPECT_EQ(GF_GetVolume(iIndex), 13107);
    EXPECT_EQ(LogCount("Kinemod Kinevo_StopSound("), 0u);
    EXPECT_EQ(GF_OpenSound(iOther), -1);
    EXPECT_EQ(GF_GetLastError(), static_cast<uint32_t>(GF_ERROR_PLAY_SOUND_ERROR));
}

// With the synchronous audio running, its player port is the one heard.
TEST_F(Sound, TheSynchronousAudioPortIsHeardAndSetLoud) {
    devsim::CRtspServer audio;
    ASSERT_TRUE(audio.Start());
    const int32_t iIndex = PlayLive();
    ASSERT_EQ(GF_StartSycAudioPlay(iIndex, audio.Url("/audio/channels/1").c_str(), "", 0), 0) << GF_GetLastError();
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    const std::string strAudio = std::to_string(pPort->GetAudioPort());
    ASSERT_NE(pPort->GetAudioPort(), PlayerPort(iIndex));

    ASSERT_EQ(GF_OpenSound(iIndex), 0) << GF_GetLastError();
    EXPECT_EQ(LogCount("Kinemod Kinevo_PlaySound(" + strAudio + ")"), 1u);
    ASSERT_EQ(GF_SetVolume(iIndex, 20), 0) << GF_GetLastError();
    EXPECT_EQ(LogCount("Kinemod Kinevo_SetVolume(" + strAudio + ",13107)"), 1u);
    EXPECT_EQ(GF_GetVolume(iIndex), 13107);
    EXPECT_EQ(GF_StopSycAudioPlay(iIndex), 0);
    pPort.reset();
    EXPECT_EQ(GF_CloseSound(), 0);
}

}  // namespace

// A port that owns the sound when its synchronous audio starts hands it to
// the audio port with the kept volume; the audio's stop frees the output.
TEST_F(Sound, TheSynchronousAudioTakesTheSoundItsPortOwnsAndItsStopFreesIt) {
    devsim::CRtspServer audio;
    ASSERT_TRUE(audio.Start());
    const int32_t iIndex = PlayLive();
    const int32_t iOther = PlayLive();
    ASSERT_EQ(GF_OpenSound(iIndex), 0) << GF_GetLastError();
    ASSERT_EQ(GF_SetVolume(iIndex, 20), 0) << GF_GetLastError();
    ASSERT_EQ(GF_StartSycAudioPlay(iIndex, audio.Url("/audio/channels/1").c_str(), "", 0), 0) << GF_GetLastError();
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    const std::string strAudio = std::to_string(pPort->GetAudioPort());
    pPort.reset();
    EXPECT_EQ(LogCount("Kinemod Kinevo_PlaySound(" + strAudio + ")"), 1u);
    EXPECT_EQ(LogCount("Kinemod Kinevo_SetVolume(" + strAudio + ",13107)"), 1u);
    EXPECT_EQ(GF_GetVolume(iIndex), 13107);

    ASSERT_EQ(GF_StopSycAudioPlay(iIndex), 0);
    EXPECT_EQ(LogCount("Kinemod Kinevo_StopSound("), 1u);
    EXPECT_EQ(GF_OpenSound(iOther), 0) << "the output is free again: " << GF_GetLastError();
    EXPECT_EQ(GF_CloseSound(), 0);
}

// The audio of a port without the sound stays silent.
TEST_F(Sound, TheSynchronousAudioOfAPortWithoutTheSoundStaysSilent) {
    devsim::CRtspServer audio;
    ASSERT_TRUE(audio.Start());
    const int32_t iOwner = PlayLive();
    const int32_t iIndex = PlayLive();
    ASSERT_EQ(GF_OpenSound(iOwner), 0) << GF_GetLastError();
    ASSERT_EQ(GF_StartSycAudioPlay(iIndex, audio.Url("/audio/channels/1").c_str(), "", 0), 0) << GF_GetLastError();
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    const std::string strAudio = std::to_string(pPort->GetAudioPort());
    pPort.reset();
    EXPECT_EQ(LogCount("Kinemod Kinevo_PlaySound(" + strAudio + ")"), 0u);
    ASSERT_EQ(GF_StopSycAudioPlay(iIndex), 0);
    EXPECT_EQ(LogCount("Kinemod Kinevo_StopSound("), 0u);
    EXPECT_EQ(GF_OpenSound(iIndex), -1) << "the owner kept the output";
    EXPECT_EQ(GF_CloseSound(), 0);
}
