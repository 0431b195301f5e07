// The play-port fixture of the roads suite: the library started on the
// stand-ins, the page's messages counted, both player stand-ins' queries
// resolved and the simulator's source stream server running.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "gafren.h"
#include "play/ports/CGafren.h"
#include "play/ports/CGafrenMgr.h"
#include "runtime/mox.h"
#include "runtime/mox_dsoname.h"
#include "siblings/kinemod/KinemodStandinQuery.h"
#include "siblings/rovix_kinemod/RovexStandinQuery.h"
#include "tests/common/PageMessages.h"
#include "tests/common/TestDirs.h"
#include "tests/common/TestEnv.h"
#include "tests/common/TestWindow.h"
#include "tests/common/Wait.h"
#include "tools/devsim/source_stream_server.h"

namespace roadstest {

using namespace gafren;

// How long what must happen may take at the loopback's pace: a loaded
// machine and wine take their time.
enum : uint32_t { WAIT_MS = 30000 };

// One host window for the whole suite: a real one where the system has
// windows, since the window seam acts only on those.
inline GF_HWND Window() {
    static void* s_hWnd = testwindow::Create();
    return s_hWnd;
}

class RoadsPlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::UnsetEnv("GAFREN_STANDIN_FAIL");
        const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        m_strControl =
            ::testing::TempDir() + "v20_standin_" + pInfo->name() + "_" + std::to_string(std::random_device()());
        std::remove(m_strControl.c_str());
        testenv::SetEnv("GAFREN_STANDIN_CONTROL", m_strControl.c_str());
        ASSERT_EQ(GF_InitLib(gftest::StandinDir().c_str()), 0) << GF_GetLastError();
        GF_SetMessageHandler(&gftest::CPageMessages::Handler, &m_messages);
        m_hMain = MOX_LoadDSo((gftest::StandinDir() + "/" + MOX_DSO_FILE("Kinemod")).c_str());
        m_hSecond = MOX_LoadDSo((gftest::StandinDir() + "/" + MOX_DSO_FILE("rovix_kinemod")).c_str());
        ASSERT_TRUE(m_hMain && m_hSecond);
        m_pfnMain = reinterpret_cast<PFN_Kinevo_StandinQuery>(MOX_GetDSoSymbol(m_hMain, KINEVO_STANDIN_QUERY_NAME));
        m_pfnSecond = reinterpret_cast<PFN_ROVEX_StandinQuery>(MOX_GetDSoSymbol(m_hSecond, ROVEX_STANDIN_QUERY_NAME));
        ASSERT_TRUE(m_pfnMain && m_pfnSecond);
        ASSERT_TRUE(m_server.Start());
    }
    void TearDown() override {
        GF_FiniLib();
        m_server.Stop();
        GF_SetMessageHandler(nullptr, nullptr);
        if (m_hMain) MOX_UnloadDSo(m_hMain);
        if (m_hSecond) MOX_UnloadDSo(m_hSecond);
        std::remove(m_strControl.c_str());
        testenv::UnsetEnv("GAFREN_STANDIN_CONTROL");
    }
    void StandinFail(const char* pszEntries) {
        const std::string strNew = m_strControl + ".new";
        { std::ofstream(strNew, std::ios::trunc) << pszEntries; }
        // A system that refuses to replace a file a stand-in reads just then
        // gets it again a moment later.
        std::error_code ec;
        ASSERT_TRUE(gftest::WaitUntil([&] {
            std::filesystem::rename(strNew, m_strControl, ec);
            return !ec;
        })) << ec.message();
    }
    int32_t PlayerPort(int32_t iIndex) {
        std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
        return pPort ? pPort->GetPlayPort() : -1;
    }
    // What the player of the stream's kind has seen on the port's player port.
    bool Stats(int32_t iIndex, bool bSecond, KINEVO_STANDIN_STATS* pStats) {
        const int32_t iPort = PlayerPort(iIndex);
        if (iPort < 0) return false;
        *pStats = KINEVO_STANDIN_STATS{};
        pStats->uStructSize = sizeof(*pStats);
        return bSecond ? m_pfnSecond(iPort, pStats) == 0 : m_pfnMain(iPort, pStats) != 0;
    }
    uint32_t FramesIn(int32_t iIndex, bool bSecond) {
        KINEVO_STANDIN_STATS stats;
        return Stats(iIndex, bSecond, &stats) ? stats.uFramesIn : 0;
    }
    bool SecondHandleExists(int32_t iHandle) {
        KINEVO_STANDIN_STATS stats{};
        stats.uStructSize = sizeof(stats);
        return m_pfnSecond(iHandle, &stats) == 0;
    }

    devsim::CSourceStreamServer m_server;
    gftest::CPageMessages m_messages;
    std::string m_strControl;
    MOX_HANDLE m_hMain = nullptr;
    MOX_HANDLE m_hSecond = nullptr;
    PFN_Kinevo_StandinQuery m_pfnMain = nullptr;
    PFN_ROVEX_StandinQuery m_pfnSecond = nullptr;
};

}  // namespace roadstest
