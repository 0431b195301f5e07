// Plug-in runs over real files through the exports: reading, progress, the
// output files and paths, the failure notice, the release.
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gafren.h"
#include "runtime/mox_dsoname.h"
#include "tests/common/TestDirs.h"
#include "tests/common/TestEnv.h"
#include "tests/common/TestPipe.h"
#include "tests/common/Wait.h"
#include "tests/libs/LibsTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Guards g_notices, which OnMessage fills and the tests read and clear.
std::mutex g_lock;
std::condition_variable g_cv;
std::vector<std::pair<int32_t, int32_t>> g_notices;  // (index, code)

void OnMessage(int32_t iIndex, int32_t iCode, void*) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_notices.emplace_back(iIndex, iCode);
    g_cv.notify_all();
}

// Searches the whole list, so a notice that came before the wait began is found too. For the same
// reason a leftover notice with the same index would satisfy a later wait.
bool WaitForNotice(int32_t iIndex) {
    std::unique_lock<std::mutex> lock(g_lock);
    return gftest::WaitUntil(g_cv, lock, [&] {
        for (const auto& n : g_notices)
            if (n.first == iIndex && n.second == GF_POKAV_FINISH) return true;
        return false;
    });
}

// Binary mode keeps the bytes as they are on systems that translate line ends in text files.
void WriteBytes(const std::string& strPath, const std::vector<uint8_t>& bytes) {
    std::ofstream out(strPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// A file that cannot be opened reads as an empty vector, so the size checks in the tests also
// catch a missing output.
std::vector<uint8_t> ReadBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The two flat blocks a run is started with. Fields are placed by byte offset, and whatever is not
// written stays zero.
struct RUN {
    std::vector<uint8_t> desc = std::vector<uint8_t>(GF_POKAV_DESC_SIZE, 0);
    std::vector<uint8_t> paths = std::vector<uint8_t>(GF_POKAV_OUTPUT_PATHS_SIZE, 0);
    void Path(std::vector<uint8_t>& block, size_t nAt, const std::string& str) {
        // The terminator is copied too, so a shorter path can replace a longer one in the same
        // field. The caller keeps offset, text and terminator inside the block.
        memcpy(block.data() + nAt, str.c_str(), str.size() + 1);
    }
    // memcpy because a byte offset into the block carries no alignment guarantee for a 32-bit
    // access.
    void U32(size_t nAt, uint32_t n) { memcpy(desc.data() + nAt, &n, sizeof(n)); }
};

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GF_InitLib(gftest::StandinDir().c_str()), 0);
        GF_SetMessageHandler(OnMessage, nullptr);
        // The list is global and outlives a test, so notices of the previous one are dropped here.
        std::lock_guard<std::mutex> guard(g_lock);
        g_notices.clear();
    }
    void TearDown() override {
        GF_FiniLib();
        GF_SetMessageHandler(nullptr, nullptr);
        // The environment belongs to the process; a value left set would carry over into the next
        // test.
        testenv::UnsetEnv("GAFREN_STANDIN_FAIL");
        testenv::UnsetEnv("GAFREN_STANDIN_OPTION");
    }
    // A run over frame files of the given contents and a data file.
    RUN MakeRun(uint32_t nW, uint32_t nH, uint32_t nOutW, uint32_t nOutH, const std::vector<uint8_t>& frame1,
                const std::vector<uint8_t>& frame2) {
        WriteBytes(m_dir.File("in1.yuv"), frame1);
        WriteBytes(m_dir.File("in2.yuv"), frame2);
        // Each byte is its index times 13, cut to 8 bits, so the expected result bytes can be
        // computed from the position alone.
        std::vector<uint8_t> data(38516);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 13);
        WriteBytes(m_dir.File("data.bin"), data);
        RUN run;
        // Each path field takes 1024 bytes: the frame files at 0 and 1024, the numbers from 2048,
        // the data file at 2096. That one ends at 2096 + 1024 = 3120, where the pitch follows.
        run.Path(run.desc, 0, m_dir.File("in1.yuv"));
        run.Path(run.desc, 1024, m_dir.File("in2.yuv"));
        run.U32(2048, nW);
        run.U32(2052, nH);
        // Marker values for the call log: offset 2056 is number 2 counted from 2048 in steps of 4
        // and shows up as p2=77; offset 2092 is number 11 and shows up as p11=99.
        run.U32(2056, 77);
        run.U32(2064, nOutW);
        run.U32(2068, nOutH);
        run.U32(2092, 99);
        run.Path(run.desc, 2096, m_dir.File("data.bin"));
        const float fPitch = 5.0f;
        memcpy(run.desc.data() + 3120, &fPitch, sizeof(fPitch));
        run.Path(run.paths, 0, m_dir.File("out.yuv"));
        run.Path(run.paths, 1024, m_dir.File("result.bin"));
        return run;
    }
    // Polls the progress until 100 (or a deadline); the last value.
    int32_t WaitForDone(int32_t iId, char* pPath1, char* pPath2) {
        int32_t iProgress = -1;
        gftest::WaitUntil([&] {
            iProgress = GF_GetPokavProgress(iId, pPath1, pPath2);
            // A negative answer ends the polling as well, so a run that cannot be queried is
            // reported at once and not at the deadline.
            return iProgress == 100 || iProgress < 0;
        });
        return iProgress;
    }

    // Members are destroyed after TearDown, so the folder object still exists while GF_FiniLib
    // runs.
    gftest::CTempDir m_dir{"plugin"};
    libstest::CCallLog m_calls;
};

}  // namespace

TEST_F(PluginTest, FullSizeRunWritesBothFilesAndHandsBackThePaths) {
    const size_t nIn = 1920 * 1080 * 3 / 2;
    // Both files are 5000 bytes longer than the 3110400 bytes of one frame, so the run has to take
    // just one frame from each.
    std::vector<uint8_t> frame1(nIn + 5000, 0x40), frame2(nIn + 5000, 0x80);
    RUN run = MakeRun(1920, 1080, 1280, 720, frame1, frame2);
    const int32_t iId = GF_POKAVPluginRun(run.desc.data(), run.paths.data());
    ASSERT_GE(iId, 0);
    char szPath1[256], szPath2[256];
    // Filled with a non-zero byte so that the strings compared below end only if the library
    // writes the terminator.
    memset(szPath1, 'x', sizeof(szPath1));
    memset(szPath2, 'x', sizeof(szPath2));
    ASSERT_EQ(WaitForDone(iId, szPath1, szPath2), 100);
    EXPECT_EQ(std::string(szPath1), m_dir.File("out.yuv"));
    EXPECT_EQ(std::string(szPath2), m_dir.File("result.bin"));
    const std::vector<uint8_t> out = ReadBytes(m_dir.File("out.yuv"));
    ASSERT_EQ(out.size(), 1280u * 720u * 3u / 2u);
    // 0x40 and 0x80 are 64 and 128; their mean is 96, or 0x60.
    EXPECT_EQ(out.front(), 0x60);  // the mean of both frames: frame 2 was read whole
    EXPECT_EQ(out.back(), 0x60);
    const std::vector<uint8_t> result = ReadBytes(m_dir.File("result.bin"));
    ASSERT_EQ(result.size(), 101476u);
    // The first byte, the first one after the 38516 data bytes start over, and the last. At 38516
    // the data byte is 0 again and the low index byte is 0x74, so 0 ^ 5 ^ 0x74 gives 0x71.
    for (size_t i : {size_t(0), size_t(38516), size_t(101475)})
        EXPECT_EQ(result[i], static_cast<uint8_t>(static_cast<uint8_t>((i % 38516) * 13) ^ 5 ^ (i & 0xFF))) << i;
    EXPECT_TRUE(m_calls.Has("Okavel POKAV_Plugin_Create(W=1920,H=1080,w=1280,h=720,p2=77,p11=99,pitch=5.00)"));
    EXPECT_EQ(GF_POKAVRelease(iId), 0);
    EXPECT_TRUE(m_calls.Has("Okavel POKAV_Plugin_Release(handle)"));
    // The first release gave up the id, so a second one is refused.
    EXPECT_EQ(GF_POKAVRelease(iId), -1);
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_TRUE(g_notices.empty());  // a successful run sends no message
}

TEST_F(PluginTest, ShortFirstFramePutsTheSecondRightBehindIt) {
    // A 4 x 4 frame takes 4 * 4 * 3 / 2 = 24 bytes, so the first file falls 14 short and the two
    // together hold 34 of the 48 needed.
    std::vector<uint8_t> frame1(10, 0x10), frame2(24, 0x30);
    RUN run = MakeRun(4, 4, 4, 4, frame1, frame2);
    const int32_t iId = GF_POKAVPluginRun(run.desc.data(), run.paths.data());
    ASSERT_GE(iId, 0);
    char szPath1[256], szPath2[256];
    ASSERT_EQ(WaitForDone(iId, szPath1, szPath2), 100);
    const std::vector<uint8_t> out = ReadBytes(m_dir.File("out.yuv"));
    ASSERT_EQ(out.size(), 24u);
    // Frame A is 10 bytes of file 1 then 14 of file 2; frame B the rest of file 2, then zeros.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[i], 0x20) << i;
    // Here 0x30 from frame A meets a zero from frame B, and the mean is 0x18. In the first ten
    // bytes 0x10 met 0x30, giving 0x20.
    for (int i = 10; i < 16; ++i)
        EXPECT_EQ(out[i], 0x18) << i;
}

TEST_F(PluginTest, ProgressIs90WhileTheFilesAreWritten) {
    std::vector<uint8_t> frame(24, 0x22);
    RUN run = MakeRun(4, 4, 4, 4, frame, frame);
    // Opening a pipe for writing blocks until someone reads it, which holds the worker at the
    // writing stage for as long as the test needs.
    testenv::CNamedPipe pipe;
    ASSERT_TRUE(pipe.Make(m_dir.Path(), "out.yuv"));
    const std::string strFifo = pipe.Path();
    run.Path(run.paths, 0, strFifo);
    const int32_t iId = GF_POKAVPluginRun(run.desc.data(), run.paths.data());
    ASSERT_GE(iId, 0);
    char szPath1[256] = {}, szPath2[256] = {};
    // The worker waits for a reader of its first output file.
    EXPECT_TRUE(gftest::WaitUntil([&] { return GF_GetPokavProgress(iId, szPath1, szPath2) == 90; }));
    // The paths are handed back only once the run is done; the buffers started zeroed so this can
    // be seen.
    EXPECT_EQ(szPath1[0], '\0');
    // Reading the pipe lets the worker go on; 24 bytes is the whole 4 x 4 output frame.
    EXPECT_EQ(pipe.Drain(), 24);
    EXPECT_EQ(WaitForDone(iId, szPath1, szPath2), 100);
    EXPECT_EQ(std::string(szPath1), strFifo);
}

TEST_F(PluginTest, FailedRunsSendTheFinishNotice) {
    struct Case {
        const char* pszName;
        const char* pszFail;
        bool bDropData;
        bool bBadOutput;
        uint32_t uError;
    } cases[] = {
        {"missing data file", "", true, false, GF_ERROR_FILE_OPEN_ERROR},
        {"create refused", "POKAV_Plugin_Create:9", false, false, 9},
        {"process refused", "POKAV_Plugin_Process:4", false, false, 4},
        {"output not writable", "", false, true, GF_ERROR_FILE_WRITE_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<uint8_t> frame(24, 0x22);
        // Writes the input files afresh in each round, so the data file removed in one case is
        // back for the next.
        RUN run = MakeRun(4, 4, 4, 4, frame, frame);
        if (c.bDropData) fs::remove(m_dir.File("data.bin"));
        if (c.bBadOutput) run.Path(run.paths, 0, m_dir.File("no-such-folder/out.yuv"));
        // Makes the absence checked below this run's own result. fs::remove does not treat a
        // missing file as an error.
        fs::remove(m_dir.File("result.bin"));
        libstest::CInject fail(c.pszFail);
        const int32_t iId = GF_POKAVPluginRun(run.desc.data(), run.paths.data());
        // These failures happen after the start, so the call still hands out an id and the notice
        // carries the bad news.
        ASSERT_GE(iId, 0);
        // Must come before the error is read: until the notice arrives, the last error may not yet
        // be this run's.
        ASSERT_TRUE(WaitForNotice(iId));
        EXPECT_EQ(static_cast<uint32_t>(GF_GetLastError()), c.uError);
        EXPECT_FALSE(fs::exists(m_dir.File("result.bin")));
        char szPath1[256], szPath2[256];
        EXPECT_NE(GF_GetPokavProgress(iId, szPath1, szPath2), 100);
        // A failed run keeps its id until it is released.
        EXPECT_EQ(GF_POKAVRelease(iId), 0);
        std::lock_guard<std::mutex> guard(g_lock);
        g_notices.clear();
    }
}

TEST_F(PluginTest, ReleaseWaitsForTheWorker) {
    testenv::SetEnv("GAFREN_STANDIN_OPTION", "POKAV_STEP_MS:40");
    std::vector<uint8_t> frame(24, 0x22);
    RUN run = MakeRun(4, 4, 4, 4, frame, frame);
    const int32_t iId = GF_POKAVPluginRun(run.desc.data(), run.paths.data());
    ASSERT_GE(iId, 0);
    EXPECT_EQ(GF_POKAVRelease(iId), 0);
    // The worker had ended: both files are complete.
    EXPECT_EQ(ReadBytes(m_dir.File("result.bin")).size(), 101476u);
    EXPECT_EQ(GF_GetPokavProgress(iId, nullptr, nullptr), -1);
}

TEST_F(PluginTest, RefusedBlocksAndIds) {
    std::vector<uint8_t> frame(24, 0x22);
    RUN run = MakeRun(4, 4, 4, 4, frame, frame);
    // The vectors are copied in full, so spoiling this block leaves run valid for the checks that
    // follow.
    RUN unterminated = run;
    // Fills the first path field to its last byte, leaving no terminator inside it.
    memset(unterminated.desc.data(), 'a', 1024);
    EXPECT_EQ(GF_POKAVPluginRun(unterminated.desc.data(), run.paths.data()), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    RUN longOut = run;
    memset(longOut.paths.data(), 'b', 300);  // cannot be handed back whole in 256 bytes
    EXPECT_EQ(GF_POKAVPluginRun(run.desc.data(), longOut.paths.data()), -1);
    EXPECT_EQ(GF_POKAVPluginRun(nullptr, run.paths.data()), -1);
    // The runs above were refused, so no id has been handed out yet in this test.
    for (int32_t iBad : {-1, 64, 7})
        EXPECT_EQ(GF_GetPokavProgress(iBad, nullptr, nullptr), -1);
    EXPECT_EQ(GF_POKAVRelease(64), -1);

    // 100000 * 100000 is already 10,000,000,000, beyond what 32 bits hold. Unlike the blocks
    // above, this one is accepted at the call and refused later through the notice.
    RUN huge = MakeRun(100000, 100000, 4, 4, frame, frame);
    const int32_t iId = GF_POKAVPluginRun(huge.desc.data(), huge.paths.data());
    ASSERT_GE(iId, 0);
    ASSERT_TRUE(WaitForNotice(iId));
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
}

TEST_F(PluginTest, MissingEntriesGive700) {
    GF_FiniLib();
    libstest::CLibFolder folder(
        {}, {{MOX_DSO_FILE("Okavel"), gftest::StandinVariantDir("noprogress") + "/" MOX_DSO_FILE("Okavel")}});
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    std::vector<uint8_t> frame(24, 0x22);
    RUN run = MakeRun(4, 4, 4, 4, frame, frame);
    const int32_t iId = GF_POKAVPluginRun(run.desc.data(), run.paths.data());
    ASSERT_GE(iId, 0);
    char szPath1[256], szPath2[256];
    // The run itself starts; it is the progress query that fails when the library lacks that
    // entry, and the release still works.
    EXPECT_EQ(GF_GetPokavProgress(iId, szPath1, szPath2), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLUGINSDK_ERROR);
    EXPECT_EQ(GF_POKAVRelease(iId), 0);

    GF_FiniLib();
    libstest::CLibFolder without({MOX_DSO_FILE("Okavel")});
    ASSERT_EQ(GF_InitLib(without.Path().c_str()), 0);
    // With no plug-in library at all the start still gives an id, and the error arrives with the
    // notice. The block is reused, as its files are still in m_dir.
    const int32_t iNoLib = GF_POKAVPluginRun(run.desc.data(), run.paths.data());
    ASSERT_GE(iNoLib, 0);
    ASSERT_TRUE(WaitForNotice(iNoLib));
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLUGINSDK_ERROR);
}
