// A page callback that calls an export of its own port while another thread
// closes the port's player port (GF_Stop, the pause of a live stream, a
// reconnect): the player's close waits for the callback in flight, so the
// export must not wait for the close. The export gives its "no player port"
// answer, the close ends, and no callback comes after GF_Stop returns.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "tests/overlay/OverlayTestSupport.h"

using namespace overlaytest;

namespace {

enum : uint32_t { ADDITION_TYPE = 5 };

// One armed call: the first callback after arming waits until the closer has
// taken the player port out of the play port (as far as the port shows), then
// calls the export. Calls after GF_Stop returned are counted.
struct CArmed {
    int32_t iIndex = -1;
    std::shared_ptr<CGafren> pPort;
    bool bAudioPort = false;  // the callback comes from the synchronous audio's player port
    std::function<int32_t(int32_t)> fnExport;
    std::atomic<bool> bArmed{false};
    std::atomic<bool> bEntered{false};
    std::atomic<bool> bExportReturned{false};
    std::atomic<bool> bSawClose{false};
    std::atomic<int32_t> iResult{0};
    std::atomic<bool> bStopReturned{false};
    std::atomic<uint32_t> uLate{0};

    void Hit() {
        if (bStopReturned.load()) ++uLate;
        if (!bArmed.exchange(false)) return;
        bEntered.store(true);
        bSawClose.store(WaitUntil([&] { return (bAudioPort ? pPort->GetAudioPort() : pPort->GetPlayPort()) < 0; }));
        iResult.store(fnExport(iIndex));
        bExportReturned.store(true);
    }
};

void OnDraw(int32_t, void*, void* pUser) { static_cast<CArmed*>(pUser)->Hit(); }
void OnDisplay(int32_t, const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void* pUser) {
    static_cast<CArmed*>(pUser)->Hit();
}
void OnAudio(int32_t, const uint8_t*, uint32_t, void* pUser) { static_cast<CArmed*>(pUser)->Hit(); }
void OnAddition(int32_t, const uint8_t*, void* pUser, uint32_t, uint32_t) { static_cast<CArmed*>(pUser)->Hit(); }
void OnFecDraw(int32_t, void*, void* pUser) { static_cast<CArmed*>(pUser)->Hit(); }

// A close that never ends has wedged the library, which then can be neither
// stopped nor finished: the test fails and the process ends rather than hang.
void WaitOrEnd(const std::function<bool()>& fnDone, const std::string& strWhat) {
    if (WaitUntil(fnDone)) return;
    ADD_FAILURE() << strWhat << " did not end: a callback's export and the close wait for each other";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

// Runs fn on a thread of its own and waits for it with a deadline.
void RunBounded(const std::function<void()>& fn, const std::string& strWhat) {
    std::atomic<bool> bDone{false};
    std::thread thread([&] {
        fn();
        bDone.store(true);
    });
    WaitOrEnd([&] { return bDone.load(); }, strWhat);
    thread.join();
}

enum class ECallback { Draw, Display, AudioDraw, Addition, FisheyeDraw, SyncAudioDraw };
enum class ECloser { Stop, LivePause, Reconnect, SyncAudioStop };

struct Case {
    const char* pszName;
    ECallback eCallback;
    ECloser eCloser;
    int32_t (*fnExport)(int32_t);
    int32_t iResult;  // what the export gives while the port has no player port
};

int32_t PictureSize(int32_t iIndex) {
    int32_t iWidth = 0, iHeight = 0;
    return GF_GetPictureSize(iIndex, &iWidth, &iHeight);
}
int32_t Volume(int32_t iIndex) { return GF_SetVolume(iIndex, 50); }
int32_t Ivs(int32_t iIndex) { return GF_EnableIVS(iIndex, 1, 1); }
int32_t FecParam(int32_t iIndex) {
    uint32_t auParam[GF_FEC_PARAM_SIZE / 4] = {};
    return GF_FEC_GetParam(iIndex, 0, auParam);
}
int32_t Refresh(int32_t iIndex) { return GF_RefreshPlay(iIndex); }
int32_t Resume(int32_t iIndex) { return GF_Resume(iIndex); }

const Case kCases[] = {
    {"display, picture size, stop", ECallback::Display, ECloser::Stop, &PictureSize, -1},
    {"draw, volume, stop", ECallback::Draw, ECloser::Stop, &Volume, -1},
    {"audio draw, volume, stop", ECallback::AudioDraw, ECloser::Stop, &Volume, -1},
    {"addition data, private data, stop", ECallback::Addition, ECloser::Stop, &Ivs, -1},
    {"fisheye draw, view parameters, stop", ECallback::FisheyeDraw, ECloser::Stop, &FecParam, -1},
    {"display, refresh, live pause", ECallback::Display, ECloser::LivePause, &Refresh, -1},
    // A live resume would open a player port that nothing closes any more.
    {"display, resume, stop", ECallback::Display, ECloser::Stop, &Resume, -1},
    {"fisheye draw, view parameters, live pause", ECallback::FisheyeDraw, ECloser::LivePause, &FecParam, -1},
    {"draw, picture size, reconnect", ECallback::Draw, ECloser::Reconnect, &PictureSize, -1},
    // The video's player port is closed (a live pause), so the callback comes
    // from the audio's port; the volume goes to the video's port.
    {"audio's audio draw, volume, audio stop", ECallback::SyncAudioDraw, ECloser::SyncAudioStop, &Volume, -1},
    {"audio's audio draw, volume, stop", ECallback::SyncAudioDraw, ECloser::Stop, &Volume, -1},
};

class CallbacksDuringClose : public PortTest {
protected:
    // The port's own stop, as GF_Stop runs it once it has claimed the slot:
    // what meets it is an export whose lookup came just before the claim (a
    // window the exports alone cannot hold open). GF_Stop then frees the
    // slot. No callback may come once the port's stop has returned.
    void Stop(int32_t iIndex, CArmed* pArmed, const std::string& strWhat) {
        RunBounded(
            [&] {
                EXPECT_EQ(pArmed->pPort->Stop(), 0);
                pArmed->bStopReturned.store(true);
            },
            strWhat + ": the port's stop");
        RunBounded([&] { EXPECT_EQ(GF_Stop(iIndex), 0); }, strWhat + ": GF_Stop");
        Stopped(iIndex);
    }
    int32_t PlayFor(ECallback eCallback) {
        const int32_t iMode = eCallback == ECallback::FisheyeDraw ? PLAY_MODE_FISHEYE : PLAY_MODE_NORMAL;
        const int32_t iIndex =
            GF_Play(RtspUrl("/live/channels/1").c_str(), "", 2, Window(), "", "", iMode, nullptr, nullptr, -1, nullptr);
        EXPECT_GE(iIndex, 0) << GF_GetLastError();
        if (iIndex < 0) return iIndex;
        m_playing.push_back(iIndex);  // stopped by the fixture when a case gives up early
        EXPECT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 1; }));
        return iIndex;
    }
    void Register(ECallback eCallback, int32_t iIndex, CArmed* pArmed) {
        switch (eCallback) {
        case ECallback::Draw: ASSERT_EQ(GF_RigisterDrawFun(iIndex, &OnDraw, pArmed), 0); break;
        case ECallback::Display: ASSERT_EQ(GF_SetDisplayCallBack(iIndex, &OnDisplay, pArmed), 0); break;
        case ECallback::AudioDraw: ASSERT_EQ(GF_RigisterAudioDrawFun(iIndex, &OnAudio, pArmed), 0); break;
        case ECallback::Addition: ASSERT_EQ(GF_RegAdditionFun(iIndex, ADDITION_TYPE, &OnAddition, pArmed), 0); break;
        case ECallback::FisheyeDraw: {
            uint32_t auParam[GF_FEC_PARAM_SIZE / 4] = {};
            ASSERT_EQ(GF_FEC_Play(iIndex, Window(), auParam, 1, 2), 0) << GF_GetLastError();
            ASSERT_EQ(GF_FECRigisterDrawFun(iIndex, 0, &OnFecDraw, pArmed), 0) << GF_GetLastError();
            break;
        }
        case ECallback::SyncAudioDraw:
            pArmed->bAudioPort = true;
            ASSERT_EQ(GF_RigisterAudioDrawFun(iIndex, &OnAudio, pArmed), 0);
            if (!m_pAudio) {
                m_pAudio.reset(new devsim::CRtspServer());
                ASSERT_TRUE(m_pAudio->Start());
            }
            ASSERT_EQ(GF_StartSycAudioPlay(iIndex, m_pAudio->Url("/audio/channels/1").c_str(), "", 0), 0)
                << GF_GetLastError();
            ASSERT_EQ(GF_Pause(iIndex), 0);
            ASSERT_EQ(PlayerPort(iIndex), -1);
            break;
        }
    }
    std::unique_ptr<devsim::CRtspServer> m_pAudio;
};

}  // namespace

TEST_F(CallbacksDuringClose, TheExportAnswersAndTheCloseEnds) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const int32_t iIndex = PlayFor(c.eCallback);
        ASSERT_GE(iIndex, 0);
        CArmed armed;
        armed.iIndex = iIndex;
        armed.pPort = CGafrenMgr::GetInstance().Find(iIndex);
        ASSERT_TRUE(armed.pPort);
        armed.fnExport = c.fnExport;
        Register(c.eCallback, iIndex, &armed);
        if (HasFatalFailure()) return;
        armed.bArmed.store(true);
        ASSERT_TRUE(WaitUntil([&] { return armed.bEntered.load(); }));

        switch (c.eCloser) {
        case ECloser::Stop: Stop(iIndex, &armed, c.pszName); break;
        case ECloser::LivePause:
            RunBounded([&] { EXPECT_EQ(GF_Pause(iIndex), 0); }, std::string(c.pszName) + ": GF_Pause");
            EXPECT_EQ(PlayerPort(iIndex), -1);
            Stop(iIndex, &armed, c.pszName);
            break;
        case ECloser::Reconnect:
            // The reconnect thread closes the player port; the port counts
            // as playing until that close has ended.
            m_pRtsp->SetAction(devsim::RtspStreamAction::Drop, 0);
            WaitOrEnd([&] { return !armed.pPort->IsPlaying(); }, std::string(c.pszName) + ": the reconnect's close");
            m_pRtsp->SetAction(devsim::RtspStreamAction::Normal, 0);
            Stop(iIndex, &armed, c.pszName);
            break;
        case ECloser::SyncAudioStop:
            RunBounded([&] { EXPECT_EQ(GF_StopSycAudioPlay(iIndex), 0); },
                       std::string(c.pszName) + ": the audio's stop");
            EXPECT_LT(armed.pPort->GetAudioPort(), 0);
            Stop(iIndex, &armed, c.pszName);
            break;
        }
        EXPECT_TRUE(armed.bSawClose.load()) << "the callback never saw the player port taken out";
        EXPECT_TRUE(armed.bExportReturned.load());
        EXPECT_EQ(armed.iResult.load(), c.iResult);
        EXPECT_EQ(armed.uLate.load(), 0u);
        armed.pPort.reset();
    }
}
