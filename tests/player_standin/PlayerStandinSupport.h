// Test support: the library started on the stand-ins, the main player
// backend, the stand-in's test-only query and synthetic streams.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gafren.h"
#include "runtime/mox_dsoname.h"
#include "play/players/CKinemodMgr.h"
#include "runtime/mox.h"
#include "siblings/kinemod/KinemodStandinQuery.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "tests/common/TestDirs.h"
#include "tests/common/Wait.h"

using namespace gafren;

namespace playertest {

// The player's own codes as the backend stores them (100 + code).
enum : int32_t {
    // The offset is the code the player's own GetLastError(nPort) returns. A test that asks the
    // player directly subtracts the base again, so PLAYER_BUF_OVER becomes 5.
    PLAYER_ORDER_ERROR = GF_ERROR_PLAYER_BASE + 2,
    PLAYER_HEADER_ERROR = GF_ERROR_PLAYER_BASE + 4,
    PLAYER_BUF_OVER = GF_ERROR_PLAYER_BASE + 5,
    PLAYER_PARA_OVER = GF_ERROR_PLAYER_BASE + 1,
};
enum : uint32_t {
    BUF_VIDEO_SOURCE = 1,
    BUF_VIDEO_DECODED = 5,
    BUF_AUDIO_DECODED = 6,
    // The RT_MODULE values are registered with SetRunTimeInfoCallBackEx and come back in the
    // callback together with one of the RT codes below. A code has meaning only next to its
    // module.
    RT_MODULE_DECODE = 1,
    RT_MODULE_RENDER = 2,
    RT_MODULE_SOURCE = 3,
    RT_RENDER_STARTED = 0,
    RT_SOURCE_FULL = 4,
    RT_DATA_ERROR = 5,
    WAIT_MS = 10000,
};

using gftest::StandinDir;

// Also used for things that must not happen: the caller then passes a short limit and expects
// false, since such a wait runs for its full time.
inline bool WaitFor(const std::function<bool()>& condition, uint32_t uMs = WAIT_MS) {
    return gftest::WaitUntil(condition, uMs);
}

// Frames first..first+count-1 (or down from first when bDown), stamps uStep ms apart.
inline std::vector<std::vector<uint8_t>> Frames(uint32_t uFirst, uint32_t uCount, uint32_t uStepMs, bool bDown = false,
                                                uint32_t uStampBase = 0) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < uCount; ++i) {
        // Counting down needs uCount of at most uFirst + 1, or the unsigned number wraps.
        // Frames(30, 31, 10, true) just fits and ends at frame 0.
        const uint32_t n = bDown ? uFirst - i : uFirst + i;
        // The stamp follows the frame number and not the position in the list: Frames(500, 5, 10)
        // runs from 5000 to 5040 ms.
        const uint32_t uStamp = bDown ? uStampBase + (uFirst - i) * uStepMs : uStampBase + n * uStepMs;
        frames.push_back(synthstream::MakeFrame(n, uStamp, synthstream::DefaultPayloadLength(n)));
    }
    return frames;
}

// Fed through InputData like stream data to mark the end of input. Once the buffer has drained
// after it, GetSourceBufferRemain goes below zero.
const uint8_t kEndBlock[8] = {'$', 'z', 'o', 'l', 0x04, 0x03, 0x02, 0x01};

class PlayerStandin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GF_InitLib(StandinDir().c_str()), 0);
        m_pPlayer = GetKinemodMgr(0);
        // The query is not part of the backend's interface, so it is looked up by name in the
        // library file. The handle stays open until TearDown because m_pfnQuery points into that
        // library.
        m_hLib = MOX_LoadDSo((StandinDir() + "/" MOX_DSO_FILE("Kinemod")).c_str());
        ASSERT_NE(m_hLib, nullptr);
        m_pfnQuery = reinterpret_cast<PFN_Kinevo_StandinQuery>(MOX_GetDSoSymbol(m_hLib, KINEVO_STANDIN_QUERY_NAME));
        ASSERT_NE(m_pfnQuery, nullptr);
    }
    void TearDown() override {
        // Ports go first, while the library still runs, and the extra handle goes last. If SetUp
        // stopped early, m_ports is empty and the handle may be null.
        for (int32_t nPort : m_ports)
            m_pPlayer->FreePort(nPort);
        GF_FiniLib();
        if (m_hLib) MOX_UnloadDSo(m_hLib);
    }

    int32_t NewPort() {
        int32_t nPort = -1;
        EXPECT_EQ(m_pPlayer->GetPort(&nPort), 0);
        // Only ports really handed out are remembered, so TearDown never frees -1.
        if (nPort >= 0) m_ports.push_back(nPort);
        return nPort;
    }
    // A port with an open stream of the synthetic header and the given buffer.
    int32_t OpenPort(uint32_t uBufSize = 1u << 20) {
        const int32_t nPort = NewPort();
        const std::vector<uint8_t> header = synthstream::MakeMediaHeader();
        EXPECT_EQ(m_pPlayer->OpenStream(nPort, header.data(), static_cast<uint32_t>(header.size()), uBufSize), 0);
        return nPort;
    }
    void FreePort(int32_t nPort) {
        EXPECT_EQ(m_pPlayer->FreePort(nPort), 0);
        for (auto it = m_ports.begin(); it != m_ports.end(); ++it)
            if (*it == nPort) {
                // Forgetting the number matters because the player hands it out again: a stale
                // entry would make TearDown free the same port twice.
                m_ports.erase(it);
                break;
            }
    }
    KINEVO_STANDIN_STATS Stats(int32_t nPort) const {
        KINEVO_STANDIN_STATS stats{};
        // The caller states the size of its structure before the query fills it in; the query
        // answers 1 on success, not 0.
        stats.uStructSize = sizeof(stats);
        EXPECT_EQ(m_pfnQuery(nPort, &stats), 1);
        return stats;
    }
    bool Feed(int32_t nPort, const std::vector<uint8_t>& data) {
        return m_pPlayer->InputData(nPort, data.data(), static_cast<uint32_t>(data.size())) == 0;
    }
    void FeedAll(int32_t nPort, const std::vector<std::vector<uint8_t>>& frames) {
        // A failed ASSERT leaves this helper only. The test that called it goes on, with the
        // remaining frames not fed.
        for (const auto& frame : frames)
            ASSERT_TRUE(Feed(nPort, frame));
    }
    bool WaitShown(int32_t nPort, uint32_t uCount, uint32_t uMs = WAIT_MS) {
        return WaitFor([&] { return Stats(nPort).uFramesShown >= uCount; }, uMs);
    }

    CKinemodMgr* m_pPlayer = nullptr;
    MOX_HANDLE m_hLib = nullptr;
    PFN_Kinevo_StandinQuery m_pfnQuery = nullptr;
    std::vector<int32_t> m_ports;
    // Its address is what Play receives as the window, and the draw callback gets the same address
    // back as its handle.
    int m_iWindow = 0;  // an opaque host window value
};

}  // namespace playertest
