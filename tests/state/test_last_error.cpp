// Last error and the debug logger, through the exports and the hook.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "tests/common/DebugCapture.h"

using namespace gafren;

// The capture hook reads the last error while the log line is being sent. It must still see the
// old number there, which proves that the line goes out before the store.
TEST(LastError, StoreIsLoggedBeforeItTakesEffect) {
    SetSDKLastError(GF_ERROR_NONE);
    // The last error as it stands while each line is sent.
    std::vector<uint32_t> errorsSeen;
    gftest::CDebugCapture capture([&](const char*) { errorsSeen.push_back(GetSDKLastError()); });
    SetSDKLastError(GF_ERROR_BUFFER_SMALL_ERROR);
    // Asserted, not just expected, because errorsSeen has an entry only if a line was sent.
    ASSERT_EQ(capture.Lines(), std::vector<std::string>{"Marbolent:SetSDKLastError: 35\n"});
    EXPECT_EQ(errorsSeen.at(0), static_cast<uint32_t>(GF_ERROR_NONE));
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_BUFFER_SMALL_ERROR);
}

// Errors are stored unsigned but read back signed. The stored form of -10 is 4294967286, and both
// the export and the log line must turn it into -10 again.
TEST(LastError, NegativeAndOffsetNumbersRoundTrip) {
    struct {
        uint32_t uStored;
        int32_t iRead;
        const char* szLine;
    } cases[] = {
        {static_cast<uint32_t>(GF_ERROR_FORMATCONVERT_LOAD_ERROR), -10, "Marbolent:SetSDKLastError: -10\n"},
        {static_cast<uint32_t>(GF_ERROR_STREAMLIB_PROC_ERROR), -5, "Marbolent:SetSDKLastError: -5\n"},
        {GF_ERROR_USBSDK_BASE + 7, 10007, "Marbolent:SetSDKLastError: 10007\n"},
        {GF_ERROR_PLAYER_BASE + 99, 199, "Marbolent:SetSDKLastError: 199\n"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so its list holds just the line of this store.
        gftest::CDebugCapture capture;
        SetSDKLastError(c.uStored);
        EXPECT_EQ(GF_GetLastError(), c.iRead);
        EXPECT_EQ(capture.Lines(), std::vector<std::string>{c.szLine});
    }
}

TEST(LastError, ConcurrentStoresLeaveOneOfTheStoredNumbers) {
    std::vector<std::thread> threads;
    for (uint32_t t = 1; t <= 4; ++t) {
        // Takes t by value, because the loop changes it while the thread is already running.
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                SetSDKLastError(t);
        });
    }
    for (auto& th : threads)
        th.join();
    int32_t iLast = GF_GetLastError();
    // The threads store just 1, 2, 3 and 4, so a number inside this range is one of those stored;
    // which thread comes last is open.
    EXPECT_GE(iLast, 1);
    EXPECT_LE(iLast, 4);
    EXPECT_EQ(GetSDKVersion(), 0x01000204u);
}

TEST(DebugLog, LineIsPrefixedAndEndsWithOneNewline) {
    gftest::CDebugCapture capture;
    WriteDebugLog("%s", "0123456789");
    WriteDebugLog("CHttpClient::Open port=%d", 8080);
    WriteDebugLog("%s", "100%d sure");  // a percent sign in an argument is text
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                   "Marbolent:0123456789\n",
                                   "Marbolent:CHttpClient::Open port=8080\n",
                                   "Marbolent:100%d sure\n",
                               }));
    // The prefix helper adds no newline; that is added when the line is written.
    EXPECT_EQ(PrefixLogLine("abc"), "Marbolent:abc");
}

// Goes around the limit: one below and exactly at it nothing is lost, one above loses one
// character, and a text far longer than the whole buffer is cut to the same length.
TEST(DebugLog, OverlongTextIsCutToTheBuffer) {
    struct {
        size_t uLen;
        size_t uKept;
    } cases[] = {
        {DEBUG_LOG_TEXT_MAX - 1, DEBUG_LOG_TEXT_MAX - 1},
        {DEBUG_LOG_TEXT_MAX, DEBUG_LOG_TEXT_MAX},
        {DEBUG_LOG_TEXT_MAX + 1, DEBUG_LOG_TEXT_MAX},
        {3 * DEBUG_LOG_BUFFER_SIZE, DEBUG_LOG_TEXT_MAX},
    };
    for (const auto& c : cases) {
        std::string strText(c.uLen, 'x');
        // A different first letter shows that the text is cut at its end and not at its start.
        strText[0] = 'a';
        gftest::CDebugCapture capture;
        WriteDebugLog("%s", strText.c_str());
        std::vector<std::string> lines = capture.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.uLen;
        // The newline follows the cut text too, so the limit leaves room for it.
        EXPECT_EQ(lines[0], "Marbolent:" + strText.substr(0, c.uKept) + "\n") << c.uLen;
    }
}

TEST(DebugLog, ManyThreadsLogWholeLines) {
    gftest::CDebugCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                WriteDebugLog("thread %d line %d", t, i);
        });
    }
    for (auto& th : threads)
        th.join();
    std::vector<std::string> lines = capture.Lines();
    // 4 threads with 100 lines each: none may be lost or joined to another.
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& line : lines) {
        int iThread = -1, iLine = -1;
        ASSERT_EQ(sscanf(line.c_str(), "Marbolent:thread %d line %d\n", &iThread, &iLine), 2) << line;
        // sscanf would accept extra text after the numbers, and its newline matches no character
        // as well. Building the line again from the two numbers and comparing it catches both.
        EXPECT_EQ(line, "Marbolent:thread " + std::to_string(iThread) + " line " + std::to_string(iLine) + "\n");
    }
}
