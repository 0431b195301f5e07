// The play-port table: index rules, refused starts and the URL forms.
#include <cstring>
#include <string>
#include <vector>

#include "PlayTestSupport.h"
#include "core/state/LastError.h"
#include "play/ports/PlayUrlText.h"

using namespace gafren;

using namespace playtest;

namespace {

// Marks the last error with a value no code under test stores.
void MarkLastError() { SetSDKLastError(GF_ERROR_STREAM_STATUS3_ERROR); }

}  // namespace

// Index 0 is a number that a successful start can return, but nothing was started here, so it has
// to fail just like -1, 512 and 600.
TEST_F(PlayTest, BadIndexesFailWithErrorFiveAndTheGettersTheirOwnValues) {
    for (int32_t iIndex : {512, -1, 0, 600}) {
        SCOPED_TRACE(iIndex);
        // The mark replaces whatever error is stored, so the check after GF_Stop proves that the
        // call itself set the parameter error and did not find it left over.
        MarkLastError();
        EXPECT_EQ(GF_Stop(iIndex), -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
        struct Case {
            const char* pszName;
            int32_t iResult;
            int32_t iExpected;
        };
        GF_OSD_TIME osd;
        GF_SYSTEM_TIME sys;
        uint32_t uFormat = 0;
        // The calls run while this table is built; the loop below only compares their results.
        // GetPlayedTime and GetSystemTime report failure as 0 where the others give -1.
        const Case cases[] = {
            {"Pause", GF_Pause(iIndex), -1},
            {"Resume", GF_Resume(iIndex), -1},
            {"Fast", GF_Fast(iIndex), -1},
            {"Slow", GF_Slow(iIndex), -1},
            {"FrameForward", GF_FrameForward(iIndex), -1},
            {"SetTime", GF_SetTime(iIndex, "", ""), -1},
            {"ChangeRange", GF_ChangeRange(iIndex, "", ""), -1},
            {"RefreshPlay", GF_RefreshPlay(iIndex), -1},
            {"GetPlayedTime", GF_GetPlayedTime(iIndex), 0},
            {"GetPlayedTimeEx", GF_GetPlayedTimeEx(iIndex), -1},
            {"GetOSDTime", GF_GetOSDTime(iIndex, &osd, 0), -1},
            {"GetSystemTime", GF_GetSystemTime(iIndex, &sys), 0},
            {"SetDelayPlayTime", GF_SetDelayPlayTime(iIndex, 10), -1},
            {"SetReconnectInfo", GF_SetReconnectInfo(iIndex, ""), -1},
            {"GetAudioFormat", GF_GetAudioFormat(iIndex, &uFormat), -1},
            {"ResetPlayWnd", GF_ResetPlayWnd(iIndex, Window()), -1},
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.iResult, c.iExpected) << c.pszName;
        // Marked again, because the calls in the table may have stored the same error. A failed
        // GF_GetScale answers 0.0f, which InSupportScale refuses, so it cannot be mistaken for a
        // real scale.
        MarkLastError();
        EXPECT_EQ(GF_GetScale(iIndex), 0.0f);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    }
}

TEST(PlayUrlForms, ClassificationChoosesStreamTypeAndForcedLinkType) {
    struct Case {
        const char* pszUrl;
        int32_t iStreamType;
        int32_t iLinkType;  // 0: the caller's link type stays
    };
    // The last URL holds both /sdk/playback and channels and still counts as playback, so the
    // order of the comparisons in ClassifyURL matters.
    const Case cases[] = {
        {"http://h/SDK/Play/101/001", PLAY_STREAM_LIVE, PRT_SHTTP},
        {"http://h/sdk/playback/101", PLAY_STREAM_PLAYBACK, PRT_SHTTP},
        {"rtsp://h/Streaming/Channels/101", PLAY_STREAM_LIVE, 0},
        {"rtsp://h/qorvantis/1", PLAY_STREAM_LIVE, 0},
        {"rtsp://h/vkp/playback/camera/1", PLAY_STREAM_PLAYBACK, PRT_VKP},
        {"rtsp://h/Streaming/tracks/101", PLAY_STREAM_PLAYBACK, 0},
        {"rtsp://h/vod/1", PLAY_STREAM_PLAYBACK, 0},
        {"rtsp://h/ssd/1", PLAY_STREAM_PLAYBACK, 0},
        {"rtsp://h/x?filename=a", PLAY_STREAM_PLAYBACK, 0},
        {"rtsp://h/live/1", PLAY_STREAM_UNKNOWN, 0},
        {"rtsp://h/sdk/playback/channels", PLAY_STREAM_PLAYBACK, PRT_SHTTP},  // the first match decides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszUrl);
        // ClassifyURL also stores a forced link type in the port. On a shared port, PRT_SHTTP from
        // one URL would still be there for the next one that expects 0.
        auto pPort = std::make_shared<CGafren>(0);
        EXPECT_EQ(pPort->ClassifyURL(c.pszUrl), c.iStreamType);
        EXPECT_EQ(pPort->GetLinkType(), c.iLinkType);
    }
}

TEST(PlayScales, TheTableAcceptsItsNineScalesByMagnitude) {
    // The sign gives the direction and is ignored here: -16 passes because 16 does.
    for (float f : {1.0f / 16, 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f, -1.0f, -2.0f, -16.0f})
        EXPECT_EQ(CGafren::InSupportScale(f), 0) << f;
    // 32 and 1/32 lie one doubling past the two ends, and 3 shows that a value between 2 and 4 is
    // not rounded to a neighbour.
    for (float f : {0.0f, 32.0f, 1.0f / 32, 3.0f, -32.0f})
        EXPECT_EQ(CGafren::InSupportScale(f), -1) << f;
}
