// Test support of the play ports: the library started on the stand-ins, the
// page's messages, the player stand-in's view of a port and the servers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/PageMessages.h"
#include "tests/common/Wait.h"
#include "tests/common/TestDirs.h"
#include "tests/common/TestEnv.h"
#include "tests/common/TestWindow.h"
#include "gafren.h"
#include "play/ports/CGafrenMgr.h"
#include "play/transports/CSHttpStreamTrans.h"
#include "play/transports/CStreamTrans.h"
#include "runtime/mox.h"
#include "runtime/mox_dsoname.h"
#include "siblings/kinemod/KinemodStandinQuery.h"
#include "tests/common/testpeers.h"
#include "tools/devsim/rtsp_server.h"

using namespace gafren;

namespace playtest {

enum : uint32_t { WAIT_MS = 10000 };

inline bool WaitUntil(const std::function<bool()>& fnDone, uint32_t uMs = WAIT_MS) {
    return gftest::WaitUntil(fnDone, uMs);
}

using gftest::BuildDir;
using gftest::StandinDir;

using CMessages = gftest::CPageMessages;

// Starts the library on the stand-ins; every test leaves it stopped.
class PlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment is set only here, before any thread runs; the
        // failures a test asks for later go through the control file.
        testenv::UnsetEnv("GAFREN_STANDIN_FAIL");
        const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        m_strControl = ::testing::TempDir() + "play_standin_" + pInfo->test_suite_name() + "_" + pInfo->name() + "_" +
                       std::to_string(std::random_device()());
        std::remove(m_strControl.c_str());
        testenv::SetEnv("GAFREN_STANDIN_CONTROL", m_strControl.c_str());
        ASSERT_EQ(GF_InitLib(StandinDir().c_str()), 0) << GF_GetLastError();
        GF_SetMessageHandler(&CMessages::Handler, &m_messages);
        m_hPlayer = MOX_LoadDSo((StandinDir() + "/" MOX_DSO_FILE("Kinemod")).c_str());
        ASSERT_NE(m_hPlayer, nullptr);
        m_pfnQuery = reinterpret_cast<PFN_Kinevo_StandinQuery>(MOX_GetDSoSymbol(m_hPlayer, KINEVO_STANDIN_QUERY_NAME));
        ASSERT_NE(m_pfnQuery, nullptr);
    }
    void TearDown() override {
        m_messages.SetHook(nullptr);
        GF_FiniLib();
        GF_SetMessageHandler(nullptr, nullptr);
        if (m_hPlayer) MOX_UnloadDSo(m_hPlayer);
        std::remove(m_strControl.c_str());
        testenv::UnsetEnv("GAFREN_STANDIN_CONTROL");
    }

    // Makes the stand-ins fail the named entry points ("" for none), while
    // their threads run: the control file is replaced whole.
    void StandinFail(const char* pszEntries) {
        const std::string strNew = m_strControl + ".new";
        {
            std::ofstream out(strNew, std::ios::trunc);
            out << pszEntries;
        }
        // A system that refuses to replace a file a stand-in reads just then
        // gets it again a moment later.
        std::error_code ec;
        ASSERT_TRUE(WaitUntil([&] {
            std::filesystem::rename(strNew, m_strControl, ec);
            return !ec;
        })) << ec.message();
    }

    // Starts the RTSP server the stream transport stand-in talks to.
    bool Serve(devsim::RtspServerOptions options = devsim::RtspServerOptions()) {
        m_pRtsp.reset(new devsim::CRtspServer(options));
        return m_pRtsp->Start();
    }
    std::string RtspUrl(const std::string& strPath) const { return m_pRtsp->Url(strPath); }

    int32_t Play(const std::string& strUrl, int32_t iLinkType = 2, const char* pszStart = "",
                 const std::string& strCred = std::string(), GF_HWND hWnd = Window()) {
        return GF_Play(strUrl.c_str(), strCred.c_str(), iLinkType, hWnd, pszStart, "", 0, nullptr, nullptr, -1,
                       nullptr);
    }
    // One host window for the whole suite: a real one where the system has
    // windows, since the window seam acts only on those.
    static GF_HWND Window() {
        static void* s_hWnd = testwindow::Create();
        return s_hWnd;
    }

    // What the player stand-in has seen on the port's current player port.
    bool Stats(int32_t iIndex, KINEVO_STANDIN_STATS* pStats) {
        std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
        if (!pPort || pPort->GetPlayPort() < 0) return false;
        pStats->uStructSize = sizeof(*pStats);
        return m_pfnQuery(pPort->GetPlayPort(), pStats) != 0;
    }
    uint32_t FramesShown(int32_t iIndex) {
        KINEVO_STANDIN_STATS stats = {};
        return Stats(iIndex, &stats) ? stats.uFramesShown : 0;
    }
    int32_t PlayerPort(int32_t iIndex) {
        std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
        return pPort ? pPort->GetPlayPort() : -1;
    }

    CMessages m_messages;
    std::string m_strControl;
    std::unique_ptr<devsim::CRtspServer> m_pRtsp;
    MOX_HANDLE m_hPlayer = nullptr;
    PFN_Kinevo_StandinQuery m_pfnQuery = nullptr;
};

}  // namespace playtest
