// Test support of the play-port settings: a playing port on the simulator's
// RTSP stream, the stand-ins' call log, what the player stand-in keeps for a
// player port, and a reconnect on demand.
#pragma once

#include <string>

#include "tests/common/TestEnv.h"
#include "tests/play/PlayTestSupport.h"

namespace overlaytest {

using namespace playtest;

class PortTest : public PlayTest {
public:
    static GF_HWND Window() { return PlayTest::Window(); }

protected:
    void SetUp() override {
        m_strLog = m_dir.Path() + "/calls.log";
        // Read by the stand-ins at each call; set before any thread runs.
        testenv::SetEnv("GAFREN_STANDIN_LOG", m_strLog.c_str());
        PlayTest::SetUp();
        if (HasFatalFailure()) return;
        m_pfnSetting =
            reinterpret_cast<PFN_Kinevo_StandinSetting>(MOX_GetDSoSymbol(m_hPlayer, KINEVO_STANDIN_SETTING_NAME));
        ASSERT_NE(m_pfnSetting, nullptr);
        ASSERT_TRUE(Serve());
    }
    void TearDown() override {
        for (int32_t iIndex : m_playing)
            GF_Stop(iIndex);
        PlayTest::TearDown();
        testenv::UnsetEnv("GAFREN_STANDIN_LOG");
    }

    // A live port showing frames.
    int32_t PlayLive() {
        const int32_t iIndex = Play(RtspUrl("/live/channels/1"));
        EXPECT_GE(iIndex, 0) << GF_GetLastError();
        if (iIndex < 0) return iIndex;
        m_playing.push_back(iIndex);
        EXPECT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 2; }));
        return iIndex;
    }
    void Stopped(int32_t iIndex) {
        for (auto it = m_playing.begin(); it != m_playing.end(); ++it)
            if (*it == iIndex) {
                m_playing.erase(it);
                return;
            }
    }

    // The device drops the stream; the port reconnects at once and plays on
    // a new player port. Returns that port, or -1.
    int32_t Reconnect(int32_t iIndex) {
        std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
        if (!pPort) return -1;
        const size_t nBefore = m_messages.Count(iIndex, GF_PLAY_RECONNECT);
        m_pRtsp->SetAction(devsim::RtspStreamAction::Drop, 0);
        if (!WaitUntil([&] { return m_messages.Count(iIndex, GF_PLAY_RECONNECT) > nBefore; })) return -1;
        if (!WaitUntil([&] { return !pPort->IsPlaying(); })) return -1;
        m_pRtsp->SetAction(devsim::RtspStreamAction::Normal, 0);
        GF_SetReconnectInfo(iIndex, "");  // ends the reconnect wait
        if (!WaitUntil([&] { return pPort->IsPlaying() && !pPort->IsReconnecting(); })) return -1;
        if (!WaitUntil([&] { return FramesShown(iIndex) >= 2; })) return -1;
        return pPort->GetPlayPort();
    }

    // The value the player stand-in keeps for the port's current player
    // port under the entry's name, or "" when it has none.
    std::string Setting(int32_t iIndex, const std::string& strName) {
        char szValue[128] = {};
        const int32_t iPort = PlayerPort(iIndex);
        if (iPort < 0 || !m_pfnSetting(iPort, strName.c_str(), szValue, sizeof(szValue))) return "";
        return szValue;
    }

    std::string Log() { return testpeers::ReadFile(m_strLog); }
    size_t LogCount(const std::string& strText) {
        const std::string strLog = Log();
        size_t n = 0;
        for (size_t at = strLog.find(strText); at != std::string::npos; at = strLog.find(strText, at + 1))
            ++n;
        return n;
    }

    gftest::CTempDir m_dir;
    std::string m_strLog;
    PFN_Kinevo_StandinSetting m_pfnSetting = nullptr;
    std::vector<int32_t> m_playing;
};

}  // namespace overlaytest
