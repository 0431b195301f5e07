// The stream converter against the transform stand-in: the callback
// registry's positions, output through the callback alone, and the
// configuration of target type 14.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gafren.h"
#include "play/convert/CStreamConvert.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "tests/common/TestDirs.h"
#include "tests/common/TestEnv.h"
#include "tests/common/Wait.h"
#include "tests/common/testpeers.h"

using namespace gafren;

namespace {

struct COutputs {
    std::mutex lock;
    std::vector<uint32_t> lengths;  // of the records; the head block is counted apart
    size_t uHeads = 0;
    std::atomic<bool> bOtherThread{false};
    // The thread that builds the struct, which has to be the test's own for bOtherThread to mean
    // anything.
    std::thread::id owner = std::this_thread::get_id();
    static void Callback(const VELQ_OUTPUT_INFO* pInfo, void* pUser) {
        COutputs* pThis = static_cast<COutputs*>(pUser);
        std::lock_guard<std::mutex> guard(pThis->lock);
        if (pInfo->nDataType == VELQ_OUTPUT_HEAD) {
            ++pThis->uHeads;
            return;
        }
        pThis->lengths.push_back(pInfo->nLength);
        // Overwritten by each record, so the flag tells about the latest one only.
        pThis->bOtherThread.store(std::this_thread::get_id() != pThis->owner);
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return lengths.size();
    }
};

class StreamConvert : public ::testing::Test {
protected:
    void SetUp() override {
        m_strLog = m_dir.Path() + "/calls.log";
        testenv::SetEnv("GAFREN_STANDIN_LOG", m_strLog.c_str());
        ASSERT_EQ(GF_InitLib(gftest::StandinDir().c_str()), 0);
        ASSERT_EQ(CStreamConvert::LoadConvertLib(), 1);
        m_header = synthstream::MakeMediaHeader();
    }
    void TearDown() override {
        CStreamConvert::UnloadConvertLib();
        GF_FiniLib();
        testenv::UnsetEnv("GAFREN_STANDIN_LOG");
    }
    size_t LogCount(const std::string& strEntry) {
        const std::string strLog = testpeers::ReadFile(m_strLog);
        size_t n = 0;
        // Counts plain substrings, so an entry given with its arguments and closing bracket
        // matches only that exact call.
        for (size_t at = strLog.find(strEntry); at != std::string::npos; at = strLog.find(strEntry, at + 1))
            ++n;
        return n;
    }

    gftest::CTempDir m_dir;
    std::string m_strLog;
    std::vector<uint8_t> m_header;
};

}  // namespace

TEST_F(StreamConvert, ClosedPositionsAreReusedAndOutputGoesToTheCallbackAlone) {
    COutputs outA, outB, outC;
    CStreamConvert a, b, c;
    a.SetOutput(&COutputs::Callback, &outA);
    b.SetOutput(&COutputs::Callback, &outB);
    c.SetOutput(&COutputs::Callback, &outC);
    ASSERT_EQ(a.GreateHead(nullptr, m_header.data(), 3, 0, 0), 0);
    ASSERT_EQ(b.GreateHead(nullptr, m_header.data(), 3, 0, 0), 0);
    const int32_t iFirst = a.GetRegistryIndex();
    EXPECT_NE(iFirst, b.GetRegistryIndex());
    const size_t uSize = CStreamConvert::RegistrySize();
    // Frees the first position while b keeps its own; c must then take it over without the
    // registry growing.
    ASSERT_EQ(a.Close(), 0);
    EXPECT_EQ(a.GetRegistryIndex(), CONVERT_NOT_REGISTERED);
    ASSERT_EQ(c.GreateHead(nullptr, m_header.data(), 3, 0, 0), 0);
    EXPECT_EQ(c.GetRegistryIndex(), iFirst);
    EXPECT_EQ(CStreamConvert::RegistrySize(), uSize);

    // Each converter's output reaches its own owner, on the library's thread.
    const std::vector<uint8_t> frame = synthstream::MakeFrame(7, 0, 500);
    // Feeding the two in turn makes a mixed-up owner visible: one block gone astray would leave
    // counts of 4 and 2, not 3 and 3.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(c.Convert(frame.data(), static_cast<uint32_t>(frame.size())), 0);
        ASSERT_EQ(b.Convert(frame.data(), static_cast<uint32_t>(frame.size())), 0);
    }
    EXPECT_TRUE(gftest::WaitUntil([&] { return outC.Count() == 3 && outB.Count() == 3; }, 10000));
    EXPECT_EQ(outA.Count(), 0u);
    // The callback gets the record head together with the frame, just as a file would.
    EXPECT_EQ(outC.lengths[0], VELQ_RECORD_HEAD + frame.size());
    EXPECT_EQ(outC.uHeads, 1u) << "the head block of a converter without a file";
    EXPECT_TRUE(outC.bOtherThread.load());
    EXPECT_EQ(b.Close(), 0);
    EXPECT_EQ(c.Close(), 0);
    // No converter left to feed.
    EXPECT_EQ(c.Convert(frame.data(), static_cast<uint32_t>(frame.size())), -1);
}

TEST_F(StreamConvert, OnlyTargetType14IsConfigured) {
    CStreamConvert conv;
    ASSERT_EQ(conv.GreateHead(nullptr, m_header.data(), 3, 0, 99), 0);
    EXPECT_EQ(LogCount("VELQ_Config"), 0u);
    // The same object takes a second head without a Close between. The log is never cleared, so
    // the counts below cover both calls.
    ASSERT_EQ(conv.GreateHead(nullptr, m_header.data(), VELQ_TARGET_MPEG4_RESERVE, 0, 99), 0);
    EXPECT_EQ(LogCount("VELQ_Config"), 1u);
    // The logged arguments are the header length, the target type and the extra value.
    EXPECT_EQ(LogCount("VELQ_Create(40,14,99)"), 1u);
    EXPECT_EQ(LogCount("VELQ_Create(40,3,0)"), 1u);  // the extra value goes only with type 14
    EXPECT_EQ(conv.Close(), 0);
    // A converter without a handle closes with nothing to stop.
    const size_t uStops = LogCount("VELQ_Stop");
    EXPECT_EQ(conv.Close(), 0);
    EXPECT_EQ(LogCount("VELQ_Stop"), uStops);
}

TEST_F(StreamConvert, ConverterThatWouldNotStopIsReleasedWhenItGoes) {
    const std::string strTarget = m_dir.File("target.mp4");
    ASSERT_TRUE(testenv::SetEnv("GAFREN_STANDIN_FAIL", "VELQ_Stop"));
    {
        // The inner scope makes the destructor run while VELQ_Stop is still told to fail, so the
        // release must not depend on a good stop.
        CStreamConvert conv;
        ASSERT_EQ(conv.GreateHead(strTarget.c_str(), m_header.data(), 3, 1, 0), 0);
        EXPECT_EQ(conv.Close(), -1);
        EXPECT_EQ(LogCount("VELQ_Release"), 0u) << "a failed stop keeps the handle for another try";
    }
    testenv::UnsetEnv("GAFREN_STANDIN_FAIL");
    EXPECT_EQ(LogCount("VELQ_Release"), 1u);
    std::error_code ec;
    // Removing a file that does not exist returns false, so this also proves that the target was
    // created. On Windows a file still held open can refuse the removal.
    EXPECT_TRUE(std::filesystem::remove(strTarget, ec)) << "the converter let go of its file: " << ec.message();
}
