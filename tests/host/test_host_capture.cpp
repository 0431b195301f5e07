// gafren-host's capture, record and probe commands, run as a user runs them:
// the host on a script against its embedded simulator, the files read back.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/TestDirs.h"
#include "tests/host/HostRun.h"

namespace {

// Opens in binary so sizes and leading bytes are those on disk. A file that cannot be opened gives
// an empty string rather than an error, so a missing file shows up in the caller's size or prefix
// check.
std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// GoogleTest builds a new fixture for each test, so every test has its own temporary folder
// holding the script and the files the host writes.
class HostCapture : public ::testing::Test {
protected:
    void SetUp() override { m_pTemp = std::make_unique<gftest::CTempDir>("hostcap"); }

    // The host's exit status with its output (standard output and error).
    int Run(const std::string& strScript, std::string* pOut) {
        const std::string strFile = m_pTemp->File("script.gfs");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the script before the host is started on it. A later Run in the same test truncates and
        // reuses the same file.
        std::ofstream(strFile) << strScript;
        // Folders the host makes go under the test's own.
        const testenv::PROGRAM_RUN run = hosttest::RunHost(strFile, m_pTemp->Path(), true);
        *pOut = run.strOut;
        return run.iStatus;
    }
    std::string File(const std::string& strName) const { return m_pTemp->File(strName); }

    std::unique_ptr<gftest::CTempDir> m_pTemp;
};

// A plain substring search over the whole output: the text may begin or end in the middle of a
// line. With EXPECT_FALSE it therefore means that the text occurs nowhere.
bool HasLine(const std::string& strOut, const std::string& strText) {
    return strOut.find(strText) != std::string::npos;
}

}  // namespace

TEST_F(HostCapture, CapturesAndRecordsALiveStreamAndProbesTheFiles) {
    // Adjacent literals are joined before the + operators apply, and each command carries its own
    // newline; dropping one would run two commands together on a line. The ${...} names are plain
    // text to C++ and reach the script as written.
    const std::string strScript = "devsim admin Secret12\n"
                                  "init ${LIBDIR}/standins\n"
                                  "expect 0\n"
                                  "play ${DEVSIM_RTSP}/live/channels/1 2 basic:admin:Secret12 1\n"
                                  "expect 0\n"
                                  "capture ${PLAY} jpeg " +
                                  File("shot.jpg") +
                                  "\n"
                                  "expect 0\n"
                                  "capture ${PLAY} bmp " +
                                  File("shot.bmp") +
                                  "\n"
                                  "expect 0\n"
                                  "record ${PLAY} start " +
                                  File("first.rec") +
                                  "\n"
                                  "expect 0\n"
                                  "watch 1\n"
                                  "record ${PLAY} switch " +
                                  File("second.rec") +
                                  "\n"
                                  "expect 0\n"
                                  "watch 1\n"
                                  "record ${PLAY} size\n"
                                  "record ${PLAY} stop\n"
                                  "expect 0\n"
                                  "stop ${PLAY}\n"
                                  "expect 0\n"
                                  "fini\n"
                                  "probe " +
                                  File("shot.jpg") +
                                  "\n"
                                  "probe " +
                                  File("shot.bmp") + "\n";
    std::string strOut;
    // Fatal, because the files read below are worth checking only after a run that succeeded.
    ASSERT_EQ(Run(strScript, &strOut), 0) << strOut;

    const std::string strJpeg = ReadFile(File("shot.jpg"));
    ASSERT_GE(strJpeg.size(), 4u);
    // FF D8 is the marker that opens a JPEG file.
    EXPECT_EQ(strJpeg.compare(0, 2, "\xFF\xD8"), 0);
    // Ties the probe's printed size to the file on disk: a file of 1234 bytes must give the path
    // followed by ": 1234 bytes".
    EXPECT_TRUE(HasLine(strOut, File("shot.jpg") + ": " + std::to_string(strJpeg.size()) + " bytes")) << strOut;
    const std::string strBmp = ReadFile(File("shot.bmp"));
    // No size check is needed first: compare from position 0 does not throw on an empty string, it
    // just returns a non-zero value and the check fails.
    EXPECT_EQ(strBmp.compare(0, 2, "BM"), 0);
    // Both recordings begin with the stream's media header; the size the
    // host printed is a real count of the file in use.
    for (const char* pszFile : {"first.rec", "second.rec"}) {
        const std::string strRec = ReadFile(File(pszFile));
        ASSERT_GT(strRec.size(), 40u) << pszFile;
        EXPECT_EQ(strRec.compare(0, 4, "ZOWP"), 0) << pszFile;
    }
    // The space after the 0 makes the match cover the whole number.
    EXPECT_FALSE(HasLine(strOut, "GF_GetRecordFileSize(0) = 0 ")) << strOut;
    // The password stands in the script twice, on the devsim and play lines, so this also fails if
    // the host echoes either command in its output.
    EXPECT_FALSE(HasLine(strOut, "Secret12")) << strOut;

    // Placed after the checks that need no ffprobe, since GTEST_SKIP leaves the test body: without
    // the tool only the two codec checks below are lost.
    if (hosttest::ProbeUnavailable(strOut)) GTEST_SKIP() << "the probe's readings: ffprobe cannot be run here";
    EXPECT_TRUE(HasLine(strOut, "ffprobe: stream|codec_name=mjpeg|width=64|height=48")) << strOut;
    EXPECT_TRUE(HasLine(strOut, "ffprobe: stream|codec_name=bmp|width=64|height=48")) << strOut;
}

TEST_F(HostCapture, RefusalsAreReportedAndBadCommandsEndTheScript) {
    // A row is one script with the host's expected exit status and a text its output must contain.
    // The scripts are std::string because some hold paths known only once SetUp has made the
    // folder.
    struct Case {
        const char* pszName;
        std::string strScript;
        int iStatus;
        std::string strOut;
    };
    // The first three rows are commands the host understands and the call refuses: the script
    // names the refusal in its expect line, so the host still exits with 0. Size reports its
    // refusal as 0 with error 5, the other two as -1 with error 5. The malformed commands exit
    // with 1 and print their usage.
    const Case cases[] = {
        {"a port that does not play", "init ${LIBDIR}/standins\ncapture 7 jpeg " + File("x.jpg") + "\nexpect -1 5\n", 0,
         "GF_JPEGCapture(7, "},
        {"a recording of no port", "init ${LIBDIR}/standins\nrecord 7 start " + File("x.rec") + "\nexpect -1 5\n", 0,
         "GF_StartSave(7, "},
        {"the size of no port", "init ${LIBDIR}/standins\nrecord 7 size\nexpect 0 5\n", 0,
         "GF_GetRecordFileSize(7) = 0"},
        {"an unknown picture kind", "capture 0 png " + File("x.png") + "\n", 1, "capture <index> jpeg|bmp <file>"},
        {"a switch without a file", "record 0 switch\n", 1, "record <index> start"},
        {"a type with stop", "record 0 stop 3\n", 1, "record <index> start"},
        {"a bad index", "record -1 size\n", 1, "record <index> start"},
        {"probe without a file", "probe\n", 1, "probe <file>"},
        {"a workdir", "workdir\n", 0, "workdir: " + m_pTemp->Path() + "/gafren-host-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strOut;
        // Not fatal, so one failing row does not hide the rows after it.
        EXPECT_EQ(Run(c.strScript, &strOut), c.iStatus) << strOut;
        EXPECT_TRUE(HasLine(strOut, c.strOut)) << strOut;
    }
}
