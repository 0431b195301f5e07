/*
 * Exercises the MOX_Log functions: return codes, line format, ordering under load, stopping and
 * restarting the writer, and file rotation. MOX_LogWrite queues a line for a writer, so the tests
 * call MOX_LogFlush, or switch off the last target, before they look at the output. Debugger
 * output is read back through a capture object, while file output goes to a temporary folder and
 * is judged by file names and sizes. The log state belongs to the process and outlives a test, so
 * the fixture enables the service and resets the level first and switches the targets off at the
 * end.
 */
#include <atomic>
#include <cstdio>
#include <memory>
#include <cctype>
#include <string>
#include <vector>

#include "tests/common/DebugCapture.h"
#include "tests/common/TestDirs.h"
#include "tests/runtime_families/FamilyTestUtil.h"

using gftest::WaitUntil;

namespace {

class LogServiceTest : public famtest::CRuntimeTest {
protected:
    void SetUp() override {
        famtest::CRuntimeTest::SetUp();
        m_pCapture = std::make_unique<gftest::CDebugCapture>();
        MOX_LogEnable();
        MOX_LogResetLevel();
    }
    void TearDown() override {
        // Targets go off before the capture is released. Switching off the last one lets the
        // writer finish its queue, so no line arrives after the capture has gone.
        for (int32_t t : {MOX_LOG_TARGET_CONSOLE, MOX_LOG_TARGET_DEBUGGER, MOX_LOG_TARGET_FILE})
            MOX_LogTargetOff(t);
        m_pCapture.reset();
        famtest::CRuntimeTest::TearDown();
    }
    // The debug channel can carry other text too, so only lines that begin with the '[' of the log
    // prefix count. rfind with position 0 tests the start of the string without searching the
    // rest.
    std::vector<std::string> LogLines() {
        std::vector<std::string> out;
        for (const std::string& l : m_pCapture->Lines())
            if (l.rfind("[", 0) == 0) out.push_back(l);
        return out;
    }
    // The log folder, with its '/'; removed with its files after the test.
    std::string MakeFolder() { return m_dir.Path() + "/"; }
    // Gives -1 when the file cannot be opened or queried, so the tests can tell a file that is not
    // there from an empty one, which gives 0.
    static int64_t FileSize(const std::string& path) {
        MOX_HANDLE h = MOX_OpenFile(path.c_str(), MOX_FILE_READ, 0);
        if (h == MOX_INVALID_FILE) return -1;
        MOX_FILESTAT_T st;
        const int32_t rc = MOX_FileStat(h, &st);
        MOX_CloseFile(h);
        return rc == MOX_OK ? static_cast<int64_t>(st.size) : -1;
    }
    // Destroyed after TearDown has run, so the file target is already off when the folder is
    // removed.
    gftest::CTempDir m_dir{"famlog"};
    std::unique_ptr<gftest::CDebugCapture> m_pCapture;
};

TEST_F(LogServiceTest, ResultsOfWrite) {
    // SetUp switches no target on, so even a valid line at a passing level has nowhere to go.
    EXPECT_EQ(MOX_LOG_E_NOTARGET, MOX_LogWrite(MOX_LOG_INF, __FILE__, __LINE__, "x"));
    ASSERT_EQ(MOX_OK, MOX_LogTargetOn(MOX_LOG_TARGET_DEBUGGER));
    EXPECT_EQ(MOX_LOG_E_PARAM, MOX_LogTargetOn(3));
    EXPECT_EQ(MOX_LOG_E_PARAM, MOX_LogTargetOff(-1));
    EXPECT_EQ(MOX_LOG_E_PARAM, MOX_LogWrite(MOX_LOG_INF, nullptr, 1, "x"));
    EXPECT_EQ(MOX_OK, MOX_LogWrite(MOX_LOG_INF, __FILE__, __LINE__, "level three passes at three"));
    // At this level an INF line is refused while an ERR line still passes. The refusal is returned
    // to the caller and nothing is queued.
    MOX_LogSetLevel(MOX_LOG_DBG);
    EXPECT_EQ(MOX_LOG_E_LEVEL, MOX_LogWrite(MOX_LOG_INF, __FILE__, __LINE__, "x"));
    EXPECT_EQ(MOX_OK, MOX_LogWrite(MOX_LOG_ERR, __FILE__, __LINE__, "error passes"));
    MOX_LogResetLevel();
    // The text alone has the maximum line length, so it cannot fit together with the prefix. The
    // write fails as a whole and no shortened line appears.
    const std::string longText(MOX_LOG_LINE_MAX, 'y');
    EXPECT_EQ(MOX_LOG_E_FORMAT, MOX_LogWrite(MOX_LOG_INF, __FILE__, __LINE__, "%s", longText.c_str()));
    ASSERT_EQ(MOX_OK, MOX_LogFlush(5000));
    // Just the two writes that returned MOX_OK produce output. The refused ones must leave no
    // trace.
    EXPECT_EQ(2u, LogLines().size());
}

TEST_F(LogServiceTest, LinePrefixFormat) {
    ASSERT_EQ(MOX_OK, MOX_LogTargetOn(MOX_LOG_TARGET_DEBUGGER));
    // The path mixes both separators, and the prefix must keep only what follows the last one,
    // whichever kind it is.
    ASSERT_EQ(MOX_OK, MOX_LogWrite(MOX_LOG_ERR, "some\\folder/file.cpp", 42, "value %d", 7));
    ASSERT_EQ(MOX_OK, MOX_LogFlush(5000));
    const auto lines = LogLines();
    ASSERT_EQ(1u, lines.size());
    // 'd' stands for any digit.
    const std::string shape = "[dddd-dd-dd dd:dd:dd.ddd][ERR][FILE:file.cpp][LINE:42] value 7\r\n";
    // Comparing the lengths first keeps the indexing below in range for a short line. Using 'd' as
    // a placeholder works because the fixed part of the pattern contains no 'd' of its own.
    bool matches = lines[0].size() == shape.size();
    for (size_t i = 0; matches && i < shape.size(); ++i)
        matches =
            shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(lines[0][i])) != 0 : shape[i] == lines[0][i];
    EXPECT_TRUE(matches) << lines[0];
    EXPECT_STREQ("file.cpp", MOX_LogFileName("a\\b/c\\file.cpp"));
}

// Lines from many threads all arrive whole, each thread's in its order.
TEST_F(LogServiceTest, ConcurrentWritersLoseAndTearNothing) {
    ASSERT_EQ(MOX_OK, MOX_LogTargetOn(MOX_LOG_TARGET_DEBUGGER));
    const int threads = 8;
    const int each = 1000;
    std::atomic<int> refused{0};
    {
        std::vector<std::unique_ptr<famtest::CTestThread>> writers;
        for (int t = 0; t < threads; ++t) {
            writers.push_back(std::make_unique<famtest::CTestThread>([&, t] {
                for (int i = 0; i < each; ++i) {
                    // A full queue refuses the line, so the writer thread flushes and tries the
                    // same t and i again. This keeps its lines complete and in order. The thread
                    // number is also passed as the line number, so it appears in both the prefix
                    // and the text.
                    while (MOX_LogWrite(MOX_LOG_INF, "w.cpp", t, "t=%d i=%d %s", t, i, "payload-payload-payload") ==
                           MOX_LOG_E_FULL) {
                        ++refused;
                        MOX_LogFlush(100);
                    }
                }
            }));
        }
    }
    ASSERT_EQ(MOX_OK, MOX_LogFlush(30000));
    const auto lines = LogLines();
    ASSERT_EQ(static_cast<size_t>(threads * each), lines.size());
    // Holds the next line number expected from each thread. Lines of different threads may mix
    // freely, but within one thread i must rise by exactly 1.
    std::vector<int> next(threads, 0);
    for (const std::string& l : lines) {
        const size_t at = l.find("[LINE:");
        ASSERT_NE(std::string::npos, at) << l;
        int lineNo = -1, t = -1, i = -1, rest = 0;
        // %n stores how many characters were read so far and is not counted in the result of 3.
        // For "[LINE:2] t=2 i=7 " it gives 17, the position where the payload begins.
        ASSERT_EQ(3, std::sscanf(l.c_str() + at, "[LINE:%d] t=%d i=%d %n", &lineNo, &t, &i, &rest)) << l;
        ASSERT_EQ("payload-payload-payload\r\n", l.substr(at + static_cast<size_t>(rest))) << l;
        // Must come before t is used as an index into next.
        ASSERT_TRUE(t >= 0 && t < threads) << l;
        // The prefix and the text of one line must name the same thread, which would fail if
        // pieces of two lines were joined.
        ASSERT_EQ(lineNo, t);
        EXPECT_EQ(next[t], i);
        next[t] = i + 1;
    }
}

TEST_F(LogServiceTest, LastTargetOffStopsTheWriterAndTheNextWriteRestartsIt) {
    ASSERT_EQ(MOX_OK, MOX_LogTargetOn(MOX_LOG_TARGET_DEBUGGER));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(MOX_OK, MOX_LogWrite(MOX_LOG_INF, "a.cpp", i, "before %d", i));
    // No flush comes before this call. Switching off the last target must itself write out the 100
    // queued lines before it returns.
    ASSERT_EQ(MOX_OK, MOX_LogTargetOff(MOX_LOG_TARGET_DEBUGGER));
    EXPECT_EQ(100u, LogLines().size()) << "queued lines are written before the writer ends";
    EXPECT_EQ(MOX_LOG_E_NOTARGET, MOX_LogWrite(MOX_LOG_INF, "a.cpp", 1, "nowhere"));
    ASSERT_EQ(MOX_OK, MOX_LogTargetOn(MOX_LOG_TARGET_DEBUGGER));
    ASSERT_EQ(MOX_OK, MOX_LogWrite(MOX_LOG_INF, "a.cpp", 1, "after"));
    ASSERT_EQ(MOX_OK, MOX_LogFlush(5000));
    EXPECT_EQ(101u, LogLines().size());
    EXPECT_EQ(MOX_OK, MOX_LogStop());
    // A disabled service answers with its own code, different from the one for a missing target,
    // so callers can tell the two states apart.
    EXPECT_EQ(MOX_LOG_E_STOPPED, MOX_LogWrite(MOX_LOG_INF, "a.cpp", 1, "disabled"));
    EXPECT_EQ(MOX_OK, MOX_LogEnable());
    // The target is not switched on again here, so the write succeeds only if stopping and
    // enabling kept the debugger target.
    EXPECT_EQ(MOX_OK, MOX_LogWrite(MOX_LOG_INF, "a.cpp", 1, "enabled"));
}

TEST_F(LogServiceTest, ServiceStopEndsTheStopTargetsAndKeepsTheServiceUsable) {
    ASSERT_EQ(MOX_OK, MOX_LogTargetOn(MOX_LOG_TARGET_DEBUGGER));
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(MOX_OK, MOX_LogWrite(MOX_LOG_INF, "a.cpp", i, "queued %d", i));
    // Also called without a flush, so the count below shows that the queue was emptied first.
    // Unlike after MOX_LogStop, the debugger target is off afterwards.
    EXPECT_EQ(MOX_OK, MOX_LogServiceStop());
    EXPECT_EQ(50u, LogLines().size()) << "the writer drains before it stops";
    EXPECT_EQ(MOX_LOG_E_NOTARGET, MOX_LogWrite(MOX_LOG_INF, "a.cpp", 1, "debugger is off"));
    // Unlike MOX_LogStop the service is not disabled: a target brings it back.
    ASSERT_EQ(MOX_OK, MOX_LogTargetOn(MOX_LOG_TARGET_DEBUGGER));
    EXPECT_EQ(MOX_OK, MOX_LogWrite(MOX_LOG_INF, "a.cpp", 1, "again"));
    ASSERT_EQ(MOX_OK, MOX_LogFlush(5000));
    EXPECT_EQ(51u, LogLines().size());
    EXPECT_EQ(MOX_OK, MOX_LogServiceStop());
    EXPECT_EQ(MOX_OK, MOX_LogServiceStop());  // nothing left to stop
}

TEST_F(LogServiceTest, FileTargetRotatesAtTwoMebibytes) {
    const std::string folder = MakeFolder();
    ASSERT_EQ(MOX_OK, MOX_LogTargetOn(MOX_LOG_TARGET_FILE));
    ASSERT_EQ(MOX_OK, MOX_LogSetFolder(folder.c_str()));
    // The file number goes on from earlier files of the process (1 in a fresh one).
    char current[MOX_PATH_MAX];
    // Index 0 gives the name of the file being written and 1 the name it gets once it is finished.
    // Both are taken before rotation, because afterwards the same calls describe the next file.
    ASSERT_EQ(MOX_OK, MOX_LogCurrentFile(current, sizeof(current), 0));
    const std::string written(current);
    ASSERT_EQ(MOX_OK, MOX_LogCurrentFile(current, sizeof(current), 1));
    const std::string finishedName(current);
    const std::string payload(200, 'p');
    uint64_t bytes = 0;
    int i = 0;
    // Counts the payload alone, without prefix, number and line end, so the real output is always
    // larger than bytes. With a limit of 2097152 the loop ends after 10486 lines, and by then the
    // file must have rotated.
    while (bytes <= MOX_LOG_FILE_MAX) {
        int32_t rc;
        while ((rc = MOX_LogWrite(MOX_LOG_INF, "f.cpp", i, "%06d %s", i, payload.c_str())) == MOX_LOG_E_FULL)
            MOX_LogFlush(100);
        ASSERT_EQ(MOX_OK, rc);
        ++i;
        bytes += 200;
    }
    ASSERT_EQ(MOX_OK, MOX_LogFlush(30000));
    ASSERT_EQ(MOX_OK, MOX_LogCurrentFile(current, sizeof(current), 0));
    const std::string next(current);
    const int64_t finished = FileSize(finishedName);
    EXPECT_GT(finished, 0);
    // The finished file may not exceed the limit, so the writer has to change files before a line
    // that would not fit, not after it.
    EXPECT_LE(finished, static_cast<int64_t>(MOX_LOG_FILE_MAX));
    EXPECT_NE(written, next);
    EXPECT_GT(FileSize(next), 0);
    EXPECT_EQ(-1, FileSize(written)) << "renamed to its finished name";
    ASSERT_EQ(MOX_OK, MOX_LogTargetOff(MOX_LOG_TARGET_FILE));
}

// Each line of this test is longer than the file limit, so each goes into a
// file of its own.
TEST_F(LogServiceTest, CycledFileNumbersWrapAfterAHundredAndReplaceTheOldFile) {
    const std::string folder = MakeFolder();
    ASSERT_EQ(MOX_OK, MOX_LogTargetOn(MOX_LOG_TARGET_FILE));
    ASSERT_EQ(MOX_OK, MOX_LogSetFolder(folder.c_str()));
    // A line here takes about 61 bytes with its prefix, so one fits into 100 bytes and a second
    // does not. Every further line therefore starts a new file.
    ASSERT_EQ(MOX_OK, MOX_LogSetMaxFileSize(100));
    ASSERT_EQ(MOX_OK, MOX_LogSetCycle(1));
    EXPECT_EQ(MOX_LOG_E_PARAM, MOX_LogSetMaxFileSize(0));
    char current[MOX_PATH_MAX];
    ASSERT_EQ(MOX_OK, MOX_LogCurrentFile(current, sizeof(current), 0));
    const std::string first(current);
    ASSERT_EQ(0u, first.find(folder + "mox_log_"));
    // Skips the folder and the 8 characters of "mox_log_". std::stoi stops at the first character
    // that is not a digit, so "5_w.log" gives 5.
    const int firstNumber = std::stoi(first.substr(folder.size() + 8));
    for (int i = 0; i <= 100; ++i)
        ASSERT_EQ(MOX_OK, MOX_LogWrite(MOX_LOG_INF, "c.cpp", i, "line %03d", i));
    ASSERT_EQ(MOX_OK, MOX_LogFlush(30000));
    // Line 100 went to the first file's number again: its finished file was
    // deleted and a new "_w" file holds that one line.
    const std::string reused = folder + "mox_log_" + std::to_string(firstNumber);
    EXPECT_EQ(-1, FileSize(reused + ".log"));
    EXPECT_GT(FileSize(reused + "_w.log"), 0);
    EXPECT_LE(FileSize(reused + "_w.log"), 100);
    int finished = 0;
    for (int n = 1; n <= 100; ++n)
        if (FileSize(folder + "mox_log_" + std::to_string(n) + ".log") > 0) ++finished;
    // One short of 100, because the reused number exists only as the file still being written.
    EXPECT_EQ(99, finished);
}

TEST_F(LogServiceTest, AFailedRenameKeepsTheWrittenFile) {
    const std::string folder = MakeFolder();
    ASSERT_EQ(MOX_OK, MOX_LogTargetOn(MOX_LOG_TARGET_FILE));
    ASSERT_EQ(MOX_OK, MOX_LogSetFolder(folder.c_str()));
    // Small enough that the two lines written below do not fit into one file, so the second one
    // forces the rename.
    ASSERT_EQ(MOX_OK, MOX_LogSetMaxFileSize(100));
    char current[MOX_PATH_MAX];
    ASSERT_EQ(MOX_OK, MOX_LogCurrentFile(current, sizeof(current), 0));
    const std::string written(current);
    // The finished name is needed in advance, so that the obstacle can be created before the
    // rename is tried.
    ASSERT_EQ(MOX_OK, MOX_LogCurrentFile(current, sizeof(current), 1));
    const std::string finishedName(current);
    // A folder in the way of the finished name: neither deleted nor replaced.
    ASSERT_EQ(MOX_OK, MOX_MakeDir(finishedName.c_str()));
    ASSERT_EQ(MOX_OK, MOX_LogWrite(MOX_LOG_INF, "r.cpp", 1, "kept line"));
    ASSERT_EQ(MOX_OK, MOX_LogWrite(MOX_LOG_INF, "r.cpp", 2, "next file"));
    ASSERT_EQ(MOX_OK, MOX_LogFlush(5000));
    ASSERT_EQ(MOX_OK, MOX_LogCurrentFile(current, sizeof(current), 0));
    const std::string next(current);
    // The failed rename must not block logging: the writer goes on to another file, and the second
    // line lands there.
    EXPECT_NE(written, next);
    EXPECT_GT(FileSize(written), 0) << "the file that could not be renamed keeps its line";
    EXPECT_GT(FileSize(next), 0);
    ASSERT_EQ(MOX_OK, MOX_LogTargetOff(MOX_LOG_TARGET_FILE));
}

TEST_F(LogServiceTest, FolderPathIsNormalisedAndOverlongRefused) {
    EXPECT_EQ(MOX_LOG_E_PARAM, MOX_LogSetFolder(nullptr));
    // A path of MOX_PATH_MAX characters leaves no room for the terminating zero, let alone a file
    // name.
    EXPECT_EQ(MOX_LOG_E_PARAM, MOX_LogSetFolder(std::string(MOX_PATH_MAX, 'a').c_str()));
    std::string folder = MakeFolder();
    folder.pop_back();  // without its '/'
    ASSERT_EQ(MOX_OK, MOX_LogTargetOn(MOX_LOG_TARGET_FILE));
    ASSERT_EQ(MOX_OK, MOX_LogSetFolder(folder.c_str()));
    char current[MOX_PATH_MAX];
    ASSERT_EQ(MOX_OK, MOX_LogCurrentFile(current, sizeof(current), 1));
    // The file number goes on from earlier files of the process.
    const std::string name(current);
    // The '/' missing from the given folder must have been added, otherwise the file name would
    // run straight on from the folder name.
    EXPECT_EQ(0u, name.find(folder + "/mox_log_"));
    // The first ".log" must be the last four characters, so the finished name has nothing after
    // its extension.
    EXPECT_EQ(name.size() - 4, name.find(".log"));
    EXPECT_EQ(std::string::npos, name.find("_w"));
}

}  // namespace
