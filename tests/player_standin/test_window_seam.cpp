// The window seam of the runtime, and the windows the player stand-in is given.
#include <mutex>
#include <utility>

#include "PlayerStandinSupport.h"
#include "runtime/mox_window.h"
#include "tests/common/TestWindow.h"

using namespace playertest;

namespace {

// Context for RecordWindow. Calls are kept in arrival order, so comparing the whole vector checks
// sequence and count together.
struct CWindowLog {
    std::mutex lock;
    std::vector<std::pair<void*, int32_t>> calls;
};

// pContext is the pointer handed to MOX_Window_SetSink; it has to be a CWindowLog that outlives
// the registration.
void RecordWindow(void* hWnd, int32_t iOp, void* pContext) {
    CWindowLog* pLog = static_cast<CWindowLog*>(pContext);
    std::lock_guard<std::mutex> guard(pLog->lock);
    pLog->calls.emplace_back(hWnd, iOp);
}

// Two host windows for one test.
struct CWindows {
    void* hFirst = testwindow::Create();
    void* hSecond = testwindow::Create();
    ~CWindows() {
        testwindow::Destroy(hFirst);
        testwindow::Destroy(hSecond);
    }
};

TEST(WindowSeam, ForwardsEachRequestToTheSink) {
    CWindowLog log;
    CWindows windows;
    void* const hFirst = windows.hFirst;
    void* const hSecond = windows.hSecond;
    ASSERT_NE(hFirst, nullptr);
    ASSERT_NE(hSecond, nullptr);
    EXPECT_EQ(MOX_Window_Show(hFirst), MOX_OK);  // no sink: nothing to tell
    MOX_Window_SetSink(RecordWindow, &log);
    EXPECT_EQ(MOX_Window_Hide(hFirst), MOX_OK);
    // Only a plain yes fails here; an answer that is neither yes nor no passes.
    EXPECT_NE(testwindow::ShownState(hFirst), testwindow::SHOWN_YES);
    EXPECT_EQ(MOX_Window_Show(hFirst), MOX_OK);
    EXPECT_NE(testwindow::ShownState(hFirst), testwindow::SHOWN_NO);  // the system's window follows
    EXPECT_EQ(MOX_Window_Invalidate(hSecond, true), MOX_OK);
    EXPECT_EQ(MOX_Window_Invalidate(hSecond, false), MOX_OK);
    // A null window gives an error and leaves no entry in the log.
    EXPECT_EQ(MOX_Window_Show(nullptr), MOX_ERROR);
    EXPECT_EQ(MOX_Window_Invalidate(nullptr, true), MOX_ERROR);
    MOX_Window_SetSink(nullptr, nullptr);
    EXPECT_EQ(MOX_Window_Hide(hSecond), MOX_OK);
    // Of the eight requests, only the four made with a sink set and a real window appear. The
    // first Show, the two null calls and the last Hide do not.
    const std::vector<std::pair<void*, int32_t>> want = {
        {hFirst, MOX_WINDOW_HIDE},
        {hFirst, MOX_WINDOW_SHOW},
        {hSecond, MOX_WINDOW_INVALIDATE_ERASE},
        {hSecond, MOX_WINDOW_INVALIDATE},
    };
    EXPECT_EQ(log.calls, want);
}

TEST(WindowSeam, ReplacingTheSinkWaitsForARunningCall) {
    struct CSlow {
        std::atomic<bool> bInside{false};
        std::atomic<bool> bDone{false};
    } slow;
    // Without captures the lambda converts to a plain function pointer, so its state has to travel
    // through pContext.
    auto pfnSlow = [](void*, int32_t, void* pContext) {
        CSlow* p = static_cast<CSlow*>(pContext);
        p->bInside = true;
        // Keeps the call running long enough that a SetSink which returned at once would find
        // bDone still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p->bDone = true;
    };
    MOX_Window_SetSink(pfnSlow, &slow);
    CWindows windows;
    ASSERT_NE(windows.hFirst, nullptr);
    std::thread caller([&] { MOX_Window_Show(windows.hFirst); });
    // The sink must be running before it is replaced; otherwise the replacement could come first
    // and nothing would be waited for.
    ASSERT_TRUE(WaitFor([&] { return slow.bInside.load(); }));
    MOX_Window_SetSink(nullptr, nullptr);
    EXPECT_TRUE(slow.bDone);  // the old sink had finished
    caller.join();
}

TEST_F(PlayerStandin, RecordsTheWindowsItIsGiven) {
    // The addresses of three locals serve as window handles. They differ, so one recorded in the
    // wrong field would show.
    int iPlay = 0;
    int iRegion = 0;
    int iFisheye = 0;
    const int32_t nPort = OpenPort();
    ASSERT_EQ(m_pPlayer->Play(nPort, &iPlay), 0);
    EXPECT_EQ(Stats(nPort).hPlayWnd, &iPlay);
    EXPECT_EQ(m_pPlayer->SetVideoWindow(nPort, 1, &iRegion), 0);
    EXPECT_EQ(Stats(nPort).hRegionWnd, &iRegion);
    // Region 2 with no window clears what region 1 recorded, since both calls write the same
    // hRegionWnd.
    EXPECT_EQ(m_pPlayer->SetDisplayRegion(nPort, 2, nullptr, nullptr, 0), 0);
    EXPECT_EQ(Stats(nPort).hRegionWnd, nullptr);
    ASSERT_EQ(m_pPlayer->FEC_Enable(nPort), 0);
    const int32_t nSubPort = m_pPlayer->FEC_GetSubPort(nPort, 1, 1);
    // Checked before the cast below, which would turn a negative port into a huge unsigned number.
    ASSERT_GE(nSubPort, 0);
    EXPECT_EQ(m_pPlayer->FEC_SetWnd(nPort, static_cast<uint32_t>(nSubPort), &iFisheye), 0);
    EXPECT_EQ(Stats(nPort).hFecWnd, &iFisheye);
    // Play again without a window: the record follows.
    ASSERT_EQ(m_pPlayer->Play(nPort, nullptr), 0);
    EXPECT_EQ(Stats(nPort).hPlayWnd, nullptr);
}

}  // namespace
