// The end of a converter's output when the transform library would not stop
// its handle: the owner's callback is not running once its output is
// cleared, and a recording keeps the converter (with its registry position)
// and the library's reference, so that the handle's thread never runs in an
// unloaded library, until the port's end stops it once more.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "play/convert/CStreamConvert.h"
#include "siblings/abi/VelquistApi.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "tests/play/PlayTestSupport.h"

using namespace gafren;
using namespace playtest;

namespace {

enum : uint32_t {
    TARGET_TYPE = 3,
    NO_RETURN_MS = 200,  // how long a return that must not come is looked for
};

// The owner's callback: the first call is held until the test lets it go,
// and sees whether the owner's clearing of the output returned meanwhile.
struct CHeldOwner {
    std::atomic<bool> bEntered{false};
    std::atomic<bool> bRelease{false};
    std::atomic<bool> bCleared{false};
    std::atomic<bool> bClearedDuringCall{false};

    static void Callback(const VELQ_OUTPUT_INFO*, void* pUser) {
        CHeldOwner* pThis = static_cast<CHeldOwner*>(pUser);
        if (pThis->bEntered.exchange(true)) return;
        WaitUntil([&] { return pThis->bRelease.load(); });
        pThis->bClearedDuringCall.store(pThis->bCleared.load());
    }
};

class ConvertStop : public PlayTest {
protected:
    gftest::CTempDir m_dir;
};

}  // namespace

TEST_F(ConvertStop, ClearingTheOutputWaitsForTheCallInFlight) {
    ASSERT_EQ(CStreamConvert::LoadConvertLib(), 1);
    const std::vector<uint8_t> header = synthstream::MakeMediaHeader();
    const std::vector<uint8_t> frame = synthstream::MakeFrame(1, 0, 500);
    CHeldOwner owner;
    CStreamConvert* pConv = new CStreamConvert();
    pConv->SetOutput(&CHeldOwner::Callback, &owner);
    ASSERT_EQ(pConv->GreateHead(nullptr, header.data(), TARGET_TYPE, 0, 0), 0);
    ASSERT_EQ(pConv->Convert(frame.data(), static_cast<uint32_t>(frame.size())), 0);
    ASSERT_TRUE(WaitUntil([&] { return owner.bEntered.load(); }));

    // The owner gives up on a handle the library will not stop, as a
    // recording's or a download's end does, while its callback runs.
    StandinFail("VELQ_Stop");
    std::atomic<bool> bDone{false};
    std::atomic<int32_t> iClose{0};
    std::thread end([&] {
        pConv->SetOutput(nullptr, nullptr);
        owner.bCleared.store(true);
        iClose.store(pConv->Close());
        delete pConv;
        bDone.store(true);
    });
    EXPECT_FALSE(WaitUntil([&] { return owner.bCleared.load(); }, NO_RETURN_MS))
        << "the output was cleared while the owner's callback still ran";
    owner.bRelease.store(true);
    ASSERT_TRUE(WaitUntil([&] { return bDone.load(); }));
    end.join();
    EXPECT_FALSE(owner.bClearedDuringCall.load());
    EXPECT_EQ(iClose.load(), -1);
    StandinFail("");
    CStreamConvert::UnloadConvertLib();
}

// The kept converter is stopped once more when the port goes.
TEST_F(ConvertStop, ARecordingWhoseConverterWillNotStopKeepsTheLibraryUntilThePortEnds) {
    ASSERT_TRUE(Serve());
    const int32_t iIndex = Play(RtspUrl("/live/channels/1"));
    ASSERT_GE(iIndex, 0) << GF_GetLastError();
    const int32_t iLoaded = CStreamConvert::GetInitCount();
    const std::string strFirst = m_dir.Path() + "/first.rec", strSecond = m_dir.Path() + "/second.rec";
    ASSERT_EQ(GF_StartSave(iIndex, strFirst.c_str(), TARGET_TYPE, 0), 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return GF_GetRecordFileSize(iIndex) > VELQ_HEADER_LEN; }));

    StandinFail("VELQ_Stop");
    EXPECT_EQ(GF_StopSave(iIndex), 0);
    EXPECT_EQ(GF_GetRecordFileSize(iIndex), 0u);
    EXPECT_EQ(CStreamConvert::GetInitCount(), iLoaded + 1) << "the library of a running handle was let go";
    StandinFail("");

    // The next recording records as usual beside the kept converter.
    ASSERT_EQ(GF_StartSave(iIndex, strSecond.c_str(), TARGET_TYPE, 0), 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return GF_GetRecordFileSize(iIndex) > VELQ_HEADER_LEN; }));
    EXPECT_EQ(GF_StopSave(iIndex), 0);
    EXPECT_EQ(CStreamConvert::GetInitCount(), iLoaded + 1);
    EXPECT_EQ(GF_GetRecordFileSize(iIndex), 0u);
    EXPECT_EQ(GF_Stop(iIndex), 0);
    EXPECT_EQ(CStreamConvert::GetInitCount(), iLoaded);
}
