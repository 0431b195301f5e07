// The audio intercom binding's wrapper families over the intercom stand-in.
#include "LibsTestSupport.h"
#include "audio/CAudioModule.h"

using namespace gafren;

using namespace libstest;

namespace {

// The stand-in's own numbers for a call out of order and an injected failure.
enum : uint32_t { STANDIN_ORDER_ERROR = 4, STANDIN_INJECTED_ERROR = 6 };

class AudioUnit : public LibsTest {};

}  // namespace

TEST_F(AudioUnit, HandleCallsStoreTheLibrarysOwnNumber) {
    CLibFolder folder;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    CAudioModule* pAudio = GetAudioModule();
    uint32_t nPlay = 0;
    ASSERT_EQ(pAudio->CreatePlayHandle(&nPlay, "speaker"), 0);

    // Family B: a refused call stores what the library says for the handle.
    EXPECT_EQ(pAudio->StartPlay(nPlay), -1);  // no stream open yet
    EXPECT_EQ(GF_GetLastError(), STANDIN_ORDER_ERROR);
    AUDIO_PARAM param = {};
    param.nChannels = 1;
    param.nBitsPerSample = 16;
    param.nSampleRate = 8000;
    ASSERT_EQ(pAudio->OpenStreamEx(nPlay, &param), 0);
    EXPECT_EQ(pAudio->StartPlay(nPlay), 0);
    EXPECT_EQ(pAudio->StartPlay(nPlay), -1);  // already playing
    EXPECT_EQ(pAudio->StopPlay(nPlay), 0);
    EXPECT_EQ(pAudio->StopPlay(nPlay), -1);
    EXPECT_EQ(pAudio->ReleasePlayHandle(nPlay), 0);

    // Family C and family A: any failure is 600.
    {
        CInject inject("SONMR_CreatePlayHandle");
        EXPECT_EQ(pAudio->CreatePlayHandle(&nPlay, "speaker"), -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_AUDIOSDK_ERROR);
    }
    uint32_t nCapture = 0;
    ASSERT_EQ(pAudio->CreateCaptureHandle(&nCapture, "microphone"), 0);
    // capture starts only with a callback to deliver its frames to
    ASSERT_EQ(pAudio->RegisterOutputDataCallBackEx(
                  nCapture, &param, [](uint32_t, const uint8_t*, uint32_t, uint32_t, void*) {}, nullptr),
              0);
    {
        CInject inject("SONMR_StartCapture");
        EXPECT_EQ(pAudio->StartCapture(nCapture), -1);
        EXPECT_EQ(GF_GetLastError(), STANDIN_INJECTED_ERROR);
    }
    EXPECT_EQ(pAudio->StartCapture(nCapture), 0);
    EXPECT_EQ(pAudio->StopCapture(nCapture), 0);
    EXPECT_EQ(pAudio->ReleaseCaptureHandle(nCapture), 0);

    // After the stop the table is empty: the wrapper fails with 600, no call.
    EXPECT_EQ(GF_FiniLib(), 0);
    EXPECT_EQ(pAudio->StartPlay(nPlay), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_AUDIOSDK_ERROR);
}
