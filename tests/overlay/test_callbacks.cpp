// The page's draw, display, audio-draw and addition-data callbacks: raised
// on the player's threads with the play index and the page's user value,
// kept across a reconnect, and never after GF_Stop returns.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/state/LastError.h"
#include "tests/overlay/OverlayTestSupport.h"

using namespace overlaytest;

namespace {

enum : uint32_t { ADDITION_TYPE = 5, PICTURE_WIDTH = 64, PICTURE_HEIGHT = 48 };

// What the page saw: calls per kind, and anything that was wrong. The
// callbacks find their page among the live ones, so that a wrong user value
// is counted, not followed.
struct CPage;
std::mutex g_pagesLock;
std::vector<CPage*> g_pages;
std::atomic<uint32_t> g_uUnknownUser{0};

struct CPage {
    explicit CPage(char cTagIn = 'A') : cTag(cTagIn) {
        std::lock_guard<std::mutex> guard(g_pagesLock);
        g_pages.push_back(this);
    }
    ~CPage() {
        std::lock_guard<std::mutex> guard(g_pagesLock);
        for (auto it = g_pages.begin(); it != g_pages.end(); ++it)
            if (*it == this) {
                g_pages.erase(it);
                break;
            }
    }
    CPage(const CPage&) = delete;
    CPage& operator=(const CPage&) = delete;

    const char cTag;
    std::atomic<int32_t> iIndex{-1};
    std::atomic<uint32_t> uDraw{0}, uDisplay{0}, uAudio{0}, uAddition{0};
    std::atomic<uint32_t> uWrong{0};  // wrong index, callback, thread or arguments
    std::atomic<bool> bStopped{false};
    std::atomic<uint32_t> uLate{0};  // calls after GF_Stop returned
    std::thread::id host = std::this_thread::get_id();
    std::mutex lock;
    std::string strWrong;

    void Check(int32_t iCallIndex, bool bArgsOk, char cCallback, const char* pszKind) {
        if (bStopped.load()) ++uLate;
        if (iCallIndex == iIndex.load() && bArgsOk && cCallback == cTag && std::this_thread::get_id() != host) return;
        ++uWrong;
        std::lock_guard<std::mutex> guard(lock);
        strWrong = pszKind;
    }
};

// The page of a user value; null (and counted) when it is none of them.
CPage* PageOf(void* pUser) {
    std::lock_guard<std::mutex> guard(g_pagesLock);
    for (CPage* pPage : g_pages)
        if (pPage == pUser) return pPage;
    ++g_uUnknownUser;
    return nullptr;
}

template <char cCallback>
void OnDraw(int32_t iIndex, void* hContext, void* pUser) {
    CPage* p = PageOf(pUser);
    if (!p) return;
    p->Check(iIndex, hContext == PortTest::Window(), cCallback, "draw");
    ++p->uDraw;
}
void OnDisplay(int32_t iIndex, const uint8_t* pBuf, uint32_t uSize, uint32_t uWidth, uint32_t uHeight, uint32_t,
               uint32_t, void* pUser) {
    CPage* p = PageOf(pUser);
    if (!p) return;
    const bool bOk =
        pBuf && uWidth == PICTURE_WIDTH && uHeight == PICTURE_HEIGHT && uSize == PICTURE_WIDTH * PICTURE_HEIGHT * 3 / 2;
    p->Check(iIndex, bOk, p->cTag, "display");
    ++p->uDisplay;
}
void OnAudio(int32_t iIndex, const uint8_t* pWave, uint32_t uLength, void* pUser) {
    CPage* p = PageOf(pUser);
    if (!p) return;
    p->Check(iIndex, pWave && uLength > 0, p->cTag, "audio");
    ++p->uAudio;
}
void OnAddition(int32_t iIndex, const uint8_t* pData, void* pUser, uint32_t uType, uint32_t uLength) {
    CPage* p = PageOf(pUser);
    if (!p) return;
    p->Check(iIndex, pData && uType == ADDITION_TYPE && uLength == 8, p->cTag, "addition");
    ++p->uAddition;
}

class Callbacks : public PortTest {
protected:
    void SetUp() override {
        g_uUnknownUser.store(0);
        PortTest::SetUp();
    }
    void TearDown() override {
        PortTest::TearDown();  // no callback runs once the ports are stopped
        EXPECT_EQ(g_uUnknownUser.load(), 0u);
    }
    void RegisterAll(int32_t iIndex, CPage* pPage) {
        pPage->iIndex.store(iIndex);
        ASSERT_EQ(GF_RigisterDrawFun(iIndex, &OnDraw<'A'>, pPage), 0) << GF_GetLastError();
        ASSERT_EQ(GF_SetDisplayCallBack(iIndex, &OnDisplay, pPage), 0) << GF_GetLastError();
        ASSERT_EQ(GF_RigisterAudioDrawFun(iIndex, &OnAudio, pPage), 0) << GF_GetLastError();
        ASSERT_EQ(GF_RegAdditionFun(iIndex, ADDITION_TYPE, &OnAddition, pPage), 0) << GF_GetLastError();
    }
    // Stops a port as it goes out of scope. Declared after the page that its
    // callbacks reach, it stops them before the page is gone, also when the
    // test ends early.
    class CStopBeforePage {
    public:
        CStopBeforePage(Callbacks* pTest, int32_t iIndex) : m_pTest(pTest), m_iIndex(iIndex) {}
        ~CStopBeforePage() {
            GF_Stop(m_iIndex);
            m_pTest->Stopped(m_iIndex);
        }
        CStopBeforePage(const CStopBeforePage&) = delete;
        CStopBeforePage& operator=(const CStopBeforePage&) = delete;

    private:
        Callbacks* m_pTest;
        int32_t m_iIndex;
    };
    bool AllArrive(CPage& page, uint32_t uMore) {
        const uint32_t d = page.uDraw, s = page.uDisplay, a = page.uAudio, x = page.uAddition;
        return WaitUntil([&] {
            return page.uDraw >= d + uMore && page.uDisplay >= s + uMore && page.uAudio >= a + uMore &&
                   page.uAddition >= x + uMore;
        });
    }
};

TEST_F(Callbacks, ReachThePageWithThePlayIndexAndItsUserValue) {
    PlayLive();
    const int32_t iIndex = PlayLive();  // index 1: the page sees its own index
    ASSERT_EQ(iIndex, 1);
    CPage page;
    CStopBeforePage stop(this, iIndex);
    RegisterAll(iIndex, &page);
    ASSERT_TRUE(AllArrive(page, 3));
    EXPECT_EQ(page.uWrong.load(), 0u) << page.strWrong;

    // A null display callback clears it: the frames go on, the page hears nothing more.
    ASSERT_EQ(GF_SetDisplayCallBack(iIndex, nullptr, nullptr), 0);
    const uint32_t uDisplay = page.uDisplay;
    const uint32_t uShown = FramesShown(iIndex);
    ASSERT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= uShown + 5 && page.uDraw > 0; }));
    EXPECT_LE(page.uDisplay.load(), uDisplay + 1);  // one may have been under way
}

TEST_F(Callbacks, MissingCallbacksAreRefused) {
    const int32_t iIndex = PlayLive();
    struct Case {
        const char* pszExport;
        int32_t (*fn)(int32_t);
        int32_t iResult;
        uint32_t uError;
    };
    const Case kCases[] = {
        {"GF_RigisterDrawFun", [](int32_t i) { return GF_RigisterDrawFun(i, nullptr, nullptr); }, -1,
         GF_ERROR_PARAMETER_ERROR},
        {"GF_RigisterAudioDrawFun", [](int32_t i) { return GF_RigisterAudioDrawFun(i, nullptr, nullptr); }, -1,
         GF_ERROR_PARAMETER_ERROR},
        {"GF_RegAdditionFun", [](int32_t i) { return GF_RegAdditionFun(i, ADDITION_TYPE, nullptr, nullptr); }, -1,
         GF_ERROR_PARAMETER_ERROR},
        {"GF_SetDisplayCallBack", [](int32_t i) { return GF_SetDisplayCallBack(i, nullptr, nullptr); }, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszExport);
        SetSDKLastError(0);
        EXPECT_EQ(c.fn(iIndex), c.iResult);
        EXPECT_EQ(GF_GetLastError(), c.uError);
    }
}

TEST_F(Callbacks, AreKeptForThePlayerPortAReconnectOpens) {
    const int32_t iIndex = PlayLive();
    CPage page;
    CStopBeforePage stop(this, iIndex);
    RegisterAll(iIndex, &page);
    ASSERT_TRUE(AllArrive(page, 2));
    const char* const kRegistrations[] = {"Kinevo_RigisterDrawFun(", "Kinevo_SetDisplayCallBack(",
                                          "Kinevo_RegisterAudioDrawFun(", "Kinevo_SetAdditionDataCallBack("};
    std::vector<size_t> before;
    for (const char* pszEntry : kRegistrations)
        before.push_back(LogCount(std::string("Kinemod ") + pszEntry));

    ASSERT_GE(Reconnect(iIndex), 0);
    ASSERT_TRUE(AllArrive(page, 3));
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_GT(LogCount(std::string("Kinemod ") + kRegistrations[i]), before[i]) << kRegistrations[i];
    EXPECT_EQ(page.uWrong.load(), 0u) << page.strWrong;
    EXPECT_EQ(Setting(iIndex, "Kinevo_SetAdditionDataCallBack"),
              std::to_string(ADDITION_TYPE) + ",set," + std::to_string(iIndex));
}

// The page stops each port while its callbacks flow; after GF_Stop returns
// none of them is called again, while another port plays on long enough
// for a late one to show.
TEST_F(Callbacks, NeverArriveAfterStopReturns) {
    const int32_t iWitness = PlayLive();
    CPage pages[4];
    for (CPage& page : pages) {
        const int32_t iIndex = PlayLive();
        RegisterAll(iIndex, &page);
        ASSERT_TRUE(AllArrive(page, 2));
        ASSERT_EQ(GF_Stop(iIndex), 0);
        page.bStopped.store(true);
        Stopped(iIndex);
    }
    const uint32_t uShown = FramesShown(iWitness);
    ASSERT_TRUE(WaitUntil([&] { return FramesShown(iWitness) >= uShown + 20; }));
    for (CPage& page : pages) {
        EXPECT_EQ(page.uLate.load(), 0u);
        EXPECT_EQ(page.uWrong.load(), 0u) << page.strWrong;
    }
}

// The page swaps its draw callback while frames arrive: each call pairs a
// callback with the user value given with it, never with the other one.
TEST_F(Callbacks, AChangedCallbackArrivesWithItsOwnUserValue) {
    const int32_t iIndex = PlayLive();
    CPage pageA('A'), pageB('B');
    pageA.iIndex.store(iIndex);
    pageB.iIndex.store(iIndex);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(GF_RigisterDrawFun(iIndex, &OnDraw<'A'>, &pageA), 0);
        ASSERT_EQ(GF_RigisterDrawFun(iIndex, &OnDraw<'B'>, &pageB), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return pageB.uDraw >= 2; }));
    ASSERT_EQ(GF_Stop(iIndex), 0);
    Stopped(iIndex);
    EXPECT_EQ(pageA.uWrong.load() + pageB.uWrong.load(), 0u);
}

}  // namespace

// The kept audio draw reaches the synchronous audio's player port when it
// opens, with or without a waveform target; a waveform's audio port also
// shows the library folder's default picture.
TEST_F(Callbacks, TheSynchronousAudioPortGetsTheKeptAudioDrawAndTheDefaultPicture) {
    devsim::CRtspServer audio;
    ASSERT_TRUE(audio.Start());
    const std::string strPicture = gftest::StandinDir() + "/Pic.jpg";
    std::error_code ec;
    const uintmax_t uPictureBytes = std::filesystem::file_size(strPicture, ec);
    ASSERT_FALSE(ec) << strPicture << ": " << ec.message();
    static int s_iWaveform = 0;
    for (void* hWaveform : {static_cast<void*>(nullptr), static_cast<void*>(&s_iWaveform)}) {
        SCOPED_TRACE(hWaveform ? "waveform" : "played");
        CPage page;
        const int32_t iIndex =
            GF_Play(RtspUrl("/live/channels/1").c_str(), "", 2, Window(), "", "", 0, nullptr, nullptr, -1, hWaveform);
        ASSERT_GE(iIndex, 0) << GF_GetLastError();
        m_playing.push_back(iIndex);
        page.iIndex.store(iIndex);
        ASSERT_EQ(GF_RigisterAudioDrawFun(iIndex, &OnAudio, &page), 0) << GF_GetLastError();
        ASSERT_EQ(GF_StartSycAudioPlay(iIndex, audio.Url("/audio/channels/1").c_str(), "", 0), 0) << GF_GetLastError();
        std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
        ASSERT_TRUE(pPort);
        const int32_t iAudio = pPort->GetAudioPort();
        pPort.reset();
        char szValue[128] = {};
        ASSERT_TRUE(m_pfnSetting(iAudio, "Kinevo_RegisterAudioDrawFun", szValue, sizeof(szValue)));
        EXPECT_STREQ(szValue, "set");
        const std::string strOverlay =
            "overlay(port=" + std::to_string(iAudio) + ",bytes=" + std::to_string(uPictureBytes) + ",type=0,";
        EXPECT_EQ(LogCount(strOverlay), hWaveform ? 1u : 0u);
        ASSERT_TRUE(WaitUntil([&] { return page.uAudio.load() >= 3; }));
        ASSERT_EQ(GF_Stop(iIndex), 0);
        page.bStopped.store(true);
        Stopped(iIndex);
        EXPECT_EQ(page.uLate.load(), 0u);
        EXPECT_EQ(page.uWrong.load(), 0u) << page.strWrong;
    }
}
