// Fisheye views of a playing fisheye stream, through the exports: the nine
// entries, the player operations each reaches on its sub-port, the draw
// callbacks and the views a reconnect brings back.
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/state/LastError.h"
#include "runtime/mox_window.h"
#include "siblings/kinemod/KinemodFisheyeQuery.h"
#include "tests/common/TestWindow.h"
#include "tests/play/PlayTestSupport.h"

using namespace gafren;
using namespace playtest;

namespace {

enum : uint32_t {
    PLAYER_PARA_OVER = GF_ERROR_PLAYER_BASE + 1,
    PLAYER_INJECTED = GF_ERROR_PLAYER_BASE + 6,
    SUB_PORT_SCAN_MAX = 32,  // sub-port numbers the stand-in may have handed out
    NO_CALL_MS = 150,        // how long a call that must not come is looked for
};

// Real host windows where the system has windows, since the window seam acts
// only on those; made once for the whole suite.
class CViewWindows {
public:
    CViewWindows() {
        for (int32_t i = 0; i < GF_FEC_MAX_VIEWS; ++i)
            m_windows.push_back(testwindow::Create());
    }
    ~CViewWindows() {
        for (void* hWnd : m_windows)
            testwindow::Destroy(hWnd);
    }
    void* At(int32_t iEntry) const { return m_windows[static_cast<size_t>(iEntry)]; }

private:
    std::vector<void*> m_windows;
};

GF_HWND View(int32_t iEntry) {
    static const CViewWindows s_windows;
    return s_windows.At(iEntry);
}

// The parameter record of a view: the update mask and the words the port keeps.
struct CParam {
    uint32_t auWord[GF_FEC_PARAM_SIZE / 4] = {};
    CParam(uint32_t uPan, uint32_t uTilt, uint32_t uZoom, uint32_t uTurn, uint32_t uExtra = 0) {
        auWord[0] = 0x1e;  // words 2, 3, 8, 9 and 10
        auWord[2] = uPan;
        auWord[3] = uTilt;
        auWord[8] = uZoom;
        auWord[9] = uTurn;
        auWord[10] = uExtra;
    }
};

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// What the draw callbacks saw.
struct CDraws {
    std::mutex lock;
    std::vector<std::tuple<int32_t, void*, void*>> calls;  // (sub-port, context, user)
    std::set<std::thread::id> threads;
    std::atomic<bool> bStopped{false};
    std::atomic<uint32_t> uLate{0};

    static void OnDraw(int32_t iSubPort, void* hContext, void* pUser) {
        CDraws* pThis = *static_cast<CDraws**>(pUser);
        if (pThis->bStopped) ++pThis->uLate;
        std::lock_guard<std::mutex> guard(pThis->lock);
        pThis->calls.emplace_back(iSubPort, hContext, pUser);
        pThis->threads.insert(std::this_thread::get_id());
    }
    size_t CountFor(void* pUser) {
        std::lock_guard<std::mutex> guard(lock);
        size_t n = 0;
        for (const auto& call : calls)
            if (std::get<2>(call) == pUser) ++n;
        return n;
    }
};

// Stops the fixture's stream when the scope ends. Declared after the records
// a view's draw callback writes to, it ends the callbacks before those records
// go, on every way out of a test (the player draws until the stop).
class CStopAtExit {
public:
    explicit CStopAtExit(int32_t& iIndex) : m_iIndex(iIndex) {}
    ~CStopAtExit() {
        if (m_iIndex >= 0) GF_Stop(m_iIndex);
        m_iIndex = -1;
    }
    CStopAtExit(const CStopAtExit&) = delete;
    CStopAtExit& operator=(const CStopAtExit&) = delete;

private:
    int32_t& m_iIndex;
};

// The window seam's sink for the length of a scope.
class CWindowSinkScope {
public:
    CWindowSinkScope(MOX_WINDOW_SINK pfnSink, void* pContext) { MOX_Window_SetSink(pfnSink, pContext); }
    ~CWindowSinkScope() { MOX_Window_SetSink(nullptr, nullptr); }
    CWindowSinkScope(const CWindowSinkScope&) = delete;
    CWindowSinkScope& operator=(const CWindowSinkScope&) = delete;
};

class Fisheye : public PlayTest {
protected:
    void SetUp() override {
        PlayTest::SetUp();
        m_pfnFec =
            reinterpret_cast<PFN_Kinevo_StandinFecQuery>(MOX_GetDSoSymbol(m_hPlayer, KINEVO_STANDIN_FEC_QUERY_NAME));
        ASSERT_NE(m_pfnFec, nullptr);
        ASSERT_TRUE(Serve());
        m_iIndex = PlayFisheye();
        ASSERT_EQ(m_iIndex, 0) << GF_GetLastError();
    }
    void TearDown() override {
        if (m_iIndex >= 0) GF_Stop(m_iIndex);
        PlayTest::TearDown();
    }
    int32_t PlayFisheye() {
        const int32_t iIndex = GF_Play(RtspUrl("/live/channels/1").c_str(), "", 2, Window(), "", "", PLAY_MODE_FISHEYE,
                                       nullptr, nullptr, -1, nullptr);
        if (iIndex >= 0) {
            EXPECT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 1; }));
        }
        return iIndex;
    }
    // The port's correction, and the view shown in the window (bView 0 when none).
    KINEVO_STANDIN_FEC Fec(GF_HWND hWnd = nullptr) {
        KINEVO_STANDIN_FEC fec = {};
        fec.uStructSize = sizeof(fec);
        const int32_t iPort = PlayerPort(m_iIndex);
        EXPECT_GE(iPort, 0);
        for (int32_t iSubPort = 0; iSubPort < static_cast<int32_t>(SUB_PORT_SCAN_MAX); ++iSubPort) {
            EXPECT_EQ(m_pfnFec(iPort, iSubPort, &fec), 1);
            if (!hWnd || (fec.bView && fec.hWnd == hWnd)) return fec;
        }
        fec.bView = 0;
        return fec;
    }
    // Opens views on entries 0..n-1, each in its own window.
    void OpenViews(int32_t iCount) {
        for (int32_t i = 0; i < iCount; ++i) {
            CParam param(10u + i, 20u + i, 30u + i, 40u + i);
            ASSERT_EQ(GF_FEC_Play(m_iIndex, View(i), param.auWord, 1u + i, 2u + i), i) << GF_GetLastError();
        }
    }
    // Sets the last error to the stand-in's injected code by one refused call.
    void LeaveInjectedError() {
        StandinFail("Kinevo_FEC_GetPort");
        CParam param(0, 0, 0, 0);
        ASSERT_EQ(GF_FEC_Play(m_iIndex, View(0), param.auWord, 0, 0), -1);
        ASSERT_EQ(GF_GetLastError(), PLAYER_INJECTED);
        StandinFail("");
    }

    PFN_Kinevo_StandinFecQuery m_pfnFec = nullptr;
    int32_t m_iIndex = -1;
};

}  // namespace

TEST_F(Fisheye, NineViewsAtMostAndAFailedBindingLeavesNoSubPort) {
    // The player refuses a view without a window: its sub-port is given back.
    CParam param(1, 2, 3, 4);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(GF_FEC_Play(m_iIndex, nullptr, param.auWord, 0, 0), -1);
        EXPECT_EQ(GF_GetLastError(), PLAYER_PARA_OVER);
    }
    EXPECT_EQ(Fec().uViews, 0u);
    EXPECT_TRUE(Fec().bEnabled);

    LeaveInjectedError();
    for (int32_t i = 0; i < static_cast<int32_t>(GF_FEC_MAX_VIEWS); ++i)
        EXPECT_EQ(GF_FEC_Play(m_iIndex, View(i), param.auWord, 7, 8), i) << GF_GetLastError();
    EXPECT_EQ(GF_FEC_Play(m_iIndex, Window(), param.auWord, 7, 8), -1);
    EXPECT_EQ(GF_GetLastError(), PLAYER_INJECTED);  // no free entry: no error number
    EXPECT_EQ(Fec().uViews, GF_FEC_MAX_VIEWS);
    const KINEVO_STANDIN_FEC fec = Fec(View(4));
    ASSERT_TRUE(fec.bView);
    EXPECT_EQ(fec.uPlaceType, 7u);
    EXPECT_EQ(fec.uCorrectType, 8u);
    EXPECT_EQ(fec.param.auWord[2], 1u);
    EXPECT_EQ(fec.param.auWord[9], 4u);
}

TEST_F(Fisheye, RefusedArgumentsAndTheirErrors) {
    OpenViews(1);
    CParam param(0, 0, 0, 0);
    GF_FEC_CAPTURE capture = {};
    float fValue = 0.0f;
    int32_t iEntry = 0;
    auto draw = [](int32_t, void*, void*) {};
    struct Case {
        const char* pszWhat;
        std::function<int32_t()> fnCall;
        uint32_t uError;  // what the last error is afterwards
    } const cases[] = {
        // Missing records and values: -1 alone.
        {"play null record", [&] { return GF_FEC_Play(m_iIndex, View(1), nullptr, 0, 0); }, PLAYER_INJECTED},
        {"play null record, bad index", [&] { return GF_FEC_Play(600, View(1), nullptr, 0, 0); }, PLAYER_INJECTED},
        {"update null record", [&] { return GF_FEC_UpDateParam(m_iIndex, 0, nullptr); }, PLAYER_INJECTED},
        {"get null record", [&] { return GF_FEC_GetParam(m_iIndex, 0, nullptr); }, PLAYER_INJECTED},
        {"view kind 0", [&] { return GF_FEC_GetViewParam(m_iIndex, 0, 0, &fValue); }, PLAYER_INJECTED},
        {"view kind 4", [&] { return GF_FEC_GetViewParam(m_iIndex, 0, 4, &fValue); }, PLAYER_INJECTED},
        {"set view kind 4", [&] { return GF_FEC_SetViewParam(m_iIndex, 0, 4, 1.0f); }, PLAYER_INJECTED},
        {"scan null value", [&] { return GF_FEC_TestScan(m_iIndex, 0, 1.0f, &fValue, nullptr, 1); }, PLAYER_INJECTED},
        {"region null", [&] { return GF_FEC_SetDisplayRegion(m_iIndex, 0, 1, 2, nullptr, 3, 4); }, PLAYER_INJECTED},
        {"ptz null out value",
         [&] { return GF_FEC_PTZ2WindowEx(m_iIndex, 0, 0, &fValue, &fValue, &fValue, nullptr, 0); }, PLAYER_INJECTED},
        {"in draw null entry", [&] { return GF_FEC_IsInFinshDraw(m_iIndex, 0.5f, 0.5f, nullptr); }, PLAYER_INJECTED},
        // Entries outside 0..8: -1 alone.
        {"entry 9", [&] { return GF_FEC_SetFinshDraw(m_iIndex, 9); }, PLAYER_INJECTED},
        {"entry -1", [&] { return GF_FEC_GetParam(m_iIndex, -1, param.auWord); }, PLAYER_INJECTED},
        {"entry 9 effect", [&] { return GF_FEC_SetCorrectEffect(m_iIndex, 9, 1, 1.0f); }, PLAYER_INJECTED},
        // Bad play indexes, null capture records and draw callbacks: 5.
        {"play bad index", [&] { return GF_FEC_Play(600, View(1), param.auWord, 0, 0); }, GF_ERROR_PARAMETER_ERROR},
        {"play unused index", [&] { return GF_FEC_Play(5, View(1), param.auWord, 0, 0); }, GF_ERROR_PARAMETER_ERROR},
        {"draw type bad index", [&] { return GF_FEC_SetDrawType(-1, 1); }, GF_ERROR_PARAMETER_ERROR},
        {"capture index 600", [&] { return GF_FEC_CapturePIC(0, 600, 0, &capture); }, GF_ERROR_PARAMETER_ERROR},
        {"capture null record", [&] { return GF_FEC_CapturePIC(0, m_iIndex, 0, nullptr); }, GF_ERROR_PARAMETER_ERROR},
        {"capture entry 9", [&] { return GF_FEC_CapturePIC(0, m_iIndex, 9, &capture); }, GF_ERROR_PARAMETER_ERROR},
        {"draw null callback", [&] { return GF_FECRigisterDrawFun(m_iIndex, 0, nullptr, &iEntry); },
         GF_ERROR_PARAMETER_ERROR},
        {"draw null user", [&] { return GF_FECRigisterDrawFun(m_iIndex, 0, draw, nullptr); }, GF_ERROR_PARAMETER_ERROR},
    };
    // Had any of them reached the player, it would have left the injected error.
    StandinFail(
        "Kinevo_FEC_GetParam\nKinevo_FEC_SetParam\nKinevo_FEC_GetViewParam\nKinevo_FEC_SetViewParam\n"
        "Kinevo_FEC_Scan\nKinevo_FEC_SetDisplayRegion\nKinevo_FEC_PTZ2WindowEx\nKinevo_FEC_SetCurrentPTZPort\n"
        "Kinevo_FEC_SetCorrectEffect\nKinevo_FEC_Capture\nKinevo_FEC_SetCallBack\nKinevo_FEC_GetCurrentPTZPort");
    for (const Case& c : cases) {
        SetSDKLastError(PLAYER_INJECTED);
        EXPECT_EQ(c.fnCall(), -1) << c.pszWhat;
        EXPECT_EQ(GF_GetLastError(), c.uError) << c.pszWhat;
    }
    StandinFail("");
    EXPECT_EQ(Fec().uViews, 1u);
}

// The operations the play-port table carries out: each succeeds on the
// playing index, and a bad or unused index gives 5 without reaching the
// player.
TEST_F(Fisheye, TableOperationsCheckThePlayIndex) {
    OpenViews(2);
    CParam param(0, 0, 0, 0);
    std::vector<uint8_t> buffer(1 << 20);
    uint32_t uWritten = 0;
    GF_FEC_CAPTURE capture = {buffer.data(), static_cast<uint32_t>(buffer.size()), &uWritten};
    float fValue = 0.0f;
    int iA = 0, iB = 0;
    const float afPoint[2] = {1.0f, 2.0f};
    float afResult[2] = {};
    struct Case {
        const char* pszWhat;
        std::function<int32_t(int32_t)> fnCall;  // by play index
    } const cases[] = {
        {"get param", [&](int32_t i) { return GF_FEC_GetParam(i, 0, param.auWord); }},
        {"scan", [&](int32_t i) { return GF_FEC_TestScan(i, 0, 0.5f, &iA, &iB, 0); }},
        {"ptz to window",
         [&](int32_t i) { return GF_FEC_PTZ2WindowEx(i, 0, 1, afPoint, afPoint, afPoint, afResult, 0); }},
        {"finish draw", [&](int32_t i) { return GF_FEC_SetFinshDraw(i, 1); }},
        {"capture", [&](int32_t i) { return GF_FEC_CapturePIC(0, i, 0, &capture); }},
        {"draw type", [&](int32_t i) { return GF_FEC_SetDrawType(i, 2); }},
        {"get view", [&](int32_t i) { return GF_FEC_GetViewParam(i, 0, 1, &fValue); }},
        {"set view", [&](int32_t i) { return GF_FEC_SetViewParam(i, 0, 2, 0.5f); }},
        {"effect", [&](int32_t i) { return GF_FEC_SetCorrectEffect(i, 0, 1, 0.5f); }},
        {"special view", [&](int32_t i) { return GF_FEC_GetSpecialViewParam(i, 0, 1, 0, &fValue); }},
        {"3-D model", [&](int32_t i) { return GF_FEC_Set3DModelParam(i, 0, 1, &iA); }},
    };
    const char* const pszFailAll =
        "Kinevo_FEC_GetParam\nKinevo_FEC_Scan\nKinevo_FEC_PTZ2WindowEx\nKinevo_FEC_SetCurrentPTZPort\n"
        "Kinevo_FEC_Capture\nKinevo_FEC_SetPTZOutLineShowMode\nKinevo_FEC_GetViewParam\nKinevo_FEC_SetViewParam\n"
        "Kinevo_FEC_SetCorrectEffect\nKinevo_FEC_GetSpecialViewParam\nKinevo_FEC_Set3DModelParam";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(c.fnCall(m_iIndex), 0) << GF_GetLastError();
        // Had a call reached the player, it would have left the injected error.
        StandinFail(pszFailAll);
        for (int32_t iIndex : {-1, 5, static_cast<int32_t>(GF_MAX_PLAY_INDEX), INT32_MIN}) {
            SetSDKLastError(PLAYER_INJECTED);
            EXPECT_EQ(c.fnCall(iIndex), -1) << iIndex;
            EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR) << iIndex;
        }
        StandinFail("");
    }
    EXPECT_EQ(Fec().uOutlineMode, 2u);
}

// Each operation reaches the player with the view's sub-port and the
// caller's values, and its answer comes back.
TEST_F(Fisheye, OperationsReachTheViewsSubPort) {
    OpenViews(2);
    const KINEVO_STANDIN_FEC view1 = Fec(View(1));
    ASSERT_TRUE(view1.bView);
    const int32_t iSub1 = [&] {
        for (int32_t i = 0; i < static_cast<int32_t>(SUB_PORT_SCAN_MAX); ++i) {
            KINEVO_STANDIN_FEC fec = {};
            fec.uStructSize = sizeof(fec);
            if (m_pfnFec(PlayerPort(m_iIndex), i, &fec) && fec.bView && fec.hWnd == View(1)) return i;
        }
        return -1;
    }();
    ASSERT_GT(iSub1, 0);

    // Parameters: the update goes to the player, the read comes back from it.
    CParam update(111, 222, 333, 444);
    update.auWord[0] = 0x0e;
    ASSERT_EQ(GF_FEC_UpDateParam(m_iIndex, 1, update.auWord), 0);
    CParam read(0, 0, 0, 0);
    ASSERT_EQ(GF_FEC_GetParam(m_iIndex, 1, read.auWord), 0);
    EXPECT_EQ(read.auWord[2], 111u);
    EXPECT_EQ(read.auWord[3], 222u);
    EXPECT_EQ(read.auWord[8], 333u);
    EXPECT_EQ(read.auWord[9], 444u);
    ASSERT_EQ(GF_FEC_GetParam(m_iIndex, 0, read.auWord), 0);
    EXPECT_EQ(read.auWord[2], 10u);  // the other view is untouched

    // View parameters by kind.
    for (int32_t iKind : {1, 2, 3}) {
        ASSERT_EQ(GF_FEC_SetViewParam(m_iIndex, 1, iKind, 0.25f * iKind), 0);
        float fValue = -1.0f;
        ASSERT_EQ(GF_FEC_GetViewParam(m_iIndex, 1, iKind, &fValue), 0);
        EXPECT_FLOAT_EQ(fValue, 0.25f * iKind);
    }
    EXPECT_EQ(Fec(View(1)).param.auWord[8], Bits(0.75f));

    // The current PTZ view and the entry found at a point.
    int32_t iEntry = -1;
    EXPECT_EQ(GF_FEC_IsInFinshDraw(m_iIndex, 0.5f, 0.5f, &iEntry), -1);  // none chosen yet
    ASSERT_EQ(GF_FEC_SetFinshDraw(m_iIndex, 1), 0);
    EXPECT_EQ(Fec().iCurrentPtz, iSub1);
    ASSERT_EQ(GF_FEC_IsInFinshDraw(m_iIndex, 0.5f, 0.5f, &iEntry), 0);
    EXPECT_EQ(iEntry, 1);
    EXPECT_EQ(GF_FEC_IsInFinshDraw(m_iIndex, 2.0f, 0.5f, &iEntry), -1);
    EXPECT_EQ(GF_GetLastError(), PLAYER_PARA_OVER);

    // A PTZ point between the two views: the three pairs in their order.
    const float afPTZ[2] = {5.0f, 6.0f}, afCur[2] = {1.0f, 2.0f}, afOut[2] = {10.0f, 20.0f};
    float afResult[2] = {};
    ASSERT_EQ(GF_FEC_PTZ2WindowEx(m_iIndex, 1, 0, afPTZ, afCur, afOut, afResult, 0), 0);
    EXPECT_FLOAT_EQ(afResult[0], 14.0f);
    EXPECT_FLOAT_EQ(afResult[1], 24.0f);

    // A scan pans the view frame by frame.
    int iA = 0, iB = 0;
    ASSERT_EQ(GF_FEC_TestScan(m_iIndex, 1, 0.5f, &iA, &iB, 1), 0);
    EXPECT_TRUE(Fec(View(1)).bScanning);
    EXPECT_FLOAT_EQ(Fec(View(1)).fScanSpeed, 0.5f);

    // Correction effect, read back as a special view parameter; 3-D model; region.
    ASSERT_EQ(GF_FEC_SetCorrectEffect(m_iIndex, 1, 2, 0.6f), 0);
    float fSpecial = 0.0f;
    ASSERT_EQ(GF_FEC_GetSpecialViewParam(m_iIndex, 1, 2, 0, &fSpecial), 0);
    EXPECT_FLOAT_EQ(fSpecial, 0.6f);
    int iModel = 0;
    EXPECT_EQ(GF_FEC_Set3DModelParam(m_iIndex, 1, 3, &iModel), 0);
    EXPECT_EQ(GF_FEC_Set3DModelParam(m_iIndex, 1, 3, nullptr), -1);
    int iRegion = 0;
    EXPECT_EQ(GF_FEC_SetDisplayRegion(m_iIndex, 1, 0, 0, &iRegion, 0, 1), 0);

    // The draw type is the player's outline mode.
    ASSERT_EQ(GF_FEC_SetDrawType(m_iIndex, 3), 0);
    EXPECT_EQ(Fec().uOutlineMode, 3u);

    // A free entry has no sub-port for the player.
    EXPECT_EQ(GF_FEC_SetViewParam(m_iIndex, 5, 1, 1.0f), -1);
    EXPECT_EQ(GF_GetLastError(), PLAYER_PARA_OVER);
}

TEST_F(Fisheye, ViewCapturesArePictures) {
    OpenViews(1);
    std::vector<uint8_t> buffer(1 << 20);
    uint32_t uWritten = 0;
    GF_FEC_CAPTURE capture = {buffer.data(), static_cast<uint32_t>(buffer.size()), &uWritten};
    ASSERT_EQ(GF_FEC_CapturePIC(0, m_iIndex, 0, &capture), 0) << GF_GetLastError();
    ASSERT_GT(uWritten, 4u);
    EXPECT_EQ(buffer[0], 0xff);
    EXPECT_EQ(buffer[1], 0xd8);
    EXPECT_EQ(buffer[uWritten - 2], 0xff);
    EXPECT_EQ(buffer[uWritten - 1], 0xd9);
    ASSERT_EQ(GF_FEC_CapturePIC(1, m_iIndex, 0, &capture), 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 2), "BM");
    EXPECT_EQ(uWritten, 54u + 64 * 48 * 3);
    // Too small a buffer: the player's refusal, 100 plus its code.
    capture.uBufSize = 16;
    EXPECT_EQ(GF_FEC_CapturePIC(0, m_iIndex, 0, &capture), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLAYER_BASE + 5u);
    EXPECT_EQ(GF_FEC_CapturePIC(0, m_iIndex, 1, &capture), -1);  // a free entry
}

// The page's draw callback is raised on the player's thread with the view's
// window and the page's user value, and never once GF_Stop has returned.
TEST_F(Fisheye, DrawCallbacksCarryTheUserValueAndEndWithTheStop) {
    for (int iRound = 0; iRound < 3; ++iRound) {
        SCOPED_TRACE(iRound);
        if (m_iIndex < 0) {
            m_iIndex = PlayFisheye();
            ASSERT_EQ(m_iIndex, 0);
        }
        CDraws draws;
        CDraws* apUser[2] = {&draws, &draws};
        const CStopAtExit stop(m_iIndex);
        OpenViews(2);
        ASSERT_EQ(GF_FECRigisterDrawFun(m_iIndex, 0, &CDraws::OnDraw, &apUser[0]), 0);
        ASSERT_EQ(GF_FECRigisterDrawFun(m_iIndex, 1, &CDraws::OnDraw, &apUser[1]), 0);
        ASSERT_TRUE(WaitUntil([&] { return draws.CountFor(&apUser[0]) >= 3 && draws.CountFor(&apUser[1]) >= 3; }));
        EXPECT_TRUE(Fec(View(1)).bDrawSet);
        ASSERT_EQ(GF_Stop(m_iIndex), 0);
        m_iIndex = -1;
        draws.bStopped = true;
        EXPECT_FALSE(WaitUntil([&] { return draws.uLate > 0; }, NO_CALL_MS));
        std::lock_guard<std::mutex> guard(draws.lock);
        EXPECT_EQ(draws.threads.count(std::this_thread::get_id()), 0u);
        for (const auto& call : draws.calls) {
            const bool bFirst = std::get<2>(call) == &apUser[0];
            EXPECT_EQ(std::get<1>(call), bFirst ? View(0) : View(1));
        }
    }
}

// A reconnect makes the three views again on the new player port: their
// windows, the values the player last had, the extra value, the draw
// callbacks and the kept draw type; a view that cannot be made fails the
// attempt, which is tried again.
TEST_F(Fisheye, ViewsComeBackAfterAReconnect) {
    struct CWindowOps {
        std::mutex lock;
        std::set<std::pair<void*, int32_t>> ops;
        static void Sink(void* hWnd, int32_t iOp, void* pContext) {
            CWindowOps* p = static_cast<CWindowOps*>(pContext);
            std::lock_guard<std::mutex> guard(p->lock);
            p->ops.emplace(hWnd, iOp);
        }
    } window;
    const uint32_t uExtra = 0x01000055u;  // top byte set: kept and given again
    for (int32_t i = 0; i < 3; ++i) {
        CParam param(10u + i, 20u + i, 30u + i, 40u + i, i == 2 ? uExtra : 0x00000077u);
        ASSERT_EQ(GF_FEC_Play(m_iIndex, View(i), param.auWord, 1u + i, 2u + i), i);
    }
    CDraws draws;
    CDraws* apUser[3] = {&draws, &draws, &draws};
    const CStopAtExit stop(m_iIndex);
    ASSERT_EQ(GF_FECRigisterDrawFun(m_iIndex, 0, &CDraws::OnDraw, &apUser[0]), 0);
    ASSERT_EQ(GF_FECRigisterDrawFun(m_iIndex, 2, &CDraws::OnDraw, &apUser[2]), 0);
    ASSERT_EQ(GF_FEC_SetViewParam(m_iIndex, 1, 1, 0.5f), 0);  // the player's value, not kept by the port
    ASSERT_EQ(GF_FEC_SetDrawType(m_iIndex, 3), 0);
    StandinFail("Kinevo_FEC_SetPTZOutLineShowMode");
    EXPECT_EQ(GF_FEC_SetDrawType(m_iIndex, 5), -1);  // refused: 3 stays the kept type
    StandinFail("");

    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(m_iIndex);
    ASSERT_TRUE(pPort);
    {
        const CWindowSinkScope sink(&CWindowOps::Sink, &window);
        m_pRtsp->SetAction(devsim::RtspStreamAction::Drop, 0);
        ASSERT_TRUE(
            WaitUntil([&] { return m_messages.Count(m_iIndex, GF_PLAY_RECONNECT) >= 1 && !pPort->IsPlaying(); }));
    }
    {
        std::lock_guard<std::mutex> guard(window.lock);
        for (GF_HWND hWnd : {View(0), View(1), View(2), Window()})
            EXPECT_EQ(window.ops.count({hWnd, MOX_WINDOW_INVALIDATE_ERASE}), 1u);
    }
    CParam param(0, 0, 0, 0);
    EXPECT_EQ(GF_FEC_Play(m_iIndex, View(3), param.auWord, 0, 0), -1);  // not playing while it waits
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_ORDER_ERROR);

    // The first attempt cannot bind a view's window: it fails and is retried.
    m_pRtsp->SetAction(devsim::RtspStreamAction::Normal, 0);
    StandinFail("Kinevo_FEC_SetWnd");
    ASSERT_EQ(GF_SetReconnectInfo(m_iIndex, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_messages.Count(m_iIndex, GF_PLAY_RECONNECT) >= 2; }));
    EXPECT_FALSE(pPort->IsPlaying());
    StandinFail("");
    const uint32_t uDrawsBefore = static_cast<uint32_t>(draws.CountFor(&apUser[0]));
    ASSERT_EQ(GF_SetReconnectInfo(m_iIndex, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return pPort->IsPlaying() && !pPort->IsReconnecting(); }));
    ASSERT_GE(PlayerPort(m_iIndex), 0);
    EXPECT_EQ(m_messages.Count(m_iIndex, GF_PLAY_EXCEPTION), 0u);

    const KINEVO_STANDIN_FEC fec = Fec();
    EXPECT_EQ(fec.uViews, 3u);  // the failed attempt left no sub-port behind
    EXPECT_EQ(fec.uOutlineMode, 3u);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const KINEVO_STANDIN_FEC view = Fec(View(i));
        ASSERT_TRUE(view.bView);
        EXPECT_EQ(view.uPlaceType, 1u + i);
        EXPECT_EQ(view.uCorrectType, 2u + i);
        EXPECT_EQ(view.param.auWord[2], i == 1 ? Bits(0.5f) : 10u + i);
        EXPECT_EQ(view.param.auWord[3], 20u + i);
        EXPECT_EQ(view.param.auWord[8], 30u + i);
        EXPECT_EQ(view.param.auWord[9], 40u + i);
        EXPECT_EQ(view.param.auWord[10], i == 2 ? uExtra : 0u);
        EXPECT_EQ(view.bDrawSet, i != 1);
        if (i != 1) {
            EXPECT_EQ(view.pDrawUser, &apUser[i]);
        }
    }
    float fValue = 0.0f;
    ASSERT_EQ(GF_FEC_GetViewParam(m_iIndex, 1, 1, &fValue), 0);
    EXPECT_FLOAT_EQ(fValue, 0.5f);
    EXPECT_TRUE(WaitUntil([&] { return draws.CountFor(&apUser[0]) > uDrawsBefore + 2; }));
    // The entries go on after the views that came back.
    EXPECT_EQ(GF_FEC_Play(m_iIndex, View(3), param.auWord, 0, 0), 3);
}
