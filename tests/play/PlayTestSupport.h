// Test support of the play ports: the library started on the stand-ins, the
// page's messages, the player stand-in's view of a port and the servers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gafren.h"
#include "play/ports/CGafrenMgr.h"
#include "play/transports/CStreamTrans.h"
#include "runtime/mox.h"
#include "siblings/kinemod/KinemodStandinQuery.h"
#include "tools/devsim/rtsp_server.h"

namespace playtest {

enum : uint32_t { WAIT_MS = 10000 };

inline bool WaitUntil(const std::function<bool()>& fnDone, uint32_t uMs = WAIT_MS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(uMs);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polling step of the deadline wait
    }
    return true;
}

inline std::string BuildDir() {
    const char* psz = std::getenv("GAFREN_BUILD_DIR");
    return psz ? psz : ".";
}
inline std::string StandinDir() { return BuildDir() + "/standins"; }

inline std::string Base64(const std::string& s) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
        uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8) | uint8_t(s[i + 2]);
        out += k[v >> 18], out += k[(v >> 12) & 63], out += k[(v >> 6) & 63], out += k[v & 63];
    }
    if (i + 1 == s.size()) {
        uint32_t v = uint8_t(s[i]) << 16;
        out += k[v >> 18], out += k[(v >> 12) & 63], out += "==";
    } else if (i + 2 == s.size()) {
        uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8);
        out += k[v >> 18], out += k[(v >> 12) & 63], out += k[(v >> 6) & 63], out += '=';
    }
    return out;
}

// The page's messages, by play index and code.
class CMessages {
public:
    static void Handler(int32_t iIndex, int32_t iCode, void* pRecord) {
        CMessages* pThis = static_cast<CMessages*>(static_cast<GF_MESSAGE_RECORD*>(pRecord)->pUser);
        std::function<void(int32_t, int32_t)> fnHook;
        {
            std::lock_guard<std::mutex> guard(pThis->m_lock);
            ++pThis->m_counts[{iIndex, iCode}];
            fnHook = pThis->m_fnHook;
        }
        if (fnHook)
            fnHook(iIndex, iCode);
    }
    size_t Count(int32_t iIndex, int32_t iCode) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_counts.find({iIndex, iCode});
        return it == m_counts.end() ? 0 : it->second;
    }
    // Runs on the thread that raised the message.
    void SetHook(std::function<void(int32_t, int32_t)> fnHook) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fnHook = std::move(fnHook);
    }

private:
    std::mutex m_lock;
    std::map<std::pair<int32_t, int32_t>, size_t> m_counts;
    std::function<void(int32_t, int32_t)> m_fnHook;
};

// Starts the library on the stand-ins; every test leaves it stopped.
class PlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("GAFREN_STANDIN_FAIL");
        ASSERT_EQ(GF_InitLib(StandinDir().c_str()), 0) << GF_GetLastError();
        GF_SetMessageHandler(&CMessages::Handler, &m_messages);
        m_hPlayer = MOX_LoadDSo((StandinDir() + "/libKinemod.so").c_str());
        ASSERT_NE(m_hPlayer, nullptr);
        m_pfnQuery = reinterpret_cast<PFN_Kinevo_StandinQuery>(MOX_GetDSoSymbol(m_hPlayer, KINEVO_STANDIN_QUERY_NAME));
        ASSERT_NE(m_pfnQuery, nullptr);
    }
    void TearDown() override {
        m_messages.SetHook(nullptr);
        GF_FiniLib();
        GF_SetMessageHandler(nullptr, nullptr);
        if (m_hPlayer)
            MOX_UnloadDSo(m_hPlayer);
        unsetenv("GAFREN_STANDIN_FAIL");
    }

    // Starts the RTSP server; false when the stream transport stand-in in
    // this build carries no RTSP client (the caller skips).
    bool Serve(devsim::RtspServerOptions options = devsim::RtspServerOptions()) {
        m_pRtsp.reset(new devsim::CRtspServer(options));
        if (!m_pRtsp->Start()) {
            ADD_FAILURE() << "RTSP server did not start";
            return false;
        }
        static int s_iCarriesRtsp = -1;
        if (s_iCarriesRtsp < 0) {
            CStreamTrans probe;
            uint8_t abHeader[PLAY_HEADER_SIZE];
            uint32_t uLen = sizeof(abHeader);
            const bool bOpened = probe.Open(RtspUrl("/live/channels/probe").c_str(), "", abHeader, &uLen, 2,
                                            &CGafren::CallBackMessage, nullptr) == 0;
            if (bOpened)
                probe.Close();
            s_iCarriesRtsp = bOpened || m_pRtsp->Connections() > 0 ? 1 : 0;
        }
        const char* pszCi = std::getenv("CI");
        if (s_iCarriesRtsp == 0 && pszCi && std::string(pszCi) == "true")
            ADD_FAILURE() << "the stream transport stand-in carries no RTSP client";
        return s_iCarriesRtsp == 1;
    }
    std::string RtspUrl(const std::string& strPath) const { return m_pRtsp->Url(strPath); }

    int32_t Play(const std::string& strUrl, int32_t iLinkType = 2, const char* pszStart = "",
                 const std::string& strCred = std::string(), GF_HWND hWnd = Window()) {
        return GF_Play(strUrl.c_str(), strCred.c_str(), iLinkType, hWnd, pszStart, "", 0, nullptr, nullptr, -1,
                       nullptr);
    }
    static GF_HWND Window() {
        static int s_iWindow = 0;
        return &s_iWindow;
    }

    // What the player stand-in has seen on the port's current player port.
    bool Stats(int32_t iIndex, KINEVO_STANDIN_STATS* pStats) {
        std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
        if (!pPort || pPort->GetPlayPort() < 0)
            return false;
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
    std::unique_ptr<devsim::CRtspServer> m_pRtsp;
    MOX_HANDLE m_hPlayer = nullptr;
    PFN_Kinevo_StandinQuery m_pfnQuery = nullptr;
};

}  // namespace playtest
